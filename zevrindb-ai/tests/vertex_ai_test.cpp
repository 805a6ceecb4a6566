#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "peers/ai_peer.hpp"
#include "zevrindb/ai/factory.hpp"
#include "zevrindb/ai/vertex_ai.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/scoped_env.hpp"
#include "zevrindb/testing/scripted_peer.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::ai {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;
using testing::AiPeer;
using testing::answer;
using testing::chat_reply;
using testing::reason;
using zevrindb::testing::run_sync;
using zevrindb::testing::ScopedEnv;
using zevrindb::testing::TempDir;

constexpr std::string_view kEmail = "runner@project.iam.gserviceaccount.com";
const std::string kChatPath = "/v1beta1/projects/p/locations/us-central1/endpoints/openapi/chat/completions";

// The token endpoint (oauth_peer.py) with its per-run RSA key.
class OAuthPeer {
 public:
  explicit OAuthPeer(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {
        zevrindb::testing::python_interpreter(),
        (zevrindb::testing::source_root() / "zevrindb-ai/tests/peers/oauth_peer.py").string(),
        "--key-dir",
        keys_.path().string(),
        "--email",
        std::string(kEmail)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_ = std::make_unique<zevrindb::testing::ScriptedPeer>(argv);
  }
  std::string token_uri() const { return "http://127.0.0.1:" + std::to_string(process_->port()) + "/token"; }
  // For GCE_METADATA_HOST: the peer also serves the metadata token path.
  std::string metadata_host() const { return "127.0.0.1:" + std::to_string(process_->port()); }
  std::string private_key() const {
    std::ifstream in(keys_.path() / "key.pem");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The next line the peer printed: "TOKEN <n> <grant>" or "REFUSED <why>".
  std::string line(int timeout_ms = 15000) { return process_->read_line(timeout_ms); }
  bool idle() {
    try {
      ADD_FAILURE() << "token endpoint saw more: " << process_->read_line(300);
      return false;
    } catch (const std::runtime_error&) {
      return true;
    }
  }
  std::string service_account(std::optional<std::string> token_uri = std::nullopt) const {
    return json{{"type", "service_account"}, {"project_id", "p"},
                {"private_key_id", "kid-1"}, {"private_key", private_key()},
                {"client_email", kEmail},    {"token_uri", token_uri.value_or(this->token_uri())}}
        .dump();
  }

 private:
  TempDir keys_;
  std::unique_ptr<zevrindb::testing::ScriptedPeer> process_;
};

AIConfig vertex_config(std::optional<std::string> base) {
  AIConfig c;
  c.provider = "vertex-ai";
  c.model = "google/gemini-test";
  c.location = "us-central1";
  c.project_id = "p";
  c.base_url = std::move(base);
  c.timeout_secs = 5;
  return c;
}

ops::ai::AIResult<std::unique_ptr<VertexAIProvider>> create(const AIConfig& c) {
  return run_sync(VertexAIProvider::create(c));
}

std::unique_ptr<VertexAIProvider> make(const AIConfig& c) {
  auto made = create(c);
  if (!made) throw std::runtime_error(made.error().message());
  return std::move(*made);
}

ops::ai::AIResult<ops::ai::AIResponse> ask(const VertexAIProvider& provider) {
  return run_sync(provider.chat("google/gemini-test", {{"user", "hi"}}, "sys"));
}

asio::awaitable<void> ask_into(const VertexAIProvider& provider,
                               std::vector<ops::ai::AIResult<ops::ai::AIResponse>>& results) {
  std::vector<ops::ai::ChatMessage> messages = {{"user", "hi"}};
  auto result = co_await provider.chat("m", std::move(messages), "");
  results.push_back(std::move(result));
}

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every event text, to look for what must never be logged.
std::string all_log_text(const core::logging::LogCapture& capture) {
  std::string text;
  for (const auto& event : capture.events()) {
    text += event.message + "\n";
    for (const auto& field : event.fields) text += field.value + "\n";
  }
  return text;
}

std::vector<std::string> vertex_errors(const core::logging::LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& event : capture.events("zevrindb_ai::vertex_ai")) {
    EXPECT_EQ(event.level, core::logging::Level::Error);
    out.push_back(event.message);
  }
  return out;
}

// Application-default discovery reads these; each test sets its own.
struct CleanGoogleEnv {
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv credentials_env{"GOOGLE_APPLICATION_CREDENTIALS", std::nullopt};
  ScopedEnv gce_env{"NO_GCE_CHECK", "true"};
  ScopedEnv metadata_env{"GCE_METADATA_HOST", std::nullopt};
};

// Discovery that reaches the metadata server: NO_GCE_CHECK unset and the
// server's address pointed at a loopback peer.
struct MetadataGoogleEnv : CleanGoogleEnv {
  explicit MetadataGoogleEnv(const std::string& host)
      : check_env("NO_GCE_CHECK", std::nullopt), host_env("GCE_METADATA_HOST", host) {}
  ScopedEnv check_env;
  ScopedEnv host_env;
};

json bearer_reply(const std::string& token) {
  return answer(200, chat_reply("ok"), {{"headers", {{"authorization", "Bearer " + token}}}});
}

TEST(VertexAIProvider, LocationsAndEndpoints) {
  const struct {
    std::string location;
    bool valid;
  } cases[] = {
      {"us-central1", true},         {"europe-west4", true},  {"a", true},           {std::string(64, 'a'), true},
      {"Us-central1", false},        {"1us", false},          {"us-", false},        {"", false},
      {std::string(65, 'a'), false}, {" us-central1", false}, {"us_central1", false}};
  for (const auto& row : cases) {
    EXPECT_EQ(VertexAIProvider::is_valid_vertex_location(row.location), row.valid) << row.location;
  }
  auto c = vertex_config("http://127.0.0.1:1//");
  c.api_key = core::SecretString("vk");
  c.location.reset();
  EXPECT_EQ(reason(create(c).error()), "Vertex AI requires a location");
  c.location = "Europe-west4";
  EXPECT_EQ(reason(create(c).error()), "Vertex AI location 'Europe-west4' is not a valid region id");
  c.location = "us-central1";
  EXPECT_EQ(make(c)->base_url(), "http://127.0.0.1:1");
  c.base_url.reset();
  EXPECT_EQ(make(c)->base_url(),
            "https://us-central1-aiplatform.googleapis.com/v1beta1/projects/p/locations/us-central1/endpoints/openapi");
  c.project_id.reset();
  EXPECT_EQ(
      make(c)->base_url(),
      "https://us-central1-aiplatform.googleapis.com/v1beta1/projects/default/locations/us-central1/endpoints/openapi");
  EXPECT_EQ(run_sync(make(c)->list_models()).value(), (std::vector<std::string>{"google/gemini-test"}));
}

TEST(VertexAIProvider, KeyWinsOverCredentialsAndCustomAuthorizationNeverGoesOut) {
  TempDir dir;
  AiPeer peer(
      json::array({answer(200, chat_reply("with key"),
                          {{"path", kChatPath}, {"headers", {{"authorization", "Bearer v\tk"}, {"x-team", "t"}}}}),
                   answer(200, chat_reply("sql"), {{"headers", {{"authorization", "Bearer v\tk"}}}})}));
  auto c = vertex_config(peer.base() + "/v1beta1/projects/p/locations/us-central1/endpoints/openapi/");
  c.api_key = core::SecretString("v\tk");
  c.credentials = core::SecretString(dir.path().string());  // a directory: reading it would be logged
  c.custom_headers = {{"Authorization", core::SecretString("Bearer custom")}, {"X-Team", core::SecretString("t")}};
  core::logging::LogCapture capture;
  const auto provider = make(c);
  EXPECT_TRUE(vertex_errors(capture).empty());
  const auto result = ask(*provider);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->provider, "vertex-ai");
  const auto sql = run_sync(provider->generate_sql("m", "q"));
  ASSERT_TRUE(sql) << sql.error().message();
  EXPECT_EQ(sql->provider, "vertex-ai");
  EXPECT_EQ(peer.paths(2).size(), 2u);

