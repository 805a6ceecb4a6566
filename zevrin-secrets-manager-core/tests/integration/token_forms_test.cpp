// Token forms that reach the stand-in service, and the command that prints a
// decrypted answer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zevrin_secrets_manager_core/testing/standin.hpp"
#include "test_support.hpp"

namespace zsm = zevrin_secrets_manager_core;
using nlohmann::json;
using zsm::core::SecretsManager;
using zsm::storage::ConfigKeys;

namespace {

// Sets up an app of its own for each test, so that the tokens, records and requests of one test do
// not mix with those of another. Members are built in the order written: scope needs stand_in, and
// it exists before the app is created and until after the test body ends.
class ZsmTokenFormsTest : public testing::Test {
 protected:
  const zsm_test::StandIn& stand_in = zsm_test::StandIn::shared();
  zsm_test::StandInScope scope{stand_in};
  std::string app = stand_in.create_app();
};

struct TokenForm {
  const char* name;
  // Builds the token text from the secret, which is known only once the loop has had a token
  // issued. A plain function pointer is enough because the lambdas capture nothing.
  std::string (*token)(const std::string& secret);
  std::optional<std::string> hostname;
  std::string expected_host;  // of the request; a region code stands for its host
};

TEST_F(ZsmTokenFormsTest, TokenFormsReachTheHostTheyName) {
  // The part before the first colon picks the host: a region code in either case, or else a host
  // name as it stands. A bare secret falls back to the hostname option, which a region in the
  // token overrides.
  const TokenForm cases[] = {
      {"region in lower case", [](const std::string& s) { return "eu:" + s; }, std::nullopt, "EU"},
      {"surrounding white space", [](const std::string& s) { return "  JP:" + s + "\n"; }, std::nullopt, "JP"},
      {"pieces after a second colon", [](const std::string& s) { return "CA:" + s + ":ignored"; }, std::nullopt, "CA"},
      {"unknown region taken as host", [](const std::string& s) { return "127.0.0.1:" + s; }, std::nullopt,
       "127.0.0.1"},
      {"bare secret with a region host", [](const std::string& s) { return s; }, "GOV", "GOV"},
      {"region wins over the host option", [](const std::string& s) { return "AU:" + s; }, "GOV", "AU"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new token for each case, because a used one cannot bind another client.
    const auto issued = stand_in.issue_token(app);
    auto options = zsm::core::ClientOptions::new_client_options(zsm::storage::InMemoryKeyValueStorage());
    options.token = zsm::SecretString(c.token(issued["secret"]));
    options.hostname = c.hostname;
    auto client = SecretsManager::create(std::move(options));
    ASSERT_TRUE(client) << client.error();
    // The stored client id must be the one issued with the secret, which shows that prefix, white
    // space and trailing pieces were removed before the secret was used.
    EXPECT_EQ(client->config.get(ConfigKeys::KeyClientId).value(), issued["client_id"].get<std::string>());

    auto answer = client->post_query("get_secret", zsm_test::get_payload(*client));
    ASSERT_TRUE(answer) << answer.error();
    // A region code is looked up to get its host, while the literal address is compared as it is.
    const std::string host = c.expected_host == "127.0.0.1" ? c.expected_host : stand_in.host(c.expected_host);
    EXPECT_EQ(stand_in.requests(app).back()["host"], host);
  }
}

TEST_F(ZsmTokenFormsTest, AStoreBoundToOneTokenRefusesAnother) {
  auto client = zsm_test::bound_client(stand_in, app);
  ASSERT_TRUE(client.post_query("get_secret", zsm_test::get_payload(client)));

  // Reuses the config of the bound client, so the new client finds a client id already stored. The
  // second token is fresh and belongs to the same app; create refuses it because it does not match
  // that id, before any request is posted.
  auto options = zsm::core::ClientOptions::new_client_options(client.config);
  options.token = zsm::SecretString(stand_in.issue_token(app)["token"].get<std::string>());
  auto other = SecretsManager::create(std::move(options));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().display(),
            "Secret manager creation Error: The provided token does not match the client id and is initiated with a "
            "different token - client ID: " +
                client.config.get(ConfigKeys::KeyClientId).value().value());
}

TEST_F(ZsmTokenFormsTest, AUsedTokenCannotBindASecondClient) {
  const std::string token = stand_in.issue_token(app)["token"];
  // Starts from an empty store on each call, so the local check of the previous test finds nothing
  // to object to. create therefore succeeds for the used token too, and the refusal comes from the
  // service with the first request.
  auto bind = [&] {
    auto options = zsm::core::ClientOptions::new_client_options(zsm::storage::InMemoryKeyValueStorage());
    options.token = zsm::SecretString(token);
    return SecretsManager::create(std::move(options)).value();
  };
  auto first = bind();
  ASSERT_TRUE(first.post_query("get_secret", zsm_test::get_payload(first)));
  // The binding becomes final with the first request that no longer offers a key.
  auto follow_up = zsm_test::get_payload(first);
  follow_up.public_key.reset();
  ASSERT_TRUE(first.post_query("get_secret", follow_up));

  auto second = bind();
  auto refused = second.post_query("get_secret", zsm_test::get_payload(second));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Error: invalid_client, message=The one-time token has already been used");
}

TEST_F(ZsmTokenFormsTest, TheQueryCommandPrintsADecryptedAnswer) {
  // The record has to exist before the command runs, since the answer is expected to contain
  // exactly one.
  stand_in.control("POST", "/apps/" + app + "/records", {{"data", {{"title", "printed"}, {"type", "login"}}}});
  const std::string info = zevrindb::testing::require_env("ZEVRINDB_TEST_ZSM_INFO");
  const std::string token = stand_in.issue_token(app)["token"];

  auto run = zsm_test::run_process({ZSM_QUERY_PROGRAM, "--standin-info", info, "--token", token}, "");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The whole standard output is parsed as one JSON document, so the command must not print
  // anything else there.
  const json answer = json::parse(run.out);
  EXPECT_EQ(answer["records"].size(), 1u);
  EXPECT_TRUE(answer.contains("encryptedAppKey"));

  // The token has a region and the usual shape, but "!" is not a base64 character, so decoding the
  // secret fails. The command must report that on standard error and exit with 1.
  auto bad =
      zsm_test::run_process({ZSM_QUERY_PROGRAM, "--standin-info", info, "--token", "US:" + std::string(43, '!')}, "");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_THAT(bad.err, testing::HasSubstr("Error parsing existing secret key to bytes"));
}

}  // namespace
