#include "zevrindb/ai/openai_compat.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "peers/ai_peer.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/scoped_env.hpp"

namespace zevrindb::ai {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using testing::AiPeer;
using testing::answer;
using testing::chat_reply;
using zevrindb::testing::run_sync;

const core::errors::AIServiceError& service(const core::ZevrinDbError& error) {
  const auto* found = error.get_if<core::errors::AIServiceError>();
  if (found == nullptr) throw std::runtime_error("not an AI service error: " + error.message());
  return *found;
}

CompletionRequest chat_request(const AiPeer& peer, std::string path = "/chat/completions") {
  CompletionRequest request;
  request.url = peer.base() + path;
  request.model = "gpt-test";
  request.headers.set("authorization", "Bearer sk-secret-key");
  return request;
}

AIResult<AIResponse> chat(const OpenAICompatibleClient& client, const CompletionRequest& request) {
  const Json messages = build_messages("be brief", {{"user", "hi"}});
  return run_sync(client.chat_completion(request, messages));
}

TEST(OpenAICompatWire, BodyAndHeadersReachThePeerByteForByte) {
  const std::string body =
      R"({"messages":[{"role":"system","content":""},{"role":"user","content":"hi"}],"temperature":0.1,"model":"gpt-test"})";
  AiPeer peer(json::array({answer(
      200, chat_reply("SELECT 1"),
      {{"method", "POST"},
       {"path", "/v1/chat/completions"},
       {"body", body},
       {"headers",
        {{"authorization", "Bearer sk-secret-key"}, {"x-team", "a\tb"}, {"content-type", "application/json"}}}})}));
  OpenAICompatibleClient client("OpenAI", 30);
  CompletionRequest request;
  request.url = peer.base() + "/v1/chat/completions";
  request.model = "gpt-test";
  std::vector<core::CustomHeaderEntry> custom = {{"Authorization", core::SecretString("Bearer stolen")},
                                                 {"X-Team", core::SecretString("a\tb")}};
  core::logging::LogCapture capture;
  ASSERT_TRUE(apply_custom_headers(request.headers, custom));
  request.headers.set("authorization", "Bearer sk-secret-key");
  const auto answer = run_sync(client.chat_completion(request, build_messages("", {{"user", "hi"}})));
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->content, "SELECT 1");
  EXPECT_EQ(answer->model, "gpt-test");
  EXPECT_EQ(answer->tokens_used, (ops::ai::TokenUsage{3, 2, 5}));
  EXPECT_EQ(peer.request()["path"], "/v1/chat/completions");
  const auto warnings = capture.events("zevrindb_ai::openai_compat");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "Skipping Authorization custom header loaded from keychain");
}

TEST(OpenAICompatWire, ChatBodyMembers) {
  CompletionRequest request;
  request.model = "m";
  const Json messages = build_messages("sys", {{"user", "q"}, {"assistant", "a"}});
  EXPECT_EQ(
      chat_body(request, messages, true).dump(),
      R"({"messages":[{"role":"system","content":"sys"},{"role":"user","content":"q"},{"role":"assistant","content":"a"}],)"
      R"("temperature":0.1,"stream":true,"stream_options":{"include_usage":true},"model":"m"})");
  request.omit_model = true;
  EXPECT_EQ(chat_body(request, json::array(), false).dump(), R"({"messages":[],"temperature":0.1})");
}

