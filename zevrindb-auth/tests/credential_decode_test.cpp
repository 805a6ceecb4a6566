#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "zevrindb/auth/auth_mode.hpp"
#include "zevrindb/auth/credential_payload.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/testing/credential_blob.hpp"

namespace zevrindb::auth {
namespace {

namespace logging = core::logging;

// 32 bytes 0x00..0x1f, and another key of the same length.
constexpr std::string_view kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr std::string_view kOtherKey = "HxwdHhscGRgXFhUUExIREA8ODQwLCgkIBwYFBAMCAQA=";
constexpr std::string_view kPayload =
    R"({"type":"postgres","host":"db.internal","port":5432,"username":"app","password":"s3cret!",)"
    R"("database":"shop","ssl_mode":"require","user_id":"alice","session_persistence":"user"})";

using testing::credential_blob;
using testing::hex;

std::string python_blob(const std::vector<std::string>& args) { return credential_blob(args); }
std::string plain(std::string_view json) { return testing::plain_blob(json); }
std::string sealed(std::string_view json, std::string_view key = kKey) { return testing::sealed_blob(json, key); }

AuthMode symmetric(std::string_view key = kKey) { return AuthMode::Symmetric{core::SecretString(key)}; }

std::string message_of(const std::expected<CredentialPayload, core::ZevrinDbError>& result) {
  return result ? std::string("<decoded>") : result.error().message();
}

TEST(PlainCredentials, MinimalObjectLeavesTheRestEmpty) {
  auto payload = AuthMode().decode_credentials(plain(R"({"type":"postgres","host":"h"})"));
  ASSERT_TRUE(payload) << payload.error().message();
  EXPECT_EQ(payload->type.expose_secret(), "postgres");
  EXPECT_EQ(payload->host.expose_secret(), "h");
  EXPECT_TRUE(payload->username.empty());
  EXPECT_TRUE(payload->password.empty());
  EXPECT_TRUE(payload->database.empty());
  EXPECT_FALSE(payload->port);
  EXPECT_FALSE(payload->ssl_mode);
}

TEST(PlainCredentials, FullObjectAndArrayForm) {
  auto full = AuthMode().decode_credentials(plain(kPayload));
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->password.expose_secret(), "s3cret!");
  EXPECT_EQ(full->port, 5432);
  EXPECT_EQ(full->ssl_mode->expose_secret(), "require");
  EXPECT_EQ(full->user_id->expose_secret(), "alice");
  EXPECT_EQ(full->session_persistence, core::PersistenceMode::User);

  auto array = AuthMode().decode_credentials(plain(R"(["mysql","m",3306,"u","p","d",null])"));
  ASSERT_TRUE(array) << array.error().message();
  EXPECT_EQ(array->type.expose_secret(), "mysql");
  EXPECT_EQ(array->port, 3306);
  EXPECT_EQ(array->password.expose_secret(), "p");
  EXPECT_FALSE(array->ssl_mode);
}

TEST(PlainCredentials, Refusals) {
  const std::string minimal = plain(R"({"type":"postgres","host":"hh"})");
  std::string url_safe = plain(R"({"type":"postgres","host":"h?>~"})");
  ASSERT_NE(url_safe.find_first_of("+/"), std::string::npos) << "fixture must hold + or /";
  for (char& c : url_safe) c = c == '+' ? '-' : (c == '/' ? '_' : c);
  std::string unpadded = minimal;
  ASSERT_EQ(unpadded.back(), '=');
  while (unpadded.back() == '=') unpadded.pop_back();

  struct Case {
    std::string name;
    std::string blob;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unpadded", unpadded, "Invalid connection, please try to reconnect"},
      {"url-safe alphabet", url_safe, "Invalid connection, please try to reconnect"},
      {"missing type", plain(R"({"host":"h"})"), "Invalid credentials JSON: missing field `type`"},
      {"duplicate host", plain(R"({"type":"postgres","host":"a","host":"b"})"),
       "Invalid credentials JSON: duplicate field `host`"},
      {"null password", plain(R"({"type":"postgres","host":"h","password":null})"), "Invalid credentials JSON: "},
      {"short array", plain(R"(["postgres","h",5432])"),
       "Invalid credentials JSON: invalid length 3, expected struct CredentialPayload with 12 elements"},
      {"port out of range", plain(R"({"type":"postgres","host":"h","port":65536})"), "Invalid credentials JSON: "},
  };
  for (const Case& c : cases) {
    auto result = AuthMode().decode_credentials(c.blob);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().is<core::errors::Auth>()) << c.name;
    EXPECT_TRUE(result.error().message().starts_with("Authentication failed: " + c.message))
        << c.name << ": " << result.error().message();
  }
  auto extra = AuthMode().decode_credentials(plain(R"({"type":"postgres","host":"h","colour":"blue"})"));
  EXPECT_TRUE(extra) << message_of(extra);
}

TEST(PlainCredentials, DebugEventQuotesNoInput) {
  logging::LogCapture capture;
  const std::string blob = "c2VjcmV0LXBhc3N3b3Jk!!";
  EXPECT_FALSE(AuthMode().decode_credentials(blob));
  const auto events = capture.events("zevrindb_auth::auth_mode");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "url-login: standard base64 decode failed (Plain mode)");
  ASSERT_TRUE(events[0].field("error"));
  EXPECT_EQ(events[0].field("error")->find("!!"), std::string::npos);
  EXPECT_EQ(events[0].field("error")->find("c2Vj"), std::string::npos);
}

