#include <optional>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/session_token.hpp"
#include "zevrindb/core/storage_namespace.hpp"

namespace zevrindb::core {
namespace {

using Id = std::optional<std::string_view>;

TEST(StorageNamespace, ComputesTheNamespaceOfEachMode) {
  struct Case {
    PersistenceMode mode;
    Id user, resource, incognito;
    std::string expected;
  };
  const Case cases[] = {
      {PersistenceMode::User, "abc", {}, {}, "ba7816bf8f01"},
      {PersistenceMode::User, "ABC", {}, {}, sha12("ABC")},
      {PersistenceMode::User, " abc", {}, {}, sha12(" abc")},
      {PersistenceMode::User, {}, "abc", "x", "shared"},
      {PersistenceMode::User, "", "abc", {}, "shared"},
      {PersistenceMode::Resource, "u", "abc", {}, "_r_ba7816bf8f01"},
      {PersistenceMode::Incognito, "u", "r", "abcdefghijklmnop", "_i_abcdefghijkl"},
      {PersistenceMode::Incognito, {}, {}, "abc", "_i_abc"},
      // Twelve characters, not twelve bytes.
      {PersistenceMode::Incognito,
       {},
       {},
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9zz",
       "_i_\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
  };
  for (const auto& c : cases) {
    auto ns = compute_storage_namespace(c.mode, c.user, c.resource, c.incognito);
    ASSERT_TRUE(ns) << debug_name(c.mode) << ": " << ns.error().debug();
    EXPECT_EQ(*ns, c.expected) << debug_name(c.mode);
  }
  EXPECT_NE(sha12("ABC"), sha12("abc"));
}

TEST(StorageNamespace, RefusesAModeWithoutItsIdentity) {
  for (Id incognito : {Id(), Id("")}) {
    auto ns = compute_storage_namespace(PersistenceMode::Incognito, "user", "resource", incognito);
    ASSERT_FALSE(ns);
    EXPECT_EQ(ns.error().debug(), R"(Internal { message: "Incognito mode requires an incognito_id" })");
  }
  for (Id resource : {Id(), Id("")}) {
    auto ns = compute_storage_namespace(PersistenceMode::Resource, "user", resource, "incognito");
    ASSERT_FALSE(ns);
    EXPECT_EQ(ns.error().message(), "Authentication failed: session_persistence=resource requires resource_id");
  }
}

TEST(PersistenceModeJson, WritesAndReadsTheThreeTexts) {
  const std::pair<PersistenceMode, const char*> forms[] = {
      {PersistenceMode::Incognito, "\"none\""},
      {PersistenceMode::User, "\"user\""},
      {PersistenceMode::Resource, "\"resource\""},
  };
  for (const auto& [mode, text] : forms) {
    EXPECT_EQ(json::to_compact(mode), text);
    auto read = json::from_text<PersistenceMode>(text);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, mode);
  }

  for (const char* text : {R"("Incognito")", R"("NONE")", R"("")"}) {
    auto read = json::from_text<PersistenceMode>(text);
    ASSERT_FALSE(read) << text;
    EXPECT_NE(read.error().message.find("expected one of `none`, `user`, `resource`"), std::string::npos)
        << read.error().message;
  }
  for (const char* text : {"5", R"({"none":null})", "null"}) {
    auto read = json::from_text<PersistenceMode>(text);
    ASSERT_FALSE(read) << text;
    EXPECT_NE(read.error().message.find("expected variant identifier"), std::string::npos) << read.error().message;
  }
}

TEST(PersistenceModeDebug, PrintsAnOptionalMode) {
  EXPECT_EQ(debug_string(std::nullopt), "None");
  EXPECT_EQ(debug_string(PersistenceMode::Incognito), "Some(Incognito)");
  EXPECT_EQ(debug_string(PersistenceMode::Resource), "Some(Resource)");
}

TEST(SessionTokenDisplay, PrintsOnlyTheMaskedForm) {
  const std::string alphabet = "123456789abcdefghijklmnopqrstuvwxyzABCDEFGHI";
  for (std::size_t size = 0; size <= 8; ++size) {
    EXPECT_EQ(SessionToken(alphabet.substr(0, size)).masked(), "****") << size;
  }
  EXPECT_EQ(SessionToken("123456789").masked(), "1234...6789");
  const SessionToken full(alphabet.substr(0, 43));
  EXPECT_EQ(full.masked(), "1234...EFGH");

  std::ostringstream streamed;
  streamed << full;
  EXPECT_EQ(streamed.str(), "1234...EFGH");
  EXPECT_EQ(fmt::format("token={}", full), "token=1234...EFGH");
}

}  // namespace
}  // namespace zevrindb::core
