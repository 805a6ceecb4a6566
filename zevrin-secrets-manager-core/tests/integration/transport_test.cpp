// The request loop against the local stand-in service: envelope, signature,
// key switch, error answers, transport failures, response cache, certificates
// and the proxy.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "scoped_env.hpp"
#include "zevrin_secrets_manager_core/testing/standin.hpp"
#include "zevrin_secrets_manager_core/crypto.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"

namespace zsm = zevrin_secrets_manager_core;
using nlohmann::json;
using testing::HasSubstr;
using zsm::ZSMRErrorKind;
using zsm::core::SecretsManager;
using zsm::storage::ConfigKeys;

namespace {

constexpr const char* kTransportLogTarget = "zevrin_secrets_manager_core::core::core";

std::string stored_or_absent(const SecretsManager& client, ConfigKeys key) {
  return client.config.get(key).value().value_or("<absent>");
}

// Header names are lowered before the comparison, so name has to be passed in lower case:
// "Content-Type" on the wire matches "content-type", while asking for "Content-Type" finds
// nothing. The first match wins and a missing header gives nullopt.
std::optional<std::string> header(const json& request, std::string_view name) {
  for (const auto& pair : request["headers"]) {
    std::string key = pair[0];
    std::transform(key.begin(), key.end(), key.begin(), ::tolower);
    if (key == name) return pair[1].get<std::string>();
  }
  return std::nullopt;
}

class ZsmTransportTest : public testing::Test {
 protected:
  const zsm_test::StandIn& stand_in = zsm_test::StandIn::shared();
  zsm_test::StandInScope scope{stand_in};
  std::string app = stand_in.create_app();
};

TEST_F(ZsmTransportTest, BindsFromATokenAndFetchesThroughTheSignedEnvelope) {
  const auto token = stand_in.issue_token(app);
  auto options = zsm::core::ClientOptions::new_client_options(zsm::storage::InMemoryKeyValueStorage());
  options.token = zsm::SecretString(token["token"].get<std::string>());
  auto client = SecretsManager::create(std::move(options));
  ASSERT_TRUE(client) << client.error();

  EXPECT_EQ(stored_or_absent(*client, ConfigKeys::KeyClientKey), token["secret"].get<std::string>());
  EXPECT_EQ(stored_or_absent(*client, ConfigKeys::KeyHostname), stand_in.host("US"));
  EXPECT_EQ(stored_or_absent(*client, ConfigKeys::KeyServerPublicKeyId), "10");
  EXPECT_EQ(stored_or_absent(*client, ConfigKeys::KeyClientId), token["client_id"].get<std::string>())
      << "the service derives the same client id";
  // 88 characters is the padded base64 length of 64 bytes: 64 / 3 rounds up to 22 groups of 4
  // characters.
  EXPECT_EQ(stored_or_absent(*client, ConfigKeys::KeyClientId).size(), 88u);
  EXPECT_TRUE(zsm::crypto::CryptoUtils::der_base64_private_key_to_private_key(
      stored_or_absent(*client, ConfigKeys::KeyPrivateKey)));

  stand_in.control("POST", "/apps/" + app + "/records", {{"data", {{"title", "db"}, {"type", "login"}}}});
  const auto payload = zsm_test::get_payload(*client);
  auto answer = client->post_query("get_secret", payload);
  ASSERT_TRUE(answer) << answer.error();
  const json body = zsm_test::as_json(*answer);
  EXPECT_EQ(body["records"].size(), 1u);
  EXPECT_TRUE(body.contains("appData"));

  // The binding answer: the application key under the token secret.
  const auto secret = zsm::utils::url_safe_str_to_bytes(token["secret"].get<std::string>()).value();
  // The wrapped key arrives in URL-safe base64, while the dump gives the plain key in standard
  // base64; hence the different helpers on the two sides.
  const auto wrapped = zsm::utils::url_safe_str_to_bytes(body["encryptedAppKey"].get<std::string>()).value();
  const auto app_key = zsm::crypto::CryptoUtils::decrypt_aes(wrapped, secret);
  ASSERT_TRUE(app_key) << app_key.error();
  EXPECT_EQ(zsm::utils::bytes_to_base64(*app_key),
            stand_in.control("GET", "/apps/" + app + "/dump")["app_key"].get<std::string>());

  const auto requests = stand_in.requests(app);
  // One request in total: creating the client sent nothing for this application, and the binding
  // came with the query itself.
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request["endpoint"], "get_secret");
  EXPECT_EQ(request["host"], stand_in.host("US"));
  EXPECT_EQ(request["signature_verdict"], "valid");
  EXPECT_EQ(request["key_id"], "10");
  EXPECT_EQ(request["payload"], payload.to_json().value());
  EXPECT_EQ(header(request, "content-type"), "application/octet-stream");
  EXPECT_EQ(header(request, "accept-encoding"), "gzip, deflate");
  EXPECT_EQ(header(request, "content-length"), std::to_string(request["body_length"].get<int>()));
  EXPECT_THAT(header(request, "authorization").value_or(""), testing::StartsWith("Signature "));
  EXPECT_TRUE(header(request, "transmissionkey"));
}