  c.api_key = core::SecretString("v\nk");
  EXPECT_EQ(reason(ask(*make(c)).error()), "The API key contains characters that cannot be sent in a request header");
  EXPECT_TRUE(peer.idle());
}

TEST(VertexAIProvider, ServiceAccountTokenIsFetchedAtTheFirstRequestAndShared) {
  OAuthPeer oauth;
  std::vector<json> replies(9, answer(200, chat_reply("ok"), {{"headers", {{"authorization", "Bearer tok-2"}}}}));
  replies[0] = answer(200, chat_reply("ok"), {{"headers", {{"authorization", "Bearer tok-1"}}}});
  AiPeer peer{json(replies)};
  auto c = vertex_config(peer.base());
  c.credentials = core::SecretString(oauth.service_account());
  core::logging::LogCapture capture;
  const auto provider = make(c);
  EXPECT_TRUE(oauth.idle());  // nothing fetched before the first request

  const auto first = ask(*provider);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(oauth.line(), "TOKEN 1 urn:ietf:params:oauth:grant-type:jwt-bearer");

  // A second source starting cold: eight requests at once make one token request.
  const auto cold = make(c);
  std::vector<ops::ai::AIResult<ops::ai::AIResponse>> results;
  run_sync([&]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    for (int i = 0; i < 8; ++i) {
      asio::co_spawn(executor, ask_into(*cold, results), asio::detached);
    }
  }());
  ASSERT_EQ(results.size(), 8u);
  for (const auto& result : results) EXPECT_TRUE(result) << result.error().message();
  EXPECT_EQ(oauth.line(), "TOKEN 2 urn:ietf:params:oauth:grant-type:jwt-bearer");
  EXPECT_TRUE(oauth.idle());
  EXPECT_EQ(all_log_text(capture).find("PRIVATE KEY"), std::string::npos);
}

