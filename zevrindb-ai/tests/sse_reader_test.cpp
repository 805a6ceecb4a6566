#include "zevrindb/ai/sse_reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "peers/ai_peer.hpp"
#include "zevrindb/ai/openai_compat.hpp"
#include "zevrindb/core/channel.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::ai {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using zevrindb::testing::run_sync;

std::string event(std::string_view content, std::string_view extra = "") {
  return "data: {\"model\":\"served\",\"choices\":[{\"delta\":{\"content\":" + json(content).dump() + "}}]" +
         std::string(extra) + "}\n\n";
}

struct Read {
  std::vector<std::string> pieces;
  std::string text;
  std::string model;
  std::optional<ops::ai::TokenUsage> usage;
  std::optional<std::string> error;
};

Read read(std::string_view stream, std::string_view model, std::size_t piece_size) {
  OpenAIStreamReader reader(model);
  Read out;
  for (std::size_t at = 0; at < stream.size(); at += piece_size) reader.feed(stream.substr(at, piece_size), out.pieces);
  reader.finish(out.pieces);
  out.text = reader.text();
  out.model = reader.model();
  out.usage = reader.usage();
  out.error = reader.stream_error();
  return out;
}

TEST(OpenAIStreamReader, Table) {
  using Usage = ops::ai::TokenUsage;
  struct Case {
    std::string name;
    std::string model;
    std::string stream;
    std::vector<std::string> pieces;
    std::optional<Usage> usage;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"pieces in order, split characters whole",
       "gpt",
       ": keep-alive\nevent: x\n" + event("caf\xC3\xA9 ") + event("\xF0\x9F\x98\x80"),
       {"caf\xC3\xA9 ", "\xF0\x9F\x98\x80"},
       std::nullopt,
       std::nullopt},
      {"reasoning never reaches the sink",
       "deepseek-r1",
       event("<think>plan") + event(" more</think>") + event("SELECT 1"),
       {"SELECT 1"},
       std::nullopt,
       std::nullopt},
      {"data: without a blank is ignored",
       "gpt",
       "data:{\"choices\":[{\"delta\":{\"content\":\"no\"}}]}\n" + event("yes"),
       {"yes"},
       std::nullopt,
       std::nullopt},
      {"null usage until the last event",
       "gpt",
       event("a", ",\"usage\":null") +
           "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":4,\"completion_tokens\":1,\"total_tokens\":5}}\n",
       {"a"},
       Usage{4, 1, 5},
       std::nullopt},
      {"lines after [DONE] are read; an unended last line is dropped",
       "gpt",
       event("a") + "data: [DONE]\n\n" + event("b") + "data: {\"choices\":[{\"delta\":{\"content\":\"lost\"}}]}",
       {"a", "b"},
       std::nullopt,
       std::nullopt},
      {"an error event fails the reply",
       "gpt",
       event("partial") + "data: {\"error\":{\"message\":\"overloaded\",\"type\":\"server_error\"}}\n" + event("never"),
       {"partial"},
       std::nullopt,
       "overloaded"},
      {"an error without a message is quoted whole",
       "gpt",
       "data: {\"error\":{\"code\":5}}\n",
       {},
       std::nullopt,
       "{\"code\":5}"},
      {"a key given twice counts with its last value",
       "gpt",
       "data: {\"choices\":[{\"delta\":{\"content\":\"first\"}}],\"choices\":[{\"delta\":{}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"x\",\"content\":\"y\"}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\"},\"delta\":{\"content\":7}}]}\n"
       "data: {\"usage\":{\"prompt_tokens\":1},\"usage\":null,\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n"
       "data: {\"error\":null,\"choices\":[{\"delta\":{\"content\":\"c\"}}]}\n"
       "data: {\"error\":null,\"error\":{\"message\":\"late\"}}\n",
       {"y", "b", "c"},
       std::nullopt,
       "late"},
      {"only the first choice's own delta content, of a whole object",
       "gpt",
       "data: {\"choices\":[{\"delta\":{\"x\":{\"content\":\"deep\"}}},{\"delta\":{\"content\":\"2nd\"}}],"
       "\"content\":\"top\"}\n"
       "data: {\"choices\":[[{\"delta\":{\"content\":\"nested\"}}]]}\n"
       "data: {\"choices\":{\"0\":{\"delta\":{\"content\":\"keyed\"}}}}\n"
       "data: {\"choices\":[{\"delta\":[{\"content\":\"listed\"}]}]}\n"
       "data: [{\"choices\":[{\"delta\":{\"content\":\"in a list\"}}]}]\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"unclosed\"}}]\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"trailed\"}}]} x\n"
       "data: {\"error\":{\"message\":\"unclosed\"}\n" +
           event("kept"),
       {"kept"},
       std::nullopt,
       std::nullopt},
      {"invalid bytes become U+FFFD",
       "gpt",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\xFF\"}}]}\n",
       {"a\xEF\xBF\xBD"},
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read whole = read(c.stream, c.model, c.stream.size());
    EXPECT_EQ(whole.pieces, c.pieces);
    EXPECT_EQ(whole.usage, c.usage);
    EXPECT_EQ(whole.error, c.error);
    std::string joined;
    for (const auto& piece : c.pieces) joined += piece;
    EXPECT_EQ(whole.text, joined);
    const Read bytewise = read(c.stream, c.model, 1);
    EXPECT_EQ(bytewise.pieces, whole.pieces);
    EXPECT_EQ(bytewise.text, whole.text);
    EXPECT_EQ(bytewise.usage, whole.usage);
    EXPECT_EQ(bytewise.error, whole.error);
  }
  EXPECT_EQ(read(event("x"), "gpt", 3).model, "served");
  EXPECT_EQ(read("data: {\"model\":\"m1\"}\ndata: {\"model\":\"m2\",\"model\":5}\n", "gpt", 3).model, "m1");
}

