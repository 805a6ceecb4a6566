/*
 * Checks AnthropicProvider against a scripted peer: a test gives the peer a list of answers, which
 * it hands out in order, and compares what the provider returns, streams or logs. The helpers
 * build the configuration, reply bodies and stream events in the wire format. The tests go from
 * the exact request, through refused keys and one-shot failures, to status codes and stream
 * reading. As answers are used up one by one, the order of calls in a test must match the order of
 * its list.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "peers/ai_peer.hpp"
#include "zevrindb/ai/anthropic.hpp"
#include "zevrindb/core/channel.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::ai {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using testing::AiPeer;
using testing::answer;
using testing::reason;
using zevrindb::testing::run_sync;

AIConfig anthropic_config(std::optional<std::string> base, std::string key = "ant-key") {
  AIConfig c;
  c.provider = "anthropic";
  c.model = "claude-test";
  c.base_url = std::move(base);
  c.api_key = core::SecretString(key);
  c.timeout_secs = 5;
  return c;
}

std::unique_ptr<AnthropicProvider> make_anthropic_provider(const AIConfig& c) {
  auto made = AnthropicProvider::create(c);
  if (!made) throw std::runtime_error(made.error().message());
  return std::move(*made);
}

json message_reply(json content, std::optional<json> usage) {
  json reply = {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"content", std::move(content)}};
  if (usage) reply["usage"] = *usage;
  return reply;
}

json text_block(std::string_view text) { return {{"type", "text"}, {"text", text}}; }

testing::Streamed stream(const ops::ai::AIProvider& provider, bool keep_sink = true) {
  return testing::stream(provider, "claude-test", keep_sink);
}

std::string event(std::string_view type, const json& data) {
  // dump escapes line feeds, so the data stays on one line; the blank line closes the event.
  return "event: " + std::string(type) + "\ndata: " + data.dump() + "\n\n";
}

json delta(std::string_view text) {
  return {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}};
}

// The output count of 1 here is provisional: the 5 in kUsageDelta takes its place, while the input
// count of 7 stays.
const json kStart = {
    {"type", "message_start"},
    {"message", {{"id", "m"}, {"model", "claude-served"}, {"usage", {{"input_tokens", 7}, {"output_tokens", 1}}}}}};
const json kUsageDelta = {
    {"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}, {"usage", {{"output_tokens", 5}}}};

TEST(AnthropicProvider, RequestsCarryTheExactBodyAndTheProvidersOwnHeaders) {
  // Bodies are compared as text, member order included. They are written out by hand because json
  // sorts its keys and would put max_tokens before model. An empty system prompt is still sent as
  // "".
  const std::string chat_body =
      R"({"model":"claude-test","max_tokens":4096,"system":"","messages":[{"role":"user","content":"hi"},{"role":"assistant","content":"yo"}]})";
  const std::string sql_body =
      R"({"model":"m2","max_tokens":4096,"system":"You are a SQL expert. Output only valid SQL, no explanation.","messages":[{"role":"user","content":"count rows"}]})";
  const std::string stream_body =
      R"({"model":"claude-test","max_tokens":4096,"system":"sys","messages":[{"role":"user","content":"hi"}],"stream":true})";
  // A tab is allowed inside a header value, so this key must arrive as it is; a line feed is
  // refused in the next test.
  const json headers = {{"x-api-key", "ant\tkey"},
                        {"anthropic-version", "2023-06-01"},
                        {"content-type", "application/json"},
                        {"x-trace", "t1"}};
  // The first reply has two text blocks and an input count alone: the first block becomes the
  // answer, and the total is 10 with the output count unknown. The second reply has no usage at
  // all.
  AiPeer peer(json::array(
      {answer(200, message_reply(json::array({text_block("hello"), text_block("later")}), json{{"input_tokens", 10}}),
              {{"path", "/v1/messages"}, {"body", chat_body}, {"headers", headers}}),
       answer(200, message_reply(json::array({text_block("SELECT 1")}), std::nullopt), {{"body", sql_body}}),
       {{"chunks", json::array({event("message_stop", {{"type", "message_stop"}})})},
        {"expect", {{"body", stream_body}, {"headers", headers}}}}}));
  auto c = anthropic_config(peer.base() + "///", "ant\tkey");
  // The first three names clash with the provider's own headers and must lose, whatever their
  // case; X-Trace clashes with nothing and must get through.
  c.custom_headers = {{"X-Api-Key", core::SecretString("custom")},
                      {"Anthropic-Version", core::SecretString("1999-01-01")},
                      {"Content-Type", core::SecretString("text/plain")},
                      {"X-Trace", core::SecretString("t1")}};
  const auto provider = make_anthropic_provider(c);
  // Answered from the configuration: the peer's first scripted answer is still there for the chat
  // that follows.
  EXPECT_EQ(run_sync(provider->list_models()).value(), (std::vector<std::string>{"claude-test"}));

  const auto chat = run_sync(provider->chat("claude-test", {{"user", "hi"}, {"assistant", "yo"}}, ""));
  ASSERT_TRUE(chat) << chat.error().message();
  EXPECT_EQ(*chat,
            (ops::ai::AIResponse{"hello", "claude-test", "anthropic", ops::ai::TokenUsage{10, std::nullopt, 10}}));

  const auto sql = run_sync(provider->generate_sql("m2", "count rows"));
  ASSERT_TRUE(sql) << sql.error().message();
  EXPECT_EQ(*sql, (ops::ai::AIResponse{"SELECT 1", "m2", "anthropic", std::nullopt}));

  const auto streamed = stream(*provider);
  ASSERT_TRUE(streamed.result) << streamed.result.error().message();
  EXPECT_EQ(peer.paths(3), (std::vector<std::string>{"/v1/messages", "/v1/messages", "/v1/messages"}));
}

TEST(AnthropicProvider, CreationAndKeyFailures) {
  AIConfig keyless = anthropic_config(std::nullopt);
  keyless.api_key.reset();
  const auto refused = AnthropicProvider::create(keyless);
  ASSERT_FALSE(refused);
  EXPECT_EQ(reason(refused.error()), "Anthropic provider requires an API key");

  // The key is refused before the URL check (which would refuse this host)
  // and before anything is sent.
  AiPeer peer(json::array());
  for (const std::string& base : std::vector<std::string>{peer.base(), "http://169.254.169.254"}) {
    const auto bad = make_anthropic_provider(anthropic_config(base, "ant\nkey"));
    const auto result = run_sync(bad->chat("claude-test", {{"user", "hi"}}, ""));
    ASSERT_FALSE(result);
    EXPECT_EQ(reason(result.error()), "Invalid Anthropic API key encoding");
    EXPECT_EQ(reason(stream(*bad).result.error()), "Invalid Anthropic API key encoding");
  }
  // The peer has no answers to give, and being idle shows that neither the chat nor the stream
  // reached it.
  EXPECT_TRUE(peer.idle());
}

TEST(AnthropicProvider, OneShotFailures) {
  // The first block decides: a thinking block there means missing content, although a text block
  // follows.
  const json thinking_first =
      message_reply(json::array({{{"type", "thinking"}, {"thinking", "hmm"}}, text_block("late text")}), std::nullopt);
  // In order: no leading text block, a body that is not JSON, an empty content array, and a stall
  // of 2500 ms that outlasts the 1-second timeout set below.
  AiPeer peer(json::array({answer(200, thinking_first),
                           {{"status", 200}, {"body", "{not json"}},
                           answer(200, json{{"content", json::array()}}),
                           {{"stall_ms", 2500}}}));
  auto c = anthropic_config(peer.base());
  c.timeout_secs = 1;
  const auto provider = make_anthropic_provider(c);
  const auto ask = [&] { return run_sync(provider->chat("claude-test", {{"user", "hi"}}, "")); };
  EXPECT_EQ(reason(ask().error()), "Anthropic response missing content");
  EXPECT_TRUE(reason(ask().error()).starts_with("Failed to parse Anthropic response: "));
  EXPECT_EQ(reason(ask().error()), "Anthropic response missing content");
  EXPECT_EQ(reason(ask().error()), "AI provider did not respond in time");

  core::logging::LogCapture capture;
  const auto refused = make_anthropic_provider(anthropic_config("http://127.0.0.1:1"));
  const std::string unreachable = reason(run_sync(refused->chat("claude-test", {{"user", "hi"}}, "")).error());
  EXPECT_TRUE(unreachable.starts_with("Cannot reach Anthropic API: ")) << unreachable;
  // The user is told that the service cannot be reached, but not the address that was tried.
  EXPECT_EQ(unreachable.find("127.0.0.1"), std::string::npos) << unreachable;
  const auto events = capture.events("zevrindb_ai::anthropic");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Anthropic send_error");
}

TEST(AnthropicProvider, MapHttpError) {
  // The two bytes of the accented letter are the 200th and 201st, so a cut at 200 would split it;
  // the excerpt stops at 199 instead.
  const std::string long_body = std::string(199, 'a') + "\xC3\xA9" + std::string(99, 'b');  // 300 bytes
  // Statuses with a fixed text ignore the body. 400 and 422 quote up to 200 bytes of it, and for
  // 500 the body must not show, hence "secret detail".
  const struct {
    std::uint16_t status;
    std::string body;
    std::string reason;
  } cases[] = {
      {401, "x", "Anthropic API key is invalid or expired (401)"},
      {403, "x", "Access denied by Anthropic (403)"},
      {404, "x", "Model not found (404)"},
      {429, "x", "Rate limited by Anthropic (429)"},
      {400, std::string(300, 'z'), "Anthropic API error (400): " + std::string(200, 'z')},
      {400, long_body, "Anthropic API error (400): " + std::string(199, 'a')},
      {422, "", "Anthropic API error (422): "},
      {500, "secret detail", "Anthropic service error (500)"},
      {503, "", "Anthropic service error (503)"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(reason(AnthropicProvider::map_http_error(row.status, row.body)), row.reason) << row.status;
  }
  // Streamed and one-shot failures both go through it.
  AiPeer peer(json::array({{{"status", 529}, {"body", "{}"}}, {{"status", 404}, {"body", "{}"}}}));
  const auto provider = make_anthropic_provider(anthropic_config(peer.base()));
  // 529 is in no row above; it gets the same service error wording as 500 and 503.
  EXPECT_EQ(reason(stream(*provider).result.error()), "Anthropic service error (529)");
  EXPECT_EQ(reason(run_sync(provider->generate_sql("claude-test", "q")).error()), "Model not found (404)");
}

TEST(AnthropicProvider, StreamReading) {
  // The ping and the block start and stop events add nothing to the answer, and the empty delta
  // must give no piece, which leaves two.
  const std::string whole = event("message_start", kStart) +
                            event("content_block_start", {{"type", "content_block_start"}, {"index", 0}}) +
                            "event: ping\ndata: {\"type\": \"ping\"}\n\n" + event("content_block_delta", delta("Hé")) +
                            event("content_block_delta", delta("")) + event("content_block_delta", delta("llo")) +
                            event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}) +
                            event("message_delta", kUsageDelta) + event("message_stop", {{"type", "message_stop"}});
  const ops::ai::TokenUsage full_usage{7, 5, 12};
  // The split at accent + 1 puts C3 at the end of one chunk and A9 at the start of the next, so
  // the reader must join them.
  const std::size_t accent = whole.find("\xC3\xA9");
  // Half a character is not valid UTF-8 and could not be dumped in a JSON string, so split chunks
  // travel as hex.
  const auto hex = [](std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
      char two[3];
      // Without the cast a negative char would be widened to ffffffc3 and cut to ff.
      std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
      out += two;
    }
    return out;
  };
  const json error_event = {{"type", "error"}, {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}};

  const struct {
    std::string name;
    json step;  // the peer's answer
    bool keep_sink;
    // Empty means the call succeeds; when set, text, model and usage are not compared.
    std::optional<std::string> failure;  // the reason when the call fails
    // Complete even if the sink is gone: "all" is still expected. A last line with no line feed is
    // dropped.
    std::string text;
    // The served name from message_start, or the requested one if that event never came.
    std::string model;
    // Empty when message_delta comes without a message_start before it, even though it carries an
    // output count.
    std::optional<ops::ai::TokenUsage> usage;
    // What the sink received, compared for failed rows too: "part" came before the error and must
    // arrive, "never" came after it.
    std::vector<std::string> pieces;
  } cases[] = {
      {"whole", {{"chunks", json::array({whole})}}, true, {}, "Héllo", "claude-served", full_usage, {"Hé", "llo"}},
      {"split mid-line and mid-character",
       {{"chunks_hex", json::array({hex(whole.substr(0, 20)), hex(whole.substr(20, accent + 1 - 20)),
                                    hex(whole.substr(accent + 1))})},
        {"chunk_delay_ms", 20}},
       true,
       {},
       "Héllo",
       "claude-served",
       full_usage,
       {"Hé", "llo"}},
      {"data without a blank, usage before start",
       {{"chunks", json::array({"data:" + delta("no").dump() + "\n" + event("message_delta", kUsageDelta) +
                                event("content_block_delta", delta("yes"))})}},
       true,
       {},
       "yes",
       "claude-test",
       std::nullopt,
       {"yes"}},
      {"gone sink, last line without a line feed",
       {{"chunks", json::array({event("content_block_delta", delta("all")) + "data: " + delta("dropped").dump()})}},
       false,
       {},
       "all",
       "claude-test",
       std::nullopt,
       {}},
      {"no data line",
       {{"chunks", json::array({"event: ping\n: comment\n\n"})}},
       true,
       {},
       "",
       "claude-test",
       std::nullopt,
       {}},
      {"error event",
       {{"chunks", json::array({event("content_block_delta", delta("part")) + event("error", error_event) +
                                event("content_block_delta", delta("never"))})}},
       true,
       "Stream error: overloaded_error: Overloaded",
       "",
       "",
       std::nullopt,
       {"part"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    AiPeer peer(json::array({row.step}));
    const auto provider = make_anthropic_provider(anthropic_config(peer.base()));
    const testing::Streamed out = stream(*provider, row.keep_sink);
    EXPECT_EQ(out.pieces, row.pieces);
    if (row.failure) {
      ASSERT_FALSE(out.result);
      EXPECT_EQ(reason(out.result.error()), *row.failure);
      continue;
    }
    ASSERT_TRUE(out.result) << out.result.error().message();
    EXPECT_EQ(*out.result, (ops::ai::AIResponse{row.text, row.model, "anthropic", row.usage}));
  }
}

}  // namespace
}  // namespace zevrindb::ai