// The client starts on key 10, the service accepts only 7 and says so, and the client stores 7 and
// sends the query a second time within the same post_query call.
TEST_F(ZsmTransportTest, SwitchesToTheServiceKeyItAsksForAndResends) {
  auto client = zsm_test::bound_client(stand_in, app);
  stand_in.set_faults(app, {{"accepted_key_ids", {"7"}}});

  auto answer = client.post_query("get_secret", zsm_test::get_payload(client));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(stored_or_absent(client, ConfigKeys::KeyServerPublicKeyId), "7");

  const auto requests = stand_in.requests(app);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["key_id"], "10");
  EXPECT_EQ(requests[1]["key_id"], "7");
  EXPECT_EQ(requests[0]["payload"], requests[1]["payload"]);
  // The plaintext is the same in both requests, but the envelope has to be built anew for the
  // other public key, so transmission key, ciphertext hash and signature must all differ.
  // Resending the old body with just a new key id would leave the service unable to open it.
  for (const char* field : {"transmission_key", "body_sha256", "signature"}) {
    EXPECT_NE(requests[0][field], requests[1][field]) << field;
  }
  EXPECT_EQ(requests[1]["signature_verdict"], "valid");

  // Later calls start with the stored key.
  ASSERT_TRUE(client.post_query("get_secret", zsm_test::get_payload(client)));
  EXPECT_EQ(stand_in.requests(app).back()["key_id"], "7");
}

// With "count" set to "always" the answer is not used up after one request. Traced: the query goes
// out under key 10, is told 7, goes out under 7, is told 7 again, and stops there. Without that
// stop the call would loop forever.
TEST_F(ZsmTransportTest, AServiceThatKeepsAskingForAKeyEndsTheCall) {
  auto client = zsm_test::bound_client(stand_in, app);
  stand_in.set_faults(
      app, {{"faults",
             {{{"type", "answer"}, {"status", 401}, {"body", R"({"error":"key","key_id":7})"}, {"count", "always"}}}}});

  auto answer = client.post_query("get_secret", zsm_test::get_payload(client));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind(), ZSMRErrorKind::HTTPError);
  EXPECT_THAT(answer.error().display(), HasSubstr("public key 7"));
  EXPECT_EQ(stand_in.requests(app).size(), 2u) << "one switch to key 7, then the call ends";
}

struct ErrorAnswer {
  const char* name;
  int status;
  const char* body;
  ZSMRErrorKind kind;
  const char* message;  // "{body}" stands for the body text
  const char* level;    // of the status log line
};