TEST(VertexAIProvider, AnExpiredTokenIsFetchedAgain) {
  OAuthPeer oauth({"--expires", "30"});  // inside the refresh margin
  AiPeer peer(json::array({answer(200, chat_reply("a"), {{"headers", {{"authorization", "Bearer tok-1"}}}}),
                           answer(200, chat_reply("b"), {{"headers", {{"authorization", "Bearer tok-2"}}}})}));
  const TempDir dir;
  write_file(dir.path() / "sa.json", oauth.service_account());
  auto c = vertex_config(peer.base());
  c.credentials = core::SecretString((dir.path() / "sa.json").string());
  const auto provider = make(c);
  ASSERT_TRUE(ask(*provider));
  const auto streamed = testing::stream(*provider, "m");
  EXPECT_TRUE(streamed.result) << streamed.result.error().message();
  EXPECT_EQ(oauth.line(), "TOKEN 1 urn:ietf:params:oauth:grant-type:jwt-bearer");
  EXPECT_EQ(oauth.line(), "TOKEN 2 urn:ietf:params:oauth:grant-type:jwt-bearer");
}

TEST(VertexAIProvider, ApplicationDefaultCredentials) {
  OAuthPeer oauth({"--client-id", "cid", "--client-secret", "c s&=", "--refresh-token", "rt/1"});
  AiPeer peer(json::array({answer(200, chat_reply("sa"), {{"headers", {{"authorization", "Bearer tok-1"}}}}),
                           answer(200, chat_reply("user"), {{"headers", {{"authorization", "Bearer tok-2"}}}})}));
  CleanGoogleEnv env;
  {
    write_file(env.home.path() / "sa.json", oauth.service_account());
    ScopedEnv named("GOOGLE_APPLICATION_CREDENTIALS", (env.home.path() / "sa.json").string());
    ASSERT_TRUE(ask(*make(vertex_config(peer.base()))));
    EXPECT_EQ(oauth.line(), "TOKEN 1 urn:ietf:params:oauth:grant-type:jwt-bearer");
  }
  // A blank variable counts as absent and stays as it was.
  ScopedEnv blank("GOOGLE_APPLICATION_CREDENTIALS", "  ");
  write_file(env.home.path() / ".config/gcloud/application_default_credentials.json",
             json{{"type", "authorized_user"},
                  {"client_id", "cid"},
                  {"client_secret", "c s&="},
                  {"refresh_token", "rt/1"},
                  {"token_uri", oauth.token_uri()}}
                 .dump());
  const auto result = ask(*make(vertex_config(peer.base())));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(oauth.line(), "TOKEN 2 refresh_token");
  ASSERT_NE(std::getenv("GOOGLE_APPLICATION_CREDENTIALS"), nullptr);
  EXPECT_STREQ(std::getenv("GOOGLE_APPLICATION_CREDENTIALS"), "  ");
}