TEST(OpenAICompatErrors, EachStatusGivesItsText) {
  struct Case {
    int status;
    json headers;
    std::string reason;
    std::string action;
  };
  const std::vector<Case> cases = {
      {401, json::array(), "OpenAI API key is invalid or expired (401)",
       "Check the API key for this provider in Settings > AI"},
      {403, json::array(), "Access denied by OpenAI (403)", "Verify your API key has the required permissions"},
      {418, json::array(), "OpenAI API error (418)", "Check your AI configuration and try again"},
      {429,
       json::array({json::array({"retry-after", "7"}), json::array({"x-ratelimit-remaining-requests", "0"}),
                    json::array({"x-ratelimit-reset-requests", "7s"})}),
       "Rate limited by OpenAI (429)", "Wait a moment and try again"},
      {302, json::array({json::array({"location", "http://169.254.169.254/latest"})}), "OpenAI API error (302)",
       "Check your AI configuration and try again"},
      {500, json::array(), "OpenAI service error (500)", "This is a provider-side issue. Try again later."},
      {503, json::array(), "OpenAI service error (503)", "This is a provider-side issue. Try again later."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    AiPeer peer(json::array({{{"status", c.status},
                              {"headers", c.headers},
                              {"body", R"({"error":{"message":"secret-body-text sk-secret-key"}})"}}}));
    OpenAICompatibleClient client("OpenAI", 30);
    core::logging::LogCapture capture;
    const auto result = chat(client, chat_request(peer));
    ASSERT_FALSE(result);
    EXPECT_EQ(service(result.error()).reason, c.reason);
    EXPECT_EQ(service(result.error()).action, c.action);
    EXPECT_EQ(peer.request()["path"], "/chat/completions");
    EXPECT_TRUE(peer.idle());  // no retry, and a 302 is not followed
    bool saw_length = false;
    for (const auto& event : capture.events()) {
      if (event.field("body_len")) saw_length = true;
      for (const auto& field : event.fields) {
        EXPECT_EQ(field.value.find("secret-body-text"), std::string::npos);
        EXPECT_EQ(field.value.find("sk-secret-key"), std::string::npos);
        EXPECT_EQ(field.value.find("127.0.0.1:"), std::string::npos);
      }
    }
    EXPECT_TRUE(saw_length);
  }
}

TEST(OpenAICompatErrors, EmptyErrorBodyLogsNothingAndNotFoundNames404) {
  AiPeer peer(json::array({{{"status", 404}, {"body", ""}}}));
  OpenAICompatibleClient client("Custom", 30);
  core::logging::LogCapture capture;
  const auto result = chat(client, chat_request(peer, "/api/chat"));  // no known suffix: no retry
  ASSERT_FALSE(result);
  EXPECT_EQ(service(result.error()).reason, "Custom resource not found (404)");
  EXPECT_TRUE(capture.events("zevrindb_ai::openai_compat").empty());
}

TEST(OpenAICompatErrors, TransportFailuresNeverShowTheUrl) {
  // A port nothing listens on: the peer's, once it is gone.
  std::string url;
  {
    AiPeer gone(json::array());
    url = gone.base() + "/secret-path/chat/completions";
  }
  OpenAICompatibleClient client("OpenAI", 30);
  CompletionRequest request;
  request.url = url;
  request.model = "m";
  const auto result = chat(client, request);
  ASSERT_FALSE(result);
  EXPECT_TRUE(service(result.error()).reason.starts_with("Cannot reach OpenAI API: "))
      << service(result.error()).reason;
  EXPECT_EQ(service(result.error()).reason.find("secret-path"), std::string::npos);
  EXPECT_EQ(service(result.error()).reason.find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(service(result.error()).action, "Check network connectivity and ZEVRINDB_AI_BASE_URL");
}

TEST(OpenAICompatRetry, V1AlternativeTable) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://h/v1/chat/completions", "https://h/chat/completions"},
      {"https://h/api/chat/completions", "https://h/api/v1/chat/completions"},
      {"https://h/v1/responses?api-version=1&x=/v1", "https://h/responses?api-version=1&x=/v1"},
      {"https://h/messages", "https://h/v1/messages"},
      {"/models", "/v1/models"},
      {"https://h/openai/deployments/gpt/chat/completions", std::nullopt},
      {"https://h/v1/embeddings", std::nullopt},
  };
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url);
    const auto alternative = v1_alternative(url);
    EXPECT_EQ(alternative, expected);
    if (alternative) {
      EXPECT_EQ(v1_alternative(*alternative), url);
    }
  }
}

TEST(OpenAICompatRetry, NotFoundTriesTheOtherFormOnce) {
  const json missing = {{"status", 404}, {"body", R"({"error":"no"})"}};
  {
    // 404 then 200: the other form becomes the first for every later post.
    AiPeer peer(json::array(
        {missing, answer(200, chat_reply("a")), answer(200, chat_reply("b")), missing, answer(200, chat_reply("c"))}));
    OpenAICompatibleClient client("OpenAI", 30);
    auto request = chat_request(peer);
    ASSERT_TRUE(chat(client, request));
    EXPECT_EQ(peer.paths(2), (std::vector<std::string>{"/chat/completions", "/v1/chat/completions"}));
    ASSERT_TRUE(chat(client, request));
    EXPECT_EQ(peer.request()["path"], "/v1/chat/completions");
    // 404 on the preferred form, success on the configured one: back again.
    const auto third = chat(client, request);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->content, "c");
    EXPECT_EQ(peer.paths(2), (std::vector<std::string>{"/v1/chat/completions", "/chat/completions"}));
  }
  {
    AiPeer peer(json::array({missing, {{"status", 500}, {"body", "{}"}}}));
    OpenAICompatibleClient client("OpenAI", 30);
    const auto result = chat(client, chat_request(peer));
    ASSERT_FALSE(result);
    EXPECT_EQ(service(result.error()).reason, "OpenAI resource not found (404)");
  }
  {
    AiPeer peer(json::array({missing, {{"stall_ms", 2500}}}));
    OpenAICompatibleClient client("OpenAI", 1);
    const auto result = chat(client, chat_request(peer));
    ASSERT_FALSE(result);
    EXPECT_EQ(service(result.error()).reason, "AI provider did not respond in time");
  }
}

