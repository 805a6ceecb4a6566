#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zevrindb/auth/entra.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/scoped_env.hpp"
#include "zevrindb/testing/scripted_peer.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::auth {
namespace {

using zevrindb::testing::run_sync;

std::string b64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : bytes) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    held += 8;
    while (held >= 6) {
      held -= 6;
      out.push_back(kAlphabet[(bits >> held) & 0x3F]);
    }
  }
  if (held > 0) out.push_back(kAlphabet[(bits << (6 - held)) & 0x3F]);
  return out;
}

std::string jwt(std::string_view payload) { return b64url(R"({"alg":"none"})") + "." + b64url(payload) + ".sig"; }

TEST(UpnFromJwt, ReadsTheFirstTextClaimOrNothing) {
  struct Case {
    std::string token;
    std::optional<std::string> upn;
  };
  const Case cases[] = {
      {"no-dot-at-all", std::nullopt},
      {jwt(R"({"unique_name":"u@corp"})"), "u@corp"},
      {jwt(R"({"upn":"b@corp","preferred_username":"a@corp","unique_name":"c@corp"})"), "a@corp"},
      {jwt(R"({"preferred_username":7,"upn":"b@corp"})"), "b@corp"},
      {jwt(R"({"preferred_username":null,"upn":{"x":1},"unique_name":"c@corp"})"), "c@corp"},
      {jwt(R"({"sub":"x"})"), std::nullopt},
      {jwt(R"(["preferred_username"])"), std::nullopt},
      {jwt("not json"), std::nullopt},
      // Payload without a second dot is read to the end.
      {"h." + b64url(R"({"upn":"tail@corp"})"), "tail@corp"},
      // Padding and characters outside base64url are refused.
      {"h." + b64url(R"({"upn":"a"})") + "==.s", std::nullopt},
      {"h.eyJ1cG4iOiJhIn0+.s", std::nullopt},
      // "e30" is "{}"; "e31" carries non-zero bits after the last byte.
      {"h.e31.s", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(upn_from_jwt(c.token), c.upn) << c.token;
}

TEST(SanitizeEntraError, PrefersTheDescriptionAndCutsAt300Characters) {
  const std::string long_ascii(500, 'x');
  std::string long_cyrillic;
  for (int i = 0; i < 400; ++i) long_cyrillic += "\xD0\x96";  // Ж, two bytes each
  std::string cyrillic_300;
  for (int i = 0; i < 300; ++i) cyrillic_300 += "\xD0\x96";

  struct Case {
    std::optional<TokenError> error;
    std::string message;
  };
  const Case cases[] = {
      {std::nullopt, "Microsoft sign-in failed"},
      {TokenError{}, "Microsoft sign-in failed"},
      {TokenError{"invalid_client", std::nullopt}, "Microsoft sign-in failed: invalid_client"},
      {TokenError{"invalid_grant", "AADSTS50126: bad password"}, "Microsoft sign-in failed: AADSTS50126: bad password"},
      {TokenError{std::nullopt, long_ascii}, "Microsoft sign-in failed: " + std::string(300, 'x')},
      {TokenError{std::nullopt, long_cyrillic}, "Microsoft sign-in failed: " + cyrillic_300},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_entra_error(c.error), c.message);
}

TEST(TokenBodies, ReadLikeTheEndpointWritesThem) {
  auto full = parse_token_response(R"({"access_token":"t","expires_in":3599,"token_type":"Bearer"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->access_token.expose_secret(), "t");
  EXPECT_EQ(full->expires_in, 3599u);
  EXPECT_TRUE(parse_token_response(R"({"access_token":"t"})"));
  EXPECT_TRUE(parse_token_response(R"(["t", null])"));
  EXPECT_FALSE(parse_token_response(R"({"token_type":"Bearer"})"));
  EXPECT_FALSE(parse_token_response(R"({"access_token":"t","access_token":"u"})"));
  EXPECT_FALSE(parse_token_response(R"({"access_token":5})"));
  EXPECT_FALSE(parse_token_response("<html>"));
  EXPECT_FALSE(parse_token_error("<html>"));
  auto error = parse_token_error(R"({"error":"e","error_description":null,"x":1})");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error, "e");
  EXPECT_EQ(error->error_description, std::nullopt);
}

using zevrindb::testing::ScopedEnv;

TEST(EntraConfig, ReadsTheEnvironmentAsItStands) {
  {
    ScopedEnv tenant("ZEVRINDB_ENTRA_TENANT", std::nullopt);
    ScopedEnv authority("ZEVRINDB_ENTRA_AUTHORITY", std::nullopt);
    ScopedEnv client("ZEVRINDB_ENTRA_CLIENT_ID", std::nullopt);
    const EntraConfig config = EntraConfig::from_env();
    EXPECT_EQ(config.tenant, "organizations");
    EXPECT_EQ(config.client_id.size(), 36u);
    EXPECT_TRUE(config.authority.starts_with("https://"));
    EXPECT_FALSE(config.authority.ends_with("/"));
  }
  ScopedEnv tenant("ZEVRINDB_ENTRA_TENANT", " contoso.onmicrosoft.com");
  ScopedEnv authority("ZEVRINDB_ENTRA_AUTHORITY", "http://127.0.0.1:9");
  ScopedEnv client("ZEVRINDB_ENTRA_CLIENT_ID", "");
  const EntraConfig config = EntraConfig::from_env();
  EXPECT_EQ(config.client_id, "");
  EXPECT_EQ(config.token_url(), "http://127.0.0.1:9/ contoso.onmicrosoft.com/oauth2/v2.0/token");
}

class PasswordGrant : public ::testing::Test {
 protected:
  zevrindb::testing::ScriptedPeer stub{
      {zevrindb::testing::python_interpreter(),
       (zevrindb::testing::source_root() / "zevrindb-auth/tests/peers/entra_token_stub.py").string()}};

  EntraConfig config(std::string tenant = "organizations") {
    return EntraConfig{"11111111-2222-3333-4444-555555555555", std::move(tenant),
                       "http://127.0.0.1:" + std::to_string(stub.port())};
  }
  std::expected<core::SecretString, core::ZevrinDbError> sign_in(std::string user, std::string password,
                                                                 EntraConfig cfg) {
    EntraFlowManager manager(std::move(cfg));
    return run_sync(manager.acquire_password_token(std::move(user), core::SecretString(password)));
  }
  nlohmann::json request() { return nlohmann::json::parse(stub.read_line().substr(std::string("REQUEST ").size())); }
};

TEST_F(PasswordGrant, SendsTheFiveFieldsInOrderAndReturnsTheToken) {
  auto token = sign_in("ok@contoso.com", "p&ss w=rd+ü", config("contoso-tenant"));
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(token->expose_secret(), "token-for-p&ss w=rd+ü");
  const auto sent = request();
  EXPECT_EQ(sent["path"], "/contoso-tenant/oauth2/v2.0/token");
  EXPECT_EQ(sent["content_type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(sent["fields"], nlohmann::json({"client_id", "grant_type", "username", "password", "scope"}));
  EXPECT_EQ(sent["values"]["client_id"], "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(sent["values"]["grant_type"], "password");
  EXPECT_EQ(sent["values"]["username"], "ok@contoso.com");
  EXPECT_EQ(sent["values"]["scope"], "https://database.windows.net//.default");
}

TEST_F(PasswordGrant, FailureAnswersGiveTheirMessages) {
  std::string long_description;
  for (int i = 0; i < 350; ++i) long_description += "\xC3\xA9";  // é
  std::string cut;
  for (int i = 0; i < 300; ++i) cut += "\xC3\xA9";
  struct Case {
    std::string user;
    std::string password;
    std::string message;
  };
  const Case cases[] = {
      {"denied@x", "AADSTS50126: Error validating credentials",
       "Microsoft sign-in failed: AADSTS50126: Error validating credentials"},
      {"denied@x", long_description, "Microsoft sign-in failed: " + cut},
      {"codeonly@x", "pw", "Microsoft sign-in failed: invalid_client"},
      {"notjson@x", "pw", "Microsoft sign-in failed"},
      {"notoken@x", "pw", "Microsoft sign-in service returned an unexpected response"},
  };
  for (const auto& c : cases) {
    auto token = sign_in(c.user, c.password, config());
    ASSERT_FALSE(token) << c.user;
    ASSERT_TRUE(token.error().is<core::errors::Auth>());
    EXPECT_EQ(token.error().get_if<core::errors::Auth>()->message, c.message) << c.user;
    EXPECT_EQ(token.error().message(), "Authentication failed: " + c.message);
  }
}

TEST_F(PasswordGrant, AnAnswerWithoutExpiryIsAccepted) {
  auto token = sign_in("noexpiry@x", "pw", config());
  ASSERT_TRUE(token);
  EXPECT_EQ(token->expose_secret(), "token-for-pw");
}

TEST(PasswordGrantTransport, AnUnreachableServiceIsReportedAsSuch) {
  // Port 9 (discard) on loopback: nothing listens there in the test machines.
  EntraFlowManager manager(EntraConfig{"c", "organizations", "http://127.0.0.1:9"});
  auto token = run_sync(manager.acquire_password_token("ok@x", core::SecretString("pw")));
  ASSERT_FALSE(token);
  ASSERT_TRUE(token.error().is<core::errors::Auth>());
  EXPECT_TRUE(token.error().get_if<core::errors::Auth>()->message.starts_with(
      "could not reach the Microsoft sign-in service: "))
      << token.error().message();
}

}  // namespace
}  // namespace zevrindb::auth
