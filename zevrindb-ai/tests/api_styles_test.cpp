/*
 * Pins the JSON bodies for two API styles, how replies become text and token usage, and which
 * error replies mean that the Responses API is needed. Bodies are compared as dumped text, so key
 * order counts as well as content. The last test covers the ranking that keeps an order of styles
 * for each model id, starting from the caller's fallback list.
 */
#include "zevrindb/ai/api_styles.hpp"

#include <gtest/gtest.h>

#include "zevrindb/ai/api_ranking.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::ai {
namespace {

using Json = nlohmann::ordered_json;

TEST(ApiStyles, Bodies) {
  // System messages leave the list and are joined with a blank line between them. One whose
  // content is not a string, here 7, is dropped altogether. The role is matched by exact case, so
  // "System" stays among the messages.
  const Json messages = Json::parse(
      R"([{"role":"system","content":"one"},{"role":"user","content":"q"},{"role":"system","content":"two"},)"
      R"({"role":"system","content":7},{"role":"System","content":"kept"}])");
  EXPECT_EQ(messages_body("claude", messages).dump(),
            R"({"model":"claude","max_tokens":4096,"messages":[{"role":"user","content":"q"},)"
            R"({"role":"System","content":"kept"}],"system":"one\n\ntwo"})");
  // With no system message the key is absent, not an empty string.
  EXPECT_EQ(messages_body("claude", Json::parse(R"([{"role":"user","content":"q"}])")).dump(),
            R"({"model":"claude","max_tokens":4096,"messages":[{"role":"user","content":"q"}]})");
  EXPECT_EQ(responses_body("gpt-5", Json::parse(R"([{"role":"system","content":"s"}])")).dump(),
            R"({"model":"gpt-5","input":[{"role":"system","content":"s"}]})");
}

TEST(ApiStyles, ParserTable) {
  using Usage = ops::ai::TokenUsage;
  struct Case {
    bool messages;  // else responses
    std::string reply;
    // Unset means that parsing must fail. An empty string is a valid text, as the row with an
    // empty output_text shows.
    std::optional<std::string> text;
    // The replies carry no total, so it is the sum, 2 + 3 = 5, and it stays unset when one count
    // is missing.
    std::optional<Usage> usage;
  };
  const std::vector<Case> cases = {
      {true, R"({"content":[{"type":"text","text":"a"},{"type":"tool_use","id":"t"},{"type":"text","text":"b"}]})",
       "ab", std::nullopt},
      {true, R"({"content":[]})", std::nullopt, std::nullopt},
      {true, R"({"content":[{"type":"text","text":"x"}],"usage":{"input_tokens":2,"output_tokens":3}})", "x",
       Usage{2, 3, 5}},
      {false, R"({"output_text":"direct","output":[{"type":"message","content":[{"text":"no"}]}]})", "direct",
       std::nullopt},
      {false, R"({"output_text":""})", "", std::nullopt},
      {false,
       R"({"output":[{"type":"reasoning"},{"type":"message","content":[{"type":"output_text","text":"a"},{"text":"b"}]}]})",
       "ab", std::nullopt},
      {false, R"({"output":[{"type":"message"}]})", std::nullopt, std::nullopt},
      {false, R"({"output_text":"t","usage":{"input_tokens":10,"output_tokens":5}})", "t", Usage{10, 5, 15}},
      {false, R"({"output_text":"t","usage":{"input_tokens":10}})", "t", Usage{10, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const Json reply = Json::parse(c.reply);
    const auto parsed = c.messages ? parse_messages(reply, "Azure OpenAI") : parse_responses(reply, "Azure OpenAI");
    if (!c.text) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().get_if<core::errors::AIServiceError>()->reason, "Azure OpenAI response missing content");
      continue;
    }
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->text, *c.text);
    EXPECT_EQ(parsed->usage, c.usage);
  }
}

TEST(ApiStyles, WrongStyleTest) {
  EXPECT_TRUE(needs_responses_api(400, R"({"error":"Use the RESPONSES API"})"));
  EXPECT_TRUE(needs_responses_api(404, "only /chat/completions here"));
  EXPECT_TRUE(needs_responses_api(422, "ChatCompletion only"));
  // Same text as the 404 above, but this status does not count.
  EXPECT_FALSE(needs_responses_api(401, "only /chat/completions here"));
  EXPECT_FALSE(needs_responses_api(400, ""));
}

TEST(ApiRanking, PromotionOrdersAndLogsOnlyOnChange) {
  ApiRanking<ApiStyle> ranking;
  const std::vector<ApiStyle> fallback = {ApiStyle::ChatCompletions, ApiStyle::Responses};
  EXPECT_EQ(ranking.order("gpt-5", fallback), fallback);
  core::logging::LogCapture capture;
  // Moves Responses to the front and logs the change. The second call finds it there already, so
  // the capture holds one event.
  ranking.promote("gpt-5", fallback, ApiStyle::Responses);
  EXPECT_EQ(ranking.order("gpt-5", fallback), (std::vector<ApiStyle>{ApiStyle::Responses, ApiStyle::ChatCompletions}));
  ranking.promote("gpt-5", fallback, ApiStyle::Responses);
  const auto lines = capture.events("zevrindb_ai::api_ranking");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("rank_1"), "Responses");
  EXPECT_EQ(lines[0].field("previous_rank_1"), "ChatCompletions");
  EXPECT_EQ(ranking.order("GPT-5", fallback), fallback);  // model ids compare exactly
  // Messages is not in the fallback list, so it is put in front and the order grows to three.
  ranking.promote("claude", fallback, ApiStyle::Messages);
  EXPECT_EQ(ranking.order("claude", fallback),
            (std::vector<ApiStyle>{ApiStyle::Messages, ApiStyle::ChatCompletions, ApiStyle::Responses}));
}

}  // namespace
}  // namespace zevrindb::ai