TEST(OpenAICompatRetry, OtherStatusesNeverRetry) {
  for (const int status : {400, 401, 500}) {
    SCOPED_TRACE(status);
    AiPeer peer(json::array({{{"status", status}, {"body", "{}"}}}));
    OpenAICompatibleClient client("OpenAI", 30);
    ASSERT_FALSE(chat(client, chat_request(peer)));
    peer.request();
    EXPECT_TRUE(peer.idle());
  }
}

TEST(OpenAICompatTimeouts, EachPhaseGivesItsAnswer) {
  struct Case {
    json step;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{{"stall_ms", 2500}, {"body", chat_reply("x").dump()}}, "AI provider did not respond in time"},
      {{{"status", 500}, {"body_stall_ms", 2500}, {"body", "late"}}, "OpenAI service error (500)"},
      {{{"status", 200}, {"body_stall_ms", 2500}, {"body", chat_reply("x").dump()}},
       "Failed to parse OpenAI response: Timeout was reached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    AiPeer peer(json::array({c.step}));
    OpenAICompatibleClient client("OpenAI", 1);
    const auto result = chat(client, chat_request(peer, "/api/chat"));
    ASSERT_FALSE(result);
    EXPECT_EQ(service(result.error()).reason, c.reason);
  }
}

TEST(OpenAICompatTimeouts, ZeroMeansNoTimeAtAll) {
  AiPeer peer(json::array({answer(200, chat_reply("x"))}));
  OpenAICompatibleClient client("OpenAI", 0);
  const auto result = chat(client, chat_request(peer));
  ASSERT_FALSE(result);
  EXPECT_EQ(service(result.error()).reason, "AI provider did not respond in time");
  EXPECT_TRUE(peer.idle());
}

TEST(OpenAICompatAddresses, ALookupThatTurnsToLinkLocalIsNeverConnected) {
  AiPeer peer(json::array({answer(200, chat_reply("x"))}));
  auto calls = std::make_shared<std::atomic<int>>(0);
  HostLookup rebinding =
      [calls](std::string,
              std::uint16_t) -> asio::awaitable<std::expected<std::vector<asio::ip::address>, std::string>> {
    const bool first = calls->fetch_add(1) == 0;
    co_return std::vector<asio::ip::address>{asio::ip::make_address(first ? "127.0.0.1" : "169.254.169.254")};
  };
  OpenAICompatibleClient client("OpenAI", 30, rebinding);
  CompletionRequest request;
  request.url = "http://peer.example:" + std::to_string(peer.port()) + "/chat/completions";
  request.model = "m";
  const auto result = chat(client, request);
  ASSERT_FALSE(result);
  EXPECT_TRUE(service(result.error()).reason.starts_with("Cannot reach OpenAI API: "));
  EXPECT_GE(calls->load(), 2);
  EXPECT_TRUE(peer.idle());
}

TEST(OpenAICompatAddresses, AStableLookupIsPinnedAndReachesThePeer) {
  AiPeer peer(json::array({answer(200, chat_reply("pinned"))}));
  HostLookup fixed = [](std::string,
                        std::uint16_t) -> asio::awaitable<std::expected<std::vector<asio::ip::address>, std::string>> {
    co_return std::vector<asio::ip::address>{asio::ip::make_address("127.0.0.1")};
  };
  OpenAICompatibleClient client("OpenAI", 30, fixed);
  CompletionRequest request;
  request.url = "http://peer.example:" + std::to_string(peer.port()) + "/chat/completions";
  request.model = "m";
  const auto result = chat(client, request);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(peer.request()["headers"]["host"], "peer.example:" + std::to_string(peer.port()));
}