TEST_F(ZsmTransportTest, ErrorAnswersBecomeTheirErrors) {
  // A key answer is a warning only in the row that uses the "error" member; the same key id in
  // "result_code" form gives the same message at error level. Members that are missing or not text
  // have fallbacks: no message becomes "N/A", and a code of 5 or the array [1] leaves the code
  // empty. 201 and 204 sit here because these 2xx statuses are treated as failures too.
  const ErrorAnswer cases[] = {
      {"key id unknown to the client", 401, R"({"error":"key","key_id":99})", ZSMRErrorKind::HTTPError,
       "The public key at 99 does not exist in the SDK", "warning"},
      {"key id unknown, result_code form", 401, R"({"result_code":"key","key_id":99})", ZSMRErrorKind::HTTPError,
       "The public key at 99 does not exist in the SDK", "error"},
      {"key error without id", 401, R"({"result_code":"key"})", ZSMRErrorKind::HTTPError,
       "Server returned key error but no key_id was provided", "error"},
      {"blank key id", 401, R"({"result_code":"key","key_id":""})", ZSMRErrorKind::HTTPError,
       "The public key is blank from the server", "error"},
      {"code and message", 400, R"({"result_code":"x","message":"y"})", ZSMRErrorKind::HTTPError, "Error: x, message=y",
       "error"},
      {"code that is no text", 400, R"({"result_code":5})", ZSMRErrorKind::HTTPError, "Error: , message=N/A", "error"},
      {"error member", 400, R"({"error":"x"})", ZSMRErrorKind::HTTPError, "Error: x, message=N/A", "error"},
      {"JSON that is no object", 400, "[1]", ZSMRErrorKind::HTTPError, "Error: , message=N/A", "error"},
      {"unregistered version", 403, R"({"result_code":"invalid_client_version"})", ZSMRErrorKind::HTTPError, "{body}",
       "error"},
      {"unregistered version with details", 403,
       R"({"result_code":"invalid_client_version","additional_info":"too old"})", ZSMRErrorKind::HTTPError, "too old",
       "error"},
      {"plain text", 502, "Bad Gateway", ZSMRErrorKind::DeserializationError, "Invalid JSON response: Bad Gateway",
       "error"},
      {"201", 201, R"({"result_code":"created"})", ZSMRErrorKind::HTTPError, "Error: created, message=N/A", "error"},
      {"204", 204, "", ZSMRErrorKind::DeserializationError, "Invalid JSON response: ", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = zsm_test::bound_client(stand_in, app);
    stand_in.set_faults(app, {{"faults", {{{"type", "answer"}, {"status", c.status}, {"body", c.body}}}}});
    zsm_test::LevelLog log(kTransportLogTarget);

    auto answer = client.post_query("get_secret", zsm_test::get_payload(client));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), c.kind);
    // An unregistered version without "additional_info" yields the raw body as its message; with
    // it, the message is that text, here "too old".
    const std::string message = std::string(c.message) == "{body}" ? c.body : c.message;
    EXPECT_EQ(answer.error().message(), message);
    // An error answer must not move the client to another key: id 99 is refused without being
    // stored.
    EXPECT_EQ(stored_or_absent(client, ConfigKeys::KeyServerPublicKeyId), "10");
    const std::string status_line =
        fmt::format("{}|Error: status  (http error code: {}, raw: {})", c.level, c.status, c.body);
    EXPECT_TRUE(log.contains(status_line)) << testing::PrintToString(log.lines());
    if (std::string_view(c.body).find("invalid_client_version") != std::string_view::npos) {
      EXPECT_TRUE(log.contains("error|Client version " + stored_or_absent(client, ConfigKeys::KeyClientId) +
                               " was not registered in the backend"));
    }
  }
}

// Faults without a count serve one request each, in list order: the first call gets the empty
// body, the second the garbage. An empty body is handed back as an empty success, while bytes that
// cannot be decrypted end in a CryptoError.
TEST_F(ZsmTransportTest, AnswerBodiesAreTakenAsTheyCome) {
  auto client = zsm_test::bound_client(stand_in, app);
  stand_in.set_faults(app, {{"faults", {{{"type", "empty"}}, {{"type", "garbage"}}}}});

  auto empty = client.post_query("get_secret", zsm_test::get_payload(client));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());

  auto garbage = client.post_query("get_secret", zsm_test::get_payload(client));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind(), ZSMRErrorKind::CryptoError);
}

TEST_F(ZsmTransportTest, AnswersThatNeverComeAreSendFailures) {
  zsm::testing::HttpRouting routing = stand_in.routing();
  // The "hang" case ends only when the client gives up, so this limit of 1.5 seconds sets how long
  // that case runs.
  routing.timeout = std::chrono::milliseconds(1500);
  zsm::testing::ScopedHttpRouting short_timeout(routing);
  const std::string expected =
      "error sending request for url (https://" + stand_in.host("US") + "/api/rest/sm/v1/get_folders)";
  for (const char* fault : {"drop", "hang"}) {
    SCOPED_TRACE(fault);
    auto client = zsm_test::bound_client(stand_in, app);
    stand_in.set_faults(app, {{"faults", {{{"type", fault}}}}});
    auto answer = client.post_query("get_folders", zsm_test::get_payload(client));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), ZSMRErrorKind::HTTPError);
    EXPECT_EQ(answer.error().message(), expected);
  }
}