TEST(SymmetricCredentials, PythonSealedBlobDecodesWithAndWithoutGzip) {
  auto json = symmetric().decode_credentials(sealed(kPayload));
  ASSERT_TRUE(json) << json.error().message();
  auto zipped = symmetric().decode_credentials(python_blob({"seal-gzip", std::string(kKey), hex(kPayload)}));
  ASSERT_TRUE(zipped) << zipped.error().message();
  for (const CredentialPayload* p : {&*json, &*zipped}) {
    EXPECT_EQ(p->host.expose_secret(), "db.internal");
    EXPECT_EQ(p->password.expose_secret(), "s3cret!");
    EXPECT_EQ(p->user_id->expose_secret(), "alice");
  }
}

TEST(SymmetricCredentials, Refusals) {
  const std::string good = sealed(kPayload);
  std::string flipped = good;
  // Character 20 lies in the ciphertext (the nonce is the first 16); a
  // different character of the same alphabet changes one of its bytes.
  flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
  struct Case {
    std::string name;
    AuthMode mode;
    std::string blob;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"one byte flipped", symmetric(), flipped, "Decryption failed \u2014 invalid key or tampered data"});
  cases.push_back({"other key", symmetric(kOtherKey), good, "Decryption failed \u2014 invalid key or tampered data"});
  cases.push_back({"27 bytes", symmetric(), python_blob({"raw", std::string(54, 'a')}), "Encrypted data too short"});
  cases.push_back(
      {"28 bytes, empty plaintext", symmetric(), sealed(""), "Invalid credentials JSON: EOF while parsing"});
  cases.push_back({"16-byte key", symmetric("AAECAwQFBgcICQoLDA0ODw=="), good, "AES key must be 32 bytes, got 16"});
  cases.push_back({"key not base64", symmetric("not a key"), good, "Invalid key encoding: "});
  cases.push_back({"padded blob", symmetric(), good + "=", "Invalid connection, please try to reconnect"});
  cases.push_back({"gzip bomb", symmetric(), python_blob({"seal-bomb", std::string(kKey), "2000000"}),
                   "Failed to decompress credentials: inflated data too large"});
  cases.push_back(
      {"damaged gzip", symmetric(), sealed("\x1f\x8b\x08\x00garbage"), "Failed to decompress credentials: "});
  cases.push_back({"handoff mode", AuthMode::Handoff{core::SecretString(kKey)}, good,
                   "Handoff mode uses token exchange, not URL credentials"});
  for (const Case& c : cases) {
    auto result = c.mode.decode_credentials(c.blob);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().message().starts_with("Authentication failed: " + c.message))
        << c.name << ": " << result.error().message();
  }
}

TEST(SymmetricCredentials, GzipJustUnderTheBoundDecodes) {
  // Exactly at the 1 MiB bound, and one byte past it.
  auto at_bound = symmetric().decode_credentials(python_blob({"seal-big", std::string(kKey), "1048576"}));
  EXPECT_TRUE(at_bound) << message_of(at_bound);
  auto past = symmetric().decode_credentials(python_blob({"seal-big", std::string(kKey), "1048577"}));
  EXPECT_EQ(message_of(past), "Authentication failed: Failed to decompress credentials: inflated data too large");
}

TEST(CredentialRelease, PasswordBytesAreZeroedBeforeTheyAreFreed) {
  std::string seen;
  CredentialPayload::set_release_observer_for_testing([&](std::string_view password) { seen = password; });
  {
    auto payload = AuthMode().decode_credentials(plain(kPayload));
    ASSERT_TRUE(payload);
    seen = "unset";
  }
  CredentialPayload::set_release_observer_for_testing({});
  EXPECT_EQ(seen, std::string(7, '\0'));
}

TEST(PlainModeEntra, OnlyAnEmptyTokenPasses) {
  boost::asio::io_context io;
  SessionManager manager(io.get_executor(), std::make_shared<InMemorySessionStore>(120, core::system_clock()),
                         AuthConfig{});
  auto blob = [](std::string_view auth_mode, std::string_view password) {
    return plain(std::string(R"({"type":"mssql","host":"sql","password":")") + std::string(password) +
                 R"(","advanced_options":{"driver":"mssql","auth_mode":")" + std::string(auth_mode) + "\"}}");
  };
  const std::string refusal =
      "Authentication failed: Azure AD tokens require encrypted credential delivery \u2014 this server is running in "
      "plain auth mode";
  auto empty_token = manager.decode_url_credentials(blob("aad_token", ""));
  EXPECT_TRUE(empty_token) << message_of(empty_token);
  EXPECT_EQ(message_of(manager.decode_url_credentials(blob("aad_token", "eyJ0eXAi"))), refusal);
  EXPECT_EQ(message_of(manager.decode_url_credentials(blob("aad_password", ""))), refusal);
  EXPECT_EQ(message_of(manager.decode_url_credentials(blob("aad_password", "pw"))), refusal);
}

}  // namespace
}  // namespace zevrindb::auth
