// Client construction and the request loop's local steps: nothing here reaches
// a service (the stand-in tests under integration/ do).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "scoped_env.hpp"
#include "test_support.hpp"
#include "zevrin_secrets_manager_core/constants.hpp"
#include "zevrin_secrets_manager_core/core/core.hpp"
#include "zevrin_secrets_manager_core/crypto.hpp"
#include "zevrin_secrets_manager_core/dto/dtos.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zsm = zevrin_secrets_manager_core;
using testing::HasSubstr;
using zsm::ZSMRErrorKind;
using zsm::core::ClientOptions;
using zsm::core::SecretsManager;
using zsm::crypto::CryptoUtils;
using zsm::storage::ConfigKeys;
using zsm::storage::InMemoryKeyValueStorage;
using zsm_test::ScopedEnv;

namespace {

constexpr const char* kTarget = "zevrin_secrets_manager_core::core::core";

std::string new_secret() { return CryptoUtils::bytes_to_url_safe_str(CryptoUtils::generate_random_bytes(32)); }

std::string stored(const SecretsManager& client, ConfigKeys key) {
  return client.config.get(key).value().value_or("<absent>");
}

std::string region_host(std::string_view region) {
  return zsm::constants::get_zevrin_servers().at(std::string(region));
}

// Every test starts from an environment without the client's variables.
class ZsmClientTest : public testing::Test {
 protected:
  ScopedEnv config_{"ZSM_CONFIG", std::nullopt};
  ScopedEnv config_file_{"ZSM_CONFIG_FILE", std::nullopt};
  ScopedEnv token_{"ZSM_TOKEN", std::nullopt};
  ScopedEnv hostname_{"ZSM_HOSTNAME", std::nullopt};
  ScopedEnv skip_verify_{"ZSM_SKIP_VERIFY", std::nullopt};

