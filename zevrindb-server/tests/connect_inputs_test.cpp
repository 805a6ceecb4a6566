/*
 * Checks two parsers of the settings routes directly on strings: the additive flag in a query
 * string, and the password or access token in a request body. Both tests run tables of inputs and
 * need no server.
 */
#include <gtest/gtest.h>

#include "routes/settings.hpp"

namespace zevrindb::server::routes::settings {
namespace {

// One matching pair is enough, so "additive=0&additive=1" is true. The key is case-sensitive while
// the value true is not, and nothing is percent-decoded: %31 stands for 1 but does not count. A
// bare key counts, a key with an empty value does not.
TEST(QueryFlagAdditive, OnlyTheExactKeyWithOneOrTrueCounts) {
  const std::pair<const char*, bool> cases[] = {
      {"additive", true},
      {"additive=1", true},
      {"additive=TRUE", true},
      {"x=1&additive=True", true},
      {"additive=0&additive=1", true},
      {"additive=0", false},
      {"additive=yes", false},
      {"Additive=1", false},
      {"additive=%31", false},
      {"additive=", false},
      {"", false},
      {"additivex=1", false},
      {"additive=truee", false},
      {"&&additive", true},
  };
  for (const auto& [query, additive] : cases) EXPECT_EQ(query_flag_additive(query), additive) << query;
}

// A body that cannot be read is not an error but a success without an override. An empty string
// counts as absent, so an empty access_token lets the password through; only two non-empty values
// are refused.
TEST(ParseCredentialOverride, OneNonEmptyStringOrNone) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"password":"pw"})", "pw"},
      {R"({"access_token":"tok"})", "tok"},
      {R"({"access_token":"","password":"pw"})", "pw"},
      {R"({"password":5})", std::nullopt},
      {R"({"password":""})", std::nullopt},
      {R"(["pw"])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [body, expected] : cases) {
    auto parsed = parse_credential_override(body);
    ASSERT_TRUE(parsed) << body;
    EXPECT_EQ(parsed->has_value(), expected.has_value()) << body;
    // The check above does not stop the test, so both sides are tested again before the inner
    // optional is read.
    if (expected && *parsed) {
      EXPECT_EQ((*parsed)->expose_secret(), *expected) << body;
    }
  }
  auto both = parse_credential_override(R"({"password":"a","access_token":"b"})");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message(),
            "Query failed: Invalid request body: supply either access_token or password, not both");
}

}  // namespace
}  // namespace zevrindb::server::routes::settings