TEST_F(ZsmTransportTest, ACachedFetchAnswersWhenTheRequestCannotBeSent) {
  auto client = zsm_test::bound_client(stand_in, app);
  client.cache = zsm::cache::ZSMCache::memory();
  auto first = client.post_query("get_secret", zsm_test::get_payload(client));
  ASSERT_TRUE(first) << first.error();

  // The clone gets a sender that fails on every call, so whatever it returns as a success must
  // come from the cache and not from the service.
  auto offline = client.clone();
  offline.custom_sender = std::make_shared<const zsm::core::CustomSender>(
      [](const std::string& url, const zsm::core::TransmissionKey&,
         const zsm::core::EncryptedPayload&) -> std::expected<zsm::core::ZsmHttpResponse, zsm::ZSMRError> {
        return std::unexpected(zsm::ZSMRError(ZSMRErrorKind::HTTPError, "error sending request for url (" + url + ")"));
      });
  auto replayed = offline.post_query("get_secret", zsm_test::get_payload(offline));
  ASSERT_TRUE(replayed) << replayed.error();
  EXPECT_EQ(zsm_test::as_json(*replayed)["appData"], zsm_test::as_json(*first)["appData"]);

  // Other requests are not cached, and an entry too short to hold a key is not replayed.
  auto folders = offline.post_query("get_folders", zsm_test::get_payload(offline));
  ASSERT_FALSE(folders);
  EXPECT_THAT(folders.error().display(), HasSubstr("error sending request for url ("));
  // 31 bytes is one short of a 32-byte key. Saving it replaces the good entry, which would
  // otherwise answer the query below, and the caller then sees the original send failure instead
  // of a cache error.
  ASSERT_TRUE(offline.cache.save_cached_value(zsm::Bytes(31, 1)));
  auto short_entry = offline.post_query("get_secret", zsm_test::get_payload(offline));
  ASSERT_FALSE(short_entry);
  EXPECT_EQ(short_entry.error().kind(), ZSMRErrorKind::HTTPError);
}

TEST_F(ZsmTransportTest, ACertificateOutsideTheTestCaFailsUnlessVerificationIsOff) {
  zsm::testing::HttpRouting routing = stand_in.routing();
  routing.ca_file = "/etc/ssl/certs/ca-certificates.crt";
  zsm::testing::ScopedHttpRouting foreign_ca(routing);

  auto client = zsm_test::bound_client(stand_in, app);
  for (const char* path : {"get_secret", "get_folders", "delete_secret"}) {
    auto answer = client.post_query(path, zsm_test::get_payload(client));
    ASSERT_FALSE(answer) << path;
    EXPECT_THAT(answer.error().message(), testing::StartsWith("error sending request for url (")) << path;
  }
  // The failure comes before any HTTP request is written, so neither the reads nor the deletion
  // reached the service.
  EXPECT_TRUE(stand_in.requests(app).empty());

  // Both objects come before the client, because the variable is read and the warning logged while
  // the client is created. The foreign CA file is still in force, so the success at the end can
  // come only from verification being off.
  zsm_test::ScopedEnv skip("ZSM_SKIP_VERIFY", "true");
  zsm_test::LevelLog log(kTransportLogTarget);
  auto unverified = zsm_test::bound_client(stand_in, app);
  EXPECT_FALSE(unverified.verify_ssl_certs);
  EXPECT_TRUE(log.contains(
      "warning|WARNING: Running without SSL cert verification. Set verify_ssl_certs to true or 'ZSM_SKIP_VERIFY=false' "
      "to enable verification."));
  auto answer = unverified.post_query("get_secret", zsm_test::get_payload(unverified));
  EXPECT_TRUE(answer) << answer.error();
}