  static std::expected<SecretsManager, zsm::ZSMRError> build(zsm::storage::KvStoreType store, std::string token,
                                                             std::optional<std::string> hostname = std::nullopt) {
    auto options = ClientOptions::new_client_options(std::move(store));
    options.token = zsm::SecretString(token);
    options.hostname = std::move(hostname);
    return SecretsManager::create(std::move(options));
  }
};

TEST_F(ZsmClientTest, AFirstBindingFillsTheStore) {
  const std::string secret = new_secret();
  auto client = build(InMemoryKeyValueStorage(), "  eu:" + secret + "\t");
  ASSERT_TRUE(client) << client.error();

  const auto map = client->config.read_storage().value();
  std::set<ConfigKeys> keys;
  for (const auto& [key, value] : map) keys.insert(key);
  EXPECT_EQ(keys,
            (std::set<ConfigKeys>{ConfigKeys::KeyClientKey, ConfigKeys::KeyHostname, ConfigKeys::KeyServerPublicKeyId,
                                  ConfigKeys::KeyClientId, ConfigKeys::KeyPrivateKey}));
  EXPECT_EQ(stored(*client, ConfigKeys::KeyClientKey), secret);
  EXPECT_EQ(stored(*client, ConfigKeys::KeyHostname), region_host("EU"));
  EXPECT_EQ(stored(*client, ConfigKeys::KeyServerPublicKeyId), "10");
  EXPECT_EQ(stored(*client, ConfigKeys::KeyClientId),
            zsm::core::client_id_of(zsm::utils::url_safe_str_to_bytes(secret).value()));
  EXPECT_EQ(stored(*client, ConfigKeys::KeyClientId).size(), 88u);
  EXPECT_TRUE(CryptoUtils::der_base64_private_key_to_private_key(stored(*client, ConfigKeys::KeyPrivateKey)));
  EXPECT_EQ(std::string(client->token.data(), client->token.size()), secret);
  EXPECT_TRUE(client->verify_ssl_certs);
  EXPECT_TRUE(client->http_client);
}

struct TokenCase {
  const char* name;
  std::string token;
  std::optional<std::string> hostname;
  std::string error;  // display text, or "" for success
  std::string host;   // stored "hostname" on success
};

TEST_F(ZsmClientTest, TokenForms) {
  const std::string s = new_secret();
  const TokenCase cases[] = {
      {"region code", "JP:" + s, std::nullopt, "", region_host("JP")},
      {"unknown region kept as written", "Xy:" + s, std::nullopt, "", "Xy"},
      {"two colons", "CA:" + s + ":tail", std::nullopt, "", region_host("CA")},
      {"bare secret and host", s, "db.example", "", "db.example"},
      {"bare secret, no host", s, std::nullopt,
       "Secret manager creation Error: The hostname must be present in the token or provided as a parameter", ""},
      {"bare secret, empty host", s, "",
       "Secret manager creation Error: The hostname must be present in the token or provided as a parameter", ""},
      {"region and colon only", "US:", std::nullopt,
       "Secret manager creation Error: Error parsing existing secret key to bytes: Decode Error: Invalid symbol 58, "
       "offset 2.",
       ""},
      {"secret that is no base64url", "US:a+b/", std::nullopt,
       "Secret manager creation Error: Error parsing existing secret key to bytes: Decode Error: Invalid symbol 43, "
       "offset 1.",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = build(InMemoryKeyValueStorage(), c.token, c.hostname);
    if (c.error.empty()) {
      ASSERT_TRUE(client) << client.error();
      EXPECT_EQ(stored(*client, ConfigKeys::KeyHostname), c.host);
      EXPECT_EQ(stored(*client, ConfigKeys::KeyClientKey), s);
    } else {
      ASSERT_FALSE(client);
      EXPECT_EQ(client.error().display(), c.error);
    }
  }
}

TEST_F(ZsmClientTest, WithoutAnyTokenBindingFails) {
  auto client = build(InMemoryKeyValueStorage(), "");
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().display(),
            "Secret manager creation Error: Failed to load existing secret key and cannot locate One time password");
}

TEST_F(ZsmClientTest, SkipVerifyEnvironmentOverridesTheOption) {
  struct Case {
    std::optional<std::string> variable;
    std::optional<bool> skip;
    std::optional<bool> verify;  // nothing: construction fails
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true},
      {std::nullopt, true, false},
      {"true", false, false},
      {"false", true, true},
      {"TRUE", std::nullopt, std::nullopt},
      {"1", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable.value_or("<unset>"));
    ScopedEnv variable("ZSM_SKIP_VERIFY", c.variable);
    zsm_test::CapturedLog log(kTarget);
    auto options = ClientOptions::new_client_options(InMemoryKeyValueStorage());
    options.token = zsm::SecretString("US:" + new_secret());
    options.skip_verify = c.skip;
    auto client = SecretsManager::create(std::move(options));
    if (!c.verify) {
      ASSERT_FALSE(client);
      EXPECT_EQ(client.error().display(),
                "Secret manager creation Error: Error parsing ZSM_SKIP_VERIFY to a boolean value: provided string was "
                "not `true` or `false`");
      continue;
    }
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(client->verify_ssl_certs, *c.verify);
    EXPECT_EQ(client->http_client->verifies_certificates(), *c.verify);
    const auto lines = log.lines();
    const bool warned = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.starts_with("WARNING: Running without SSL cert verification.");
    });
    EXPECT_EQ(warned, !*c.verify);
  }
}

TEST_F(ZsmClientTest, AStoredServerKeyOutsideTheTableIsReplaced) {
  for (const auto& [before, after] :
       std::vector<std::pair<std::string, std::string>>{{"19", "10"}, {"18", "18"}, {"01", "10"}}) {
    SCOPED_TRACE(before);
    InMemoryKeyValueStorage store;
    ASSERT_TRUE(store.set(ConfigKeys::KeyServerPublicKeyId, before));
    auto client = build(store, "US:" + new_secret());
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(stored(*client, ConfigKeys::KeyServerPublicKeyId), after);
  }
}

TEST_F(ZsmClientTest, RebuildingFromABoundStore) {
  const std::string token = "US:" + new_secret();
  auto first = build(InMemoryKeyValueStorage(), token);
  ASSERT_TRUE(first) << first.error();
  const std::string client_id = stored(*first, ConfigKeys::KeyClientId);
  const std::string private_key = stored(*first, ConfigKeys::KeyPrivateKey);
  auto complete = first->config;
  ASSERT_TRUE(complete.set(ConfigKeys::KeyAppKey, zsm::utils::bytes_to_base64(CryptoUtils::generate_random_bytes(32))));

  // Complete binding: no token or the same one keeps the key.
  for (const std::string& again : {std::string(), token}) {
    auto client = build(complete, again);
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(stored(*client, ConfigKeys::KeyClientId), client_id);
    EXPECT_EQ(stored(*client, ConfigKeys::KeyPrivateKey), private_key);
  }
  // No application key yet: the same token binds again with a new key.
  auto rebound = build(first->config, token);
  ASSERT_TRUE(rebound) << rebound.error();
  EXPECT_EQ(stored(*rebound, ConfigKeys::KeyClientId), client_id);
  EXPECT_NE(stored(*rebound, ConfigKeys::KeyPrivateKey), private_key);

  auto other = build(complete, "US:" + new_secret());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().display(),
            "Secret manager creation Error: The provided token does not match the client id and is initiated with a "
            "different token - client ID: " +
                client_id);
  auto malformed = build(complete, "US:a+b/");
  ASSERT_FALSE(malformed);
  EXPECT_THAT(malformed.error().display(), HasSubstr("Error parsing client key to bytes: Decode Error:"));
}