// Lines of `stream` fed as two pieces cut at `cut`.
std::vector<std::string> split_lines(std::string_view stream, std::size_t cut) {
  SseLineSplitter splitter;
  std::vector<std::string> lines;
  for (const std::string_view piece : {stream.substr(0, cut), stream.substr(cut)}) {
    splitter.feed(piece, [&](std::string_view line) {
      lines.emplace_back(line);
      return true;
    });
  }
  return lines;
}

TEST(SseLineSplitter, SameLinesWhereverThePiecesAreCut) {
  const std::string bad = "\xEF\xBF\xBD";
  struct Case {
    std::string name;
    std::string stream;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"line endings, blanks trimmed", "data: a\r\n\n  b \t\nunended", {"data: a", "", "b"}},
      {"multi-byte characters",
       "caf\xC3\xA9\n\xF0\x9F\x98\x80 \xE2\x82\xAC\n",
       {"caf\xC3\xA9", "\xF0\x9F\x98\x80 \xE2\x82\xAC"}},
      {"a character cut by the line feed", "\xE2\x82\nx\n", {bad + bad, "x"}},
      {"a lone byte and a lead byte at the end",
       "\xFF"
       "a\n\xC3\n",
       {bad + "a", bad}},
      {"surrogates and overlong forms", "\xED\xA0\x80|\xC0\xAF\n", {bad + bad + bad + "|" + bad + bad}},
      {"long ASCII runs",
       std::string(40, 'x') + "\n" + std::string(17, 'y') + "\xC3\xA9" + std::string(9, 'z') + "\n",
       {std::string(40, 'x'), std::string(17, 'y') + "\xC3\xA9" + std::string(9, 'z')}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_lines(c.stream, c.stream.size()), c.lines) << c.name;
    for (std::size_t cut = 0; cut < c.stream.size(); ++cut) {
      EXPECT_EQ(split_lines(c.stream, cut), c.lines) << c.name << " | cut " << cut;
    }
  }
  // A callback that answers false drops what is left, later lines included.
  SseLineSplitter splitter;
  std::vector<std::string> lines;
  const auto first_only = [&](std::string_view line) {
    lines.emplace_back(line);
    return false;
  };
  splitter.feed("one\ntwo\nthr", first_only);
  splitter.feed("ee\nfour\n", first_only);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "ee"}));
}

// Streams through the real HTTP client: chunked, delayed, cut, and with the
// reader of the sink gone.
struct Streamed {
  ops::ai::AIResult<ops::ai::AIResponse> result;
  std::vector<std::string> received;
};

Streamed stream_from(testing::AiPeer& peer, bool keep_receiver = true) {
  OpenAICompatibleClient client("OpenAI", 5);
  CompletionRequest request;
  request.url = peer.base() + "/chat/completions";
  request.model = "gpt";
  auto [sender, receiver] = core::make_channel<std::string>(64);
  std::optional<core::ChannelReceiver<std::string>> kept;
  if (keep_receiver)
    kept.emplace(std::move(receiver));
  else {
    auto dropped = std::move(receiver);
  }
  auto result = run_sync(stream_chat_completion(client, request, build_messages("", {}), sender));
  Streamed out{std::move(result), {}};
  {
    auto done = std::move(sender);
  }
  if (kept) {
    run_sync([&]() -> asio::awaitable<void> {
      while (auto piece = co_await kept->receive()) out.received.push_back(std::move(*piece));
    }());
  }
  return out;
}

TEST(OpenAIStreamReader, OverTheWire) {
  const std::string body = event("Hel") + event("lo") + "data: [DONE]\n\n";
  {
    // 7-byte chunks with pauses between them.
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < body.size(); at += 7) chunks.push_back(body.substr(at, 7));
    testing::AiPeer peer(
        json::array({{{"chunks", chunks},
                      {"chunk_delay_ms", 5},
                      {"headers", json::array({json::array({"content-type", "text/event-stream"})})}}}));
    const auto streamed = stream_from(peer);
    ASSERT_TRUE(streamed.result) << streamed.result.error().message();
    EXPECT_EQ(streamed.result->content, "Hello");
    EXPECT_EQ(streamed.received, (std::vector<std::string>{"Hel", "lo"}));
  }
  {
    // Broken off in the middle of a character of the second event.
    const std::string cut = event("one") + event("\xC3\xA9t\xC3\xA9");
    const std::size_t at = cut.find("\xC3\xA9") + 1;
    std::string hex;
    for (const unsigned char c : cut.substr(0, at)) hex += fmt::format("{:02x}", c);
    testing::AiPeer peer(json::array({{{"chunks_hex", json::array({hex})}, {"cut", true}}}));
    const auto streamed = stream_from(peer);
    ASSERT_FALSE(streamed.result);
    const auto* error = streamed.result.error().get_if<core::errors::AIServiceError>();
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->reason.starts_with("Stream error: ")) << error->reason;
    EXPECT_EQ(error->action, "Try again");
    EXPECT_EQ(streamed.received, (std::vector<std::string>{"one"}));
  }
  {
    testing::AiPeer peer(json::array({{{"chunks", json::array({body})}}}));
    const auto streamed = stream_from(peer, false);
    ASSERT_TRUE(streamed.result);
    EXPECT_EQ(streamed.result->content, "Hello");
  }
}

}  // namespace
}  // namespace zevrindb::ai