TEST(VertexAIProvider, MetadataServerIsTheLastDiscoveryStep) {
  OAuthPeer oauth({"--client-id", "cid", "--client-secret", "cs", "--refresh-token", "rt"});
  AiPeer peer(
      json::array({bearer_reply("tok-1"), bearer_reply("tok-2"), bearer_reply("meta-3"), bearer_reply("meta-3")}));
  MetadataGoogleEnv env(oauth.metadata_host());
  const auto c = vertex_config(peer.base());
  const fs::path gcloud = env.home.path() / ".config/gcloud/application_default_credentials.json";
  write_file(gcloud, json{{"type", "authorized_user"},
                          {"client_id", "cid"},
                          {"client_secret", "cs"},
                          {"refresh_token", "rt"},
                          {"token_uri", oauth.token_uri()}}
                         .dump());
  write_file(env.home.path() / "sa.json", oauth.service_account());
  {
    ScopedEnv named("GOOGLE_APPLICATION_CREDENTIALS", (env.home.path() / "sa.json").string());
    ASSERT_TRUE(ask(*make(c)));
    EXPECT_EQ(oauth.line(), "TOKEN 1 urn:ietf:params:oauth:grant-type:jwt-bearer");
  }
  ASSERT_TRUE(ask(*make(c)));
  EXPECT_EQ(oauth.line(), "TOKEN 2 refresh_token");

  // Only with neither file is the metadata server asked: once, during
  // discovery, and that token serves the requests until near its expiry.
  fs::remove(gcloud);
  core::logging::LogCapture capture;
  const auto provider = make(c);
  EXPECT_EQ(oauth.line(), "METADATA 3");
  EXPECT_TRUE(vertex_errors(capture).empty());
  for (int i = 0; i < 2; ++i) {
    const auto result = ask(*provider);
    ASSERT_TRUE(result) << result.error().message();
  }
  EXPECT_TRUE(oauth.idle());

  const ScopedEnv skip("NO_GCE_CHECK", "TRUE");
  core::logging::LogCapture skipped;
  EXPECT_EQ(reason(ask(*make(c)).error()), "No Vertex AI credentials available");
  EXPECT_EQ(vertex_errors(skipped),
            std::vector<std::string>{"Failed to initialize GCP auth: could not find default credentials. Run 'gcloud "
                                     "auth application-default login' or set ZEVRINDB_AI_CREDENTIALS"});
  EXPECT_TRUE(oauth.idle());
  EXPECT_EQ(peer.paths(4).size(), 4u);  // the four answered requests above, and no more
  EXPECT_TRUE(peer.idle());
}

TEST(VertexAIProvider, MetadataTokenNearItsExpiryIsFetchedAgain) {
  OAuthPeer oauth({"--expires", "30"});  // inside the refresh margin
  AiPeer peer(json::array({bearer_reply("meta-2"), bearer_reply("meta-3")}));
  MetadataGoogleEnv env(oauth.metadata_host());
  const auto provider = make(vertex_config(peer.base()));
  EXPECT_EQ(oauth.line(), "METADATA 1");
  ASSERT_TRUE(ask(*provider));
  EXPECT_EQ(oauth.line(), "METADATA 2");
  ASSERT_TRUE(ask(*provider));
  EXPECT_EQ(oauth.line(), "METADATA 3");
}

TEST(VertexAIProvider, MetadataFailuresAreLoggedAndRequestsFailWithoutCredentials) {
  const struct {
    std::string name;
    std::string mode;                 // the peer's --metadata
    std::string host_suffix;          // after the peer's host and port in GCE_METADATA_HOST
    bool absent;                      // nothing listens at the address
    std::optional<std::string> seen;  // the peer's line, none: no request reached it
    std::string why;
  } cases[] = {
      {"404", "404", "", false, std::nullopt, "metadata server answered 404"},
      {"not JSON", "garbage", "", false, std::nullopt, "metadata server answered 200 with an unreadable body"},
      {"reply without Metadata-Flavor", "bare", "", false, "METADATA 1",
       "metadata server answered without \"Metadata-Flavor: Google\""},
      {"stalls past the short time-out", "stall", "", false, "STALL",
       "metadata server did not answer: Timeout was reached"},
      {"absent", "token", "", true, std::nullopt, "metadata server did not answer: Couldn't connect to server"},
      {"host with a path", "token", "/x?", false, std::nullopt,
       "GCE_METADATA_HOST is not a host with an optional port"},
      {"host with a user", "token", "@evil", false, std::nullopt,
       "GCE_METADATA_HOST is not a host with an optional port"},
  };
  AiPeer peer(json::array());
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    OAuthPeer oauth({"--metadata", row.mode});
    MetadataGoogleEnv env(row.absent ? "127.0.0.1:1" : oauth.metadata_host() + row.host_suffix);
    core::logging::LogCapture capture;
    const auto provider = make(vertex_config(peer.base()));
    EXPECT_EQ(
        vertex_errors(capture),
        std::vector<std::string>{"Failed to initialize GCP auth: could not find default credentials (" + row.why +
                                 "). Run 'gcloud auth application-default login' or set ZEVRINDB_AI_CREDENTIALS"});
    EXPECT_EQ(all_log_text(capture).find("meta-"), std::string::npos);
    if (row.seen) {
      EXPECT_EQ(oauth.line(), *row.seen);
    }
    EXPECT_EQ(reason(ask(*provider).error()), "No Vertex AI credentials available");
    EXPECT_TRUE(oauth.idle());
  }
  EXPECT_TRUE(peer.idle());
}