TEST(OpenAICompatReplies, ParserTable) {
  OpenAICompatibleClient client("OpenAI", 30);
  struct Case {
    std::string reply;
    std::optional<std::string> content;
    std::string model;
    std::optional<ops::ai::TokenUsage> usage;
  };
  const std::vector<Case> cases = {
      {R"({"choices":[]})", std::nullopt, "", std::nullopt},
      {R"({"choices":[{"message":{"content":null}}]})", std::nullopt, "", std::nullopt},
      {R"({"choices":[{"message":{"content":"hi"}}]})", "hi", "asked", std::nullopt},
      {R"({"choices":[{"message":{"content":"hi"}}],"usage":{},"model":"served"})", "hi", "served",
       ops::ai::TokenUsage{}},
      {R"({"choices":[{"message":{"content":"hi"}}],"usage":{"prompt_tokens":4294967297,"total_tokens":-1}})", "hi",
       "asked", ops::ai::TokenUsage{1, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto parsed = client.parse_chat_completion(Json::parse(c.reply), "asked");
    if (!c.content) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(service(parsed.error()).reason, "OpenAI response missing content");
      continue;
    }
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->content, *c.content);
    EXPECT_EQ(parsed->model, c.model);
    EXPECT_EQ(parsed->tokens_used, c.usage);
  }
  EXPECT_EQ(client
                .parse_chat_completion(Json::parse(R"({"choices":[{"message":{"content":"<think>x</think> ok"}}]})"),
                                       "deepseek-r1")
                ->content,
            "ok");
}

TEST(OpenAICompatReplies, NonJsonSuccessIsAParseError) {
  AiPeer peer(json::array({{{"status", 200},
                            {"body", "<html>hi</html>"},
                            {"headers", json::array({json::array({"content-type", "text/html"})})}}}));
  OpenAICompatibleClient client("Google AI", 30);
  const auto result = chat(client, chat_request(peer));
  ASSERT_FALSE(result);
  EXPECT_TRUE(service(result.error()).reason.starts_with("Failed to parse Google AI response: "));
  EXPECT_EQ(service(result.error()).action, "This may be a temporary provider issue. Try again.");
}

TEST(OpenAICompatReplies, ModelIds) {
  EXPECT_EQ(parse_model_ids(Json::parse(R"({"data":[{"id":"b"},{"id":"a"},{"id":"b"},{"object":"model"}]})")),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(parse_model_ids(Json::parse(R"({"models":[]})")).empty());
}

TEST(OpenAICompatHeaders, CustomHeaderChecks) {
  struct Case {
    std::string key;
    std::string value;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {" authorization ", "x", std::nullopt},
      {"X-Ok", "tab\there\xC3\xA9", std::nullopt},
      {"Bad Name", "x", "Invalid custom header name: Bad Name"},
      {"X-Line", "a\nb", "Invalid custom header value for: X-Line"},
      {"X-Del", "a\x7f", "Invalid custom header value for: X-Del"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    HeaderMap headers;
    const auto result = apply_custom_headers(headers, {{c.key, core::SecretString(c.value)}});
    if (c.reason) {
      ASSERT_FALSE(result);
      EXPECT_EQ(service(result.error()).reason, *c.reason);
      EXPECT_EQ(service(result.error()).action, "Check custom headers in AI settings");
    } else {
      EXPECT_TRUE(result);
    }
  }
}

TEST(OpenAICompatHeaders, ErrorBodiesDecodeByCharset) {
  struct Case {
    std::string bytes;
    std::optional<std::string> type;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"caf\xC3\xA9", std::nullopt, "caf\xC3\xA9"},
      {"bad\xC3(", "application/json", "bad\xEF\xBF\xBD("},
      {"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
      {"\xEF\xBB\xBFok", "text/plain; charset=iso-8859-1", "ok"},
      {std::string("\xFF\xFEo\0k\0", 6), std::nullopt, "ok"},
      {"x", "text/plain; charset=klingon", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_body_text(c.bytes, c.type), c.text);
}

}  // namespace
}  // namespace zevrindb::ai

namespace zevrindb::ai {
namespace {

TEST(OpenAICompatTls, TrustComesFromTheConfiguredCaFileOnly) {
  zevrindb::testing::TempDir certs;
  AiPeer peer(json::array({answer(200, chat_reply("over tls"))}), {"--tls-dir", certs.path().string()});
  CompletionRequest request;
  request.url = peer.base("https") + "/chat/completions";
  request.model = "m";
  {
    // Without the test CA the peer's certificate is refused.
    zevrindb::testing::ScopedEnv unset("ZEVRINDB_AI_CA_FILE", std::nullopt);
    OpenAICompatibleClient client("OpenAI", 30);
    const auto refused = chat(client, request);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(service(refused.error()).reason.starts_with("Cannot reach OpenAI API: "))
        << service(refused.error()).reason;
  }
  zevrindb::testing::ScopedEnv trusted("ZEVRINDB_AI_CA_FILE", (certs.path() / "ca.pem").string());
  OpenAICompatibleClient client("OpenAI", 30);
  const auto answer = chat(client, request);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->content, "over tls");
}

}  // namespace
}  // namespace zevrindb::ai