TEST_F(ZsmTransportTest, AProxyWithUserAndPasswordPassesTheProxyCheck) {
  const std::string user = stand_in.info()["proxy_user"];
  const std::string password = stand_in.info()["proxy_password"];
  // Each attempt uses a new token and a new store, so no binding from an earlier attempt plays a
  // part. EXPECT is used because the fatal ASSERT macros cannot appear in a function that returns
  // a value.
  auto through = [&](const std::string& proxy) {
    auto options = zsm::core::ClientOptions::new_client_options(zsm::storage::InMemoryKeyValueStorage());
    options.token = zsm::SecretString(stand_in.issue_token(app)["token"].get<std::string>());
    options.proxy_url = zsm::SecretString(proxy);
    auto client = SecretsManager::create(std::move(options));
    EXPECT_TRUE(client) << client.error();
    return client->post_query("get_secret", zsm_test::get_payload(*client));
  };
  // The proxy log is shared and keeps growing, so the count taken here marks where this test's
  // entries begin.
  const auto attempts_before = stand_in.control("GET", "/proxy-log")["attempts"].size();

  auto answer = through(stand_in.proxy_url(user, password));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(stand_in.requests(app).back()["via_proxy"].get<bool>());

  auto refused = through(stand_in.proxy_url(user, "wrong"));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), testing::StartsWith("error sending request for url ("));
  auto without_password =
      through(fmt::format("http://{}@127.0.0.1:{}", user, stand_in.info()["proxy_port"].get<int>()));
  ASSERT_FALSE(without_password);

  const auto attempts = stand_in.control("GET", "/proxy-log")["attempts"];
  ASSERT_GE(attempts.size(), attempts_before + 3);
  std::multiset<std::string> verdicts;
  for (std::size_t i = attempts_before; i < attempts.size(); ++i) {
    if (attempts[i]["user"] == user) verdicts.insert(attempts[i]["verdict"].get<std::string>());
  }
  // Other test programs tunnel through the same proxy with the right password
  // at the same time, so only the refusals are this test's alone.
  EXPECT_GE(verdicts.count("accepted"), 1u);
  EXPECT_EQ(verdicts.count("wrong credentials"), 2u) << "a user without password still sends basic authentication";
}

TEST_F(ZsmTransportTest, DownloadsFollowOnlyHttpsRedirects) {
  const std::string record =
      stand_in.control("POST", "/apps/" + app + "/records", {{"data", {{"title", "with file"}}}})["record_uid"];
  const std::string path = stand_in.control("POST", "/apps/" + app + "/records/" + record + "/files",
                                            {{"name", "a.txt"}, {"content_base64", "aGVsbG8="}})["url_path"];
  const std::string url = "https://" + stand_in.host("EU") + path;
  // The plain URL points at a live control port, so a client that did follow it would get an
  // answer; the refusal has to come from the client.
  const std::string plain_url =
      fmt::format("http://127.0.0.1:{}/proxy-log", stand_in.info()["control_port"].get<int>());
  auto client = zsm_test::bound_client(stand_in, app);

  auto direct = client.http_client->get(url);
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(direct->status, 200);
  // 12 bytes of nonce, 5 of content and 16 of tag make 33: get returns the body still encrypted
  // and leaves decryption to its caller.
  EXPECT_EQ(direct->body.size(), 12u + 5u + 16u) << "the content's GCM envelope";

  auto refused = client.http_client->get(plain_url);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("not https"));

  // The redirect has no count, so it is served once. Redirecting the download to its own URL
  // therefore works: the first request gets the 302, the second finds the fault used up and gets
  // the file.
  auto redirect_to = [&](const std::string& location) {
    stand_in.set_faults(app, {{"faults",
                               {{{"endpoint", "download"},
                                 {"type", "answer"},
                                 {"status", 302},
                                 {"body", ""},
                                 {"headers", {{"Location", location}}}}}}});
  };
  redirect_to(url);
  auto redirected = client.http_client->get(url);
  ASSERT_TRUE(redirected) << redirected.error();
  EXPECT_EQ(redirected->status, 200);
  redirect_to(plain_url);
  auto downgraded = client.http_client->get(url);
  ASSERT_FALSE(downgraded);
  // The error names the URL that was asked for, not the plain one the redirect pointed at.
  EXPECT_EQ(downgraded.error(), "error sending request for url (" + url + ")");
}

}  // namespace