TEST_F(ZsmClientTest, TheSecretIsLookedForInTokenEnvironmentThenStore) {
  InMemoryKeyValueStorage store;
  ASSERT_TRUE(store.set(ConfigKeys::KeyClientKey, "from-store"));
  auto client = build(store, "US:" + new_secret());
  ASSERT_TRUE(client) << client.error();
  auto text = [](const std::expected<zsm::SecretString, zsm::ZSMRError>& s) {
    return s ? std::string(s->data(), s->size()) : "error: " + s.error().display();
  };

  struct Case {
    std::string token;
    std::optional<std::string> variable;
    std::string expected;
  };
  const Case cases[] = {
      {"from-token", "EU:from-env", "from-token"},
      {"", "  EU:from-env:more  ", "from-env"},
      {"", " bare ", " bare "},
      {"", "EU:", "from-store"},
      {"", "", "from-store"},
      {"", std::nullopt, "from-store"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable.value_or("<unset>"));
    ScopedEnv variable("ZSM_TOKEN", c.variable);
    client->token = zsm::SecretString(c.token);
    ASSERT_TRUE(client->config.set(ConfigKeys::KeyClientKey, "from-store"));
    EXPECT_EQ(text(client->load_secret_key()), c.expected);
  }
  ASSERT_TRUE(client->config.delete_key(ConfigKeys::KeyClientKey));
  EXPECT_EQ(text(client->load_secret_key()), "");
}

TEST_F(ZsmClientTest, WithoutAStoreTheEnvironmentDecides) {
  // ZSM_CONFIG gives an in-memory store; the options' token is not looked at.
  const std::string secret = new_secret();
  {
    ScopedEnv config("ZSM_CONFIG", nlohmann::json{{"clientKey", secret}, {"hostname", "AU"}}.dump());
    auto client = build(zsm::storage::KvStoreType::none(), "US:" + new_secret());
    ASSERT_TRUE(client) << client.error();
    ASSERT_TRUE(client->config.in_memory());
    EXPECT_EQ(stored(*client, ConfigKeys::KeyClientKey), secret);
    EXPECT_EQ(stored(*client, ConfigKeys::KeyHostname), "AU");
    EXPECT_EQ(stored(*client, ConfigKeys::KeyClientId),
              zsm::core::client_id_of(zsm::utils::url_safe_str_to_bytes(secret).value()));
    EXPECT_TRUE(client->token.empty());
  }
  {
    ScopedEnv config("ZSM_CONFIG", "{not json");
    auto client = build(zsm::storage::KvStoreType::none(), "");
    ASSERT_FALSE(client);
    EXPECT_THAT(client.error().display(),
                testing::StartsWith("Secret manager creation Error: Error creating InMemoryKeyValueStorage: "));
  }
  // Otherwise a file store, bound through ZSM_TOKEN.
  zevrindb::testing::TempDir dir;
  const auto path = dir.path() / "client-config.json";
  ScopedEnv file("ZSM_CONFIG_FILE", path.string());
  ScopedEnv token("ZSM_TOKEN", "EU:" + secret);
  auto client = build(zsm::storage::KvStoreType::none(), "");
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE(client->config.file());
  const auto written = nlohmann::json::parse(std::ifstream(path));
  EXPECT_EQ(written["clientId"], zsm::core::client_id_of(zsm::utils::url_safe_str_to_bytes(secret).value()));
  EXPECT_TRUE(written.contains("privateKey"));
}

