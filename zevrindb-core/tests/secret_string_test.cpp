#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "alloc_probe.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::core {
namespace {

template <typename T>
concept Streamable = requires(std::ostream& os, const T& value) { os << value; };

static_assert(!Streamable<SecretString>);
static_assert(!fmt::is_formattable<SecretString>::value);
static_assert(!json::JsonWritable<SecretString>);
static_assert(!json::JsonWritable<std::optional<SecretString>>);
static_assert(!json::JsonWritable<std::vector<SecretString>>);
static_assert(!std::is_convertible_v<SecretString, std::string_view>);

// A record that reads a secret before a member that can fail.
struct Login {
  std::string user;
  SecretString password;
  std::uint16_t port = 0;
};

constexpr auto kLoginShape = json::record("Login",                                       //
                                          json::required("user", &Login::user),          //
                                          json::required("password", &Login::password),  //
                                          json::required("port", &Login::port));

void read_json(json::Reader& r, Login& login) { json::read_record(r, login, kLoginShape); }

constexpr std::string_view kSecret = "S3cr3t-marker-\xc3\xa9-value";
// What the scan looks for: most of the secret, since clearing a string
// overwrites only its first byte.
constexpr std::string_view kSecretTail = kSecret.substr(3);

TEST(SecretStringTest, ReadsFromJsonStringsWithAndWithoutEscapes) {
  for (const char* text : {R"({"user":"u","password":"S3cr3t-marker-é-value","port":5432})",
                           R"({"user":"u","password":"S3cr3t\u002dmarker-\u00e9-value","port":5432})"}) {
    const auto login = json::from_text<Login>(text);
    ASSERT_TRUE(login) << login.error().message;
    EXPECT_EQ(login->password.expose_secret(), kSecret);
  }
  const auto not_text = json::from_text<Login>(R"({"user":"u","password":12,"port":1})");
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error().message, "invalid type: integer `12`, expected a string at line 1 column 25");
}

TEST(SecretStringTest, NoFreedBlockKeepsTheSecret) {
  probe::FreedMemoryScan scan(kSecretTail);
  {
    // A later member fails: what was read is wiped on the way out, and so is
    // the reader's unescaping buffer.
    const auto failed =
        json::from_text<Login>(R"({"user":"u","password":"S3cr3t\u002dmarker-\u00e9-value","port":70000})");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "invalid value: integer `70000`, expected u16 at line 1 column 69");
    const auto fast = json::from_text<Login>(R"({"user":"u","password":"S3cr3t-marker-é-value","port":-1})");
    ASSERT_FALSE(fast);

    SecretString secret(kSecret);
    SecretString copy = secret;
    SecretString moved = std::move(copy);
    moved = SecretString("other");  // the old value is wiped before it goes
    secret.assign("replaced");
    SecretString assigned;
    assigned = secret;
    EXPECT_EQ(assigned, secret);
    EXPECT_FALSE(assigned == moved);
  }
  EXPECT_FALSE(scan.found());
}

TEST(SecretStringTest, TheScanSeesAnUnwipedCopy) {
  // Guards the test above against a scan that can never fire.
  probe::FreedMemoryScan scan(kSecretTail);
  {
    std::string plain(kSecret.data(), kSecret.size());
  }
  EXPECT_TRUE(scan.found());
}

}  // namespace
}  // namespace zevrindb::core