TEST(VertexAIProvider, MetadataPeerAnswersOnlyWithTheFlavorHeader) {
  OAuthPeer oauth;
  const MetadataHttpClient client(kMetadataTimeoutSecs);
  const std::string url = "http://" + oauth.metadata_host() + std::string(kMetadataTokenPath);
  const struct {
    std::optional<std::string> flavor;
    std::uint16_t status;
    std::string seen;
  } cases[] = {{std::nullopt, 403, "REFUSED metadata-flavor"},
               {"google", 403, "REFUSED metadata-flavor"},
               {"Google", 200, "METADATA 1"}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.flavor.value_or("none"));
    HeaderMap headers;
    if (row.flavor) headers.set("Metadata-Flavor", *row.flavor);
    const auto sent = run_sync(client.get(url, headers));
    ASSERT_TRUE(sent) << sent.error().description;
    EXPECT_EQ(sent->status, row.status);
    EXPECT_EQ(sent->header("metadata-flavor"), "Google");
    EXPECT_EQ(oauth.line(), row.seen);
  }
}

TEST(VertexAIProvider, CredentialFailuresAreLoggedAndRequestsFailWithoutTraffic) {
  OAuthPeer oauth;
  const TempDir dir;
  write_file(dir.path() / "big.json", std::string(100 * 1024, ' '));
  const std::string missing = "/nonexistent/zevrindb/key.json";
  const struct {
    std::string name;
    std::optional<std::string> credentials;  // none: application default, with nothing there
    std::string logged;                      // the start of the one error event
  } cases[] = {
      {"missing file", missing, "Invalid service account JSON: "},
      {"directory", dir.path().string(), "Failed to read credentials file: not a regular file"},
      {"100 KiB file", (dir.path() / "big.json").string(), "Failed to read credentials file: larger than 64 KiB"},
      {"metadata token_uri", oauth.service_account("http://169.254.169.254/token"),
       "Invalid service account JSON: token_uri is not allowed"},
      {"not RSA PEM",
       json{{"type", "service_account"},
            {"client_email", kEmail},
            {"private_key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"}}
           .dump(),
       "Invalid service account JSON: private_key is not a PEM private key"},
      {"nothing configured", std::nullopt, "Failed to initialize GCP auth: could not find default credentials. Run"},
  };
  CleanGoogleEnv env;
  AiPeer peer(json::array());
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto c = vertex_config(peer.base());
    if (row.credentials) c.credentials = core::SecretString(*row.credentials);
    core::logging::LogCapture capture;
    const auto provider = make(c);
    const auto logged = vertex_errors(capture);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with(row.logged)) << logged[0];
    EXPECT_EQ(all_log_text(capture).find("PRIVATE KEY"), std::string::npos);
    if (row.credentials) {
      EXPECT_EQ(all_log_text(capture).find(*row.credentials), std::string::npos);
    }
    EXPECT_EQ(reason(ask(*provider).error()), "No Vertex AI credentials available");
  }
  EXPECT_TRUE(peer.idle());
  EXPECT_TRUE(oauth.idle());
}

TEST(VertexAIProvider, TokenEndpointRefusalIsTheRequestsError) {
  OAuthPeer oauth;
  AiPeer peer(json::array());
  auto c = vertex_config(peer.base());
  auto account = json::parse(oauth.service_account());
  account["client_email"] = "someone-else@project.iam.gserviceaccount.com";
  c.credentials = core::SecretString(account.dump());
  const auto result = ask(*make(c));
  ASSERT_FALSE(result);
  EXPECT_EQ(reason(result.error()),
            "Failed to get Vertex AI access token: token endpoint answered 400: invalid_grant (iss)");
  EXPECT_EQ(oauth.line(), "REFUSED iss");
  EXPECT_TRUE(peer.idle());
}

TEST(VertexAIProvider, BuiltByItsFactory) {
  AiPeer peer(json::array({answer(200, chat_reply("via factory"), {{"headers", {{"authorization", "Bearer vk"}}}})}));
  auto c = vertex_config(peer.base());
  c.api_key = core::SecretString("vk");
  auto created = run_sync(default_factory().create(c));
  auto* provider = std::get_if<std::unique_ptr<ops::ai::AIProvider>>(&created);
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ((*provider)->display_name(), "Google Vertex AI");
  const auto result = run_sync((*provider)->chat("m", {{"user", "hi"}}, ""));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->provider, "vertex-ai");
}

}  // namespace
}  // namespace zevrindb::ai