TEST_F(ZsmClientTest, ProxySettings) {
  struct Case {
    const char* proxy;
    std::string error;  // display text prefix, or "" for success
  };
  const Case cases[] = {
      {"http://user:pw@127.0.0.1:3128", ""},
      {"socks5h://proxy.example:1080", ""},
      {"http://user@proxy.example:3128", ""},
      {"not a url", "Configuration error: Invalid proxy URL 'not a url': "},
      {"http://user:hunter2@proxy example:3128",
       "Configuration error: Invalid proxy URL 'http://user:****@proxy example:3128': "},
      {"ftp://proxy.example", "Configuration error: Failed to configure proxy: unknown proxy scheme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    auto options = ClientOptions::new_client_options(InMemoryKeyValueStorage());
    options.token = zsm::SecretString("US:" + new_secret());
    options.proxy_url = zsm::SecretString(c.proxy);
    auto client = SecretsManager::create(std::move(options));
    if (c.error.empty()) {
      EXPECT_TRUE(client) << client.error();
    } else {
      ASSERT_FALSE(client);
      EXPECT_EQ(client.error().kind(), ZSMRErrorKind::ConfigurationError);
      EXPECT_THAT(client.error().display(), testing::StartsWith(c.error));
      EXPECT_THAT(client.error().display(), testing::Not(HasSubstr("hunter2")));
    }
  }
}

// A payload kind the request loop does not know.
class StrayPayload final : public zsm::dto::payload::PayloadOf<StrayPayload> {
 public:
  std::expected<std::string, zsm::ZSMRError> to_json() const override { return "{}"; }
};

TEST_F(ZsmClientTest, FailuresBeforeAnythingIsSent) {
  auto bound = build(InMemoryKeyValueStorage(), "US:" + new_secret());
  ASSERT_TRUE(bound) << bound.error();
  zsm::dto::payload::GetPayload get;
  get.client_id = stored(*bound, ConfigKeys::KeyClientId);

  struct Case {
    const char* name;
    std::function<void(SecretsManager&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no HTTP client", [](SecretsManager& c) { c.http_client.reset(); },
       "Secret manager creation Error: HTTP client not initialized"},
      {"no private key", [](SecretsManager& c) { ASSERT_TRUE(c.config.delete_key(ConfigKeys::KeyPrivateKey)); },
       "Secret manager creation Error: Storage Error: Private key not found"},
      {"no server key id",
       [](SecretsManager& c) { ASSERT_TRUE(c.config.delete_key(ConfigKeys::KeyServerPublicKeyId)); },
       "Storage Error: Error finding public key id in storage"},
      {"server key id outside the table",
       [](SecretsManager& c) { ASSERT_TRUE(c.config.set(ConfigKeys::KeyServerPublicKeyId, "77")); },
       "Secret manager creation Error: Secret manager creation Error: Public key not found for key id: 77"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = bound->clone();
    c.change(client);
    auto answer = client.post_query("get_secret", get);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().display(), c.error);
  }
  auto stray = bound->clone().post_query("get_secret", StrayPayload());
  ASSERT_FALSE(stray);
  EXPECT_THAT(stray.error().display(),
              testing::StartsWith("Secret manager creation Error: payload doesn't belong to any "
                                  "of these types: Unknown payload type: "));
}

TEST_F(ZsmClientTest, TheSenderSeesTheRequestAndItsSignature) {
  auto client = build(InMemoryKeyValueStorage(), "US:" + new_secret());
  ASSERT_TRUE(client) << client.error();
  std::vector<std::string> urls;
  std::vector<zsm::Bytes> signed_bytes, signatures;
  client->custom_sender = std::make_shared<const zsm::core::CustomSender>(
      [&](const std::string& url, const zsm::core::TransmissionKey& key,
          const zsm::core::EncryptedPayload& payload) -> std::expected<zsm::core::ZsmHttpResponse, zsm::ZSMRError> {
        urls.push_back(url);
        zsm::Bytes message = key.encrypted_key;
        message.insert(message.end(), payload.encrypted_payload.begin(), payload.encrypted_payload.end());
        signed_bytes.push_back(message);
        signatures.push_back(payload.signature);
        return zsm::core::ZsmHttpResponse{200, {}, ""};
      });
  zsm::dto::payload::DeletePayload payload;
  payload.client_id = stored(*client, ConfigKeys::KeyClientId);
  for (int i = 0; i < 2; ++i) {
    auto answer = client->post_query("delete_secret", payload);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->empty());
  }
  EXPECT_EQ(urls, std::vector<std::string>(2, "https://" + region_host("US") + "/api/rest/sm/v1/delete_secret"));
  EXPECT_NE(signed_bytes[0], signed_bytes[1]) << "every attempt has its own key and nonce";
  const auto point = CryptoUtils::extract_public_key_bytes(stored(*client, ConfigKeys::KeyPrivateKey)).value();
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_LE(signatures[i].size(), 72u);
    EXPECT_TRUE(CryptoUtils::validate_signature(signed_bytes[i], signatures[i], point).value_or(false));
  }

  // The decoded key is kept between requests, but a replaced stored key signs
  // the next request, also in a clone made before the change.
  auto clone = client->clone();
  const auto replacement = zsm::utils::bytes_to_base64(CryptoUtils::generate_private_key_der().value());
  ASSERT_TRUE(client->config.set(ConfigKeys::KeyPrivateKey, replacement));
  const auto new_point = CryptoUtils::extract_public_key_bytes(replacement).value();
  ASSERT_TRUE(client->post_query("delete_secret", payload));
  EXPECT_TRUE(CryptoUtils::validate_signature(signed_bytes.back(), signatures.back(), new_point).value_or(false));
  ASSERT_TRUE(clone.post_query("delete_secret", payload));
  EXPECT_TRUE(CryptoUtils::validate_signature(signed_bytes.back(), signatures.back(), point).value_or(false))
      << "the clone's own store still holds the first key";
}

// A fetch reads its answer in place; answers that are no JSON object, or hold
// a record that does not open, fail or drop it as they always did.
TEST_F(ZsmClientTest, MalformedFetchAnswersFailClearly) {
  auto client = build(InMemoryKeyValueStorage(), "US:" + new_secret());
  ASSERT_TRUE(client) << client.error();
  std::string answer;
  client->custom_sender = std::make_shared<const zsm::core::CustomSender>(
      [&](const std::string&, const zsm::core::TransmissionKey& key,
          const zsm::core::EncryptedPayload&) -> std::expected<zsm::core::ZsmHttpResponse, zsm::ZSMRError> {
        auto sealed = CryptoUtils::encrypt_aes_gcm(zsm_test::bytes_of(answer), key.key);
        if (!sealed) return std::unexpected(sealed.error());
        return zsm::core::ZsmHttpResponse{200, std::move(*sealed), ""};
      });
  struct Case {
    std::string answer;
    ZSMRErrorKind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"records": [)", ZSMRErrorKind::DeserializationError, "The get_secret answer is not a JSON object"},
      {R"(["records"])", ZSMRErrorKind::DeserializationError, "The get_secret answer is not a JSON object"},
      {"", ZSMRErrorKind::DeserializationError, "The get_secret answer is not a JSON object"},
      {"{\"records\": \"\xFF\"}", ZSMRErrorKind::DecodeError, "invalid utf-8"},
      {R"({"folders": []})", ZSMRErrorKind::DeserializationError, "The get_secret answer has no member 'records'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    answer = c.answer;
    auto response = client->get_secrets_full_response({});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind(), c.kind);
    EXPECT_THAT(response.error().message(), HasSubstr(c.message));
  }

  // A record whose key is no base64 is dropped by uid, and so is the record of
  // a folder whose key does not open; the answer's other elements still count.
  answer = R"({"records": [{"recordUid": "r1", "recordKey": "*not base64*", "data": "x"}, 7],
               "folders": [{"folderUid": "f1", "folderKey": "*", "records": [{"recordUid": "r2"}]}]})";
  auto response = client->get_secrets_full_response({});
  ASSERT_TRUE(response) << response.error();
  ASSERT_EQ(response->dropped_records.size(), 2u);
  EXPECT_EQ(response->dropped_records[0].record_uid, "r1");
  EXPECT_EQ(response->dropped_records[1].record_uid, "r2");
  EXPECT_EQ(response->dropped_records[1].folder_uid, "f1");
  EXPECT_EQ(response->records.size(), 1u) << "an element that is no object gives an empty record, as before";
  EXPECT_EQ(response->dropped_folders, std::vector<std::string>{"f1"});
}

TEST(ZsmTextTest, LossyUtf8ReplacesEachMaximalBadSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated three-byte sequence: one replacement
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: every byte
      {"\xF0\x9F\x98\x80x\xF0\x9F\x98", "\xF0\x9F\x98\x80x\xEF\xBF\xBD"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(zsm::core::lossy_utf8(zsm_test::bytes_of(input)), expected)
        << zsm_test::to_hex(zsm_test::bytes_of(input));
  }
  EXPECT_EQ(zsm::core::trim_unicode("\xE3\x80\x80 \tUS:x\xC2\xA0\n"), "US:x");
}

}  // namespace
