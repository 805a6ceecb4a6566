#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/ai/reasoning_filter.hpp"

namespace zevrindb::ai {
namespace {

constexpr std::string_view kPlain = "gpt-6-luna";
constexpr std::string_view kReasoning = "DeepSeek-V4";

struct Releases {
  std::vector<std::string> released;  // one per push
  std::string finished;
  std::string total() const {
    std::string all;
    for (const std::string& piece : released) all += piece;
    return all + finished;
  }
};

Releases run(std::string_view model, const std::vector<std::string_view>& chunks) {
  ReasoningFilter filter = ReasoningFilter::for_model(model);
  Releases result;
  for (std::string_view chunk : chunks) result.released.push_back(filter.push(chunk));
  result.finished = filter.finish();
  return result;
}

TEST(ReasoningFilterTest, ReasoningModelsAreKnownByTheirHints) {
  for (std::string_view model : {"deepseek-chat", "DEEPSEEK", "my-r1-distill", "gpt-oss-120b", "Qwen3-32B",
                                 "nvidia/Nemotron-70b", "magistral-small", "R1"}) {
    // Undecided: plain text without tags stays pending until finish.
    const Releases r = run(model, {"plain answer"});
    EXPECT_EQ(r.released[0], "") << model;
    EXPECT_EQ(r.finished, "plain answer") << model;
  }
  for (std::string_view model : {"gpt-6-luna", "claude-haiku-5-5", "gemini-3.8-flash", "r-1", ""}) {
    EXPECT_EQ(run(model, {"plain answer"}).released[0], "plain answer") << model;
  }
}

TEST(ReasoningFilterTest, EdgeCases) {
  struct Case {
    std::string name;
    std::string_view model;
    std::vector<std::string_view> chunks;
    std::vector<std::string> released;
    std::string finished;
  };
  const std::string long_answer(4097, 'a');
  const Case cases[] = {
      {"block then answer, one chunk", kPlain, {"<think>why</think>answer"}, {"answer"}, ""},
      {"tag fragment held back", kPlain, {"ok <thi", "nk>x</think>!"}, {"ok ", "!"}, ""},
      {"reasoning before the orphan close", kReasoning, {"let me think", " more</think>answer"}, {"", "answer"}, ""},
      {"short plain answer of a reasoning model", kReasoning, {"just ", "this"}, {"", ""}, "just this"},
      {"long plain answer of a reasoning model", kReasoning, {long_answer, "b"}, {long_answer, "b"}, ""},
      {"unclosed block after visible text",
       kPlain,
       {"Hello ", "<think>", "never closed"},
       {"Hello ", "", ""},
       "<think>never closed"},
      {"unclosed block after visible text, its tag cut",
       kPlain,
       {"Hi <think", "ing>still ", "open"},
       {"Hi ", "", ""},
       "<thinking>still open"},
      {"unclosed block after a closed one", kPlain, {"a<think>x</think>b", "<reasoning>y"}, {"ab", ""}, "<reasoning>y"},
      {"closed block after visible text",
       kPlain,
       {"Hello ", "<think>", "hidden", "</think> world"},
       {"Hello ", "", "", " world"},
       ""},
      {"unclosed block at the start", kPlain, {"<think>", "all of this", " is dropped"}, {"", "", ""}, ""},
      {"block closed by another pair's tag", kPlain, {"<think>a</thinking>b"}, {""}, ""},
      {"capital tag is text", kPlain, {"<THINK>x</THINK>"}, {"<THINK>x</THINK>"}, ""},
      {"orphan close of a plain model is text", kPlain, {"a</think>b"}, {"a</think>b"}, ""},
      {"orphan close of a reasoning model", kReasoning, {"a</think>b"}, {"b"}, ""},
      {"block, fragment, orphan", kReasoning, {"<reasoning>r</reasoning>fragment</think>answer"}, {"answer"}, ""},
      {"each pair closes its own block",
       kPlain,
       {"<thinking>a</think>b</thinking>c<reasoning>d</reasoning>e"},
       {"c"
        "e"},
       ""},
      {"closing tag cut outside a block is text", kPlain, {"x</thi", "nk>y"}, {"x</thi", "nk>y"}, ""},
      {"closing tag cut inside a block", kPlain, {"<think>a</thi", "nk>b"}, {"", "b"}, ""},
      {"white space before a block is not visible", kPlain, {" \n", "<think>", "gone"}, {" \n", "", ""}, ""},
  };
  for (const Case& c : cases) {
    const Releases r = run(c.model, c.chunks);
    EXPECT_EQ(r.released, c.released) << c.name;
    EXPECT_EQ(r.finished, c.finished) << c.name;
  }
}

TEST(ReasoningFilterTest, FirstOrphanClose) {
  using Found = std::optional<std::pair<std::size_t, std::string_view>>;
  EXPECT_EQ(first_orphan_close("abc"), Found());
  EXPECT_EQ(first_orphan_close("ab</think>c</reasoning>"), Found({2, "</think>"}));
  EXPECT_EQ(first_orphan_close("x</reasoning>y</think>"), Found({1, "</reasoning>"}));
  EXPECT_EQ(first_orphan_close("<think>a</think>"), Found());
  EXPECT_EQ(first_orphan_close("a</thinking><think>b</think>"), Found({1, "</thinking>"}));
}

TEST(ReasoningFilterTest, StripReasoningTrimsTheWholeReply) {
  EXPECT_EQ(strip_reasoning("\n\n<think>plan</think>\n\n  SELECT 1;\n\n", kPlain), "SELECT 1;");
  EXPECT_EQ(strip_reasoning("thinking aloud</think>\nSELECT 2;", kReasoning), "SELECT 2;");
  EXPECT_EQ(strip_reasoning("thinking aloud</think>\nSELECT 2;", kPlain), "thinking aloud</think>\nSELECT 2;");
  EXPECT_EQ(strip_reasoning("\xe3\x80\x80"
                            "answer\xe3\x80\x80",
                            kPlain),
            "answer");
}

// A block opened after visible text is kept whole for finish() until its
// closing tag comes, in whatever pieces; the pieces that cannot begin that
// tag release nothing and must not hide one cut across them.
TEST(ReasoningFilterTest, KeptBlockWaitsForItsClosingTag) {
  struct Case {
    std::string name;
    std::vector<std::string_view> chunks;
    std::vector<std::string> released;
    std::string finished;
  };
  const Case cases[] = {
      {"never closed", {"Hi ", "<think>", "a", "b", "c"}, {"Hi ", "", "", "", ""}, "<think>abc"},
      {"closing tag after its first byte", {"Hi <think>x<", "/think>y"}, {"Hi ", "y"}, ""},
      {"closing tag cut twice", {"Hi <think>x <", "/thi", "nk>", "done"}, {"Hi ", "", "", "done"}, ""},
      {"closing tag cut after its first two bytes", {"Hi <think>a</", "think", ">b"}, {"Hi ", "", "b"}, ""},
      {"a lone < then plain pieces", {"Hi <think>1 < 2", " and 3", " > 2", "</think>ok"}, {"Hi ", "", "", "ok"}, ""},
      {"a lone < then plain pieces, never closed", {"Hi <think>1 <", " 2", " x"}, {"Hi ", "", ""}, "<think>1 < 2 x"},
      {"empty pieces", {"Hi <think>", "", "x", "", "</think>", "", "y"}, {"Hi ", "", "", "", "", "", "y"}, ""},
      {"another pair's closing tag is kept",
       {"Hi <think>", "</thinking>", " more", "</think>!"},
       {"Hi ", "", "", "!"},
       ""},
      {"a second kept block",
       {"A <think>x</think>B ", "<reasoning>", "never", " closed"},
       {"A B ", "", "", ""},
       "<reasoning>never closed"},
      {"a block opened in the piece that closed one",
       {"A <think>x", "y</think>B <thinking>", "z", "</thinking>C"},
       {"A ", "B ", "", "C"},
       ""},
  };
  for (const Case& c : cases) {
    const Releases r = run(kPlain, c.chunks);
    EXPECT_EQ(r.released, c.released) << c.name;
    EXPECT_EQ(r.finished, c.finished) << c.name;
  }
}

// Whatever the chunking, the joined releases are those of the whole reply.
TEST(ReasoningFilterTest, ChunkingNeverChangesTheResult) {
  const std::vector<std::string> replies = {
      "<think>plan the query</think>SELECT * FROM t;",
      "reasoning first</think>The answer.",
      "Visible <thinking>hidden</thinking> visible again <reasoning>gone</reasoning>.",
      "Intro <think>never closed, so it comes back",
      "Visible <reasoning>closed</reasoning> then <thinking>never closed",
      "<think>dropped entirely",
      "a <thi b <think c <thinking d",
      "x<think>a</think>y<think>b</think>z",
      "<THINK>not a tag</THINK> and <think>a</thinking>",
      "caf\xc3\xa9 \xe3\x80\x80<think>\xf0\x9f\x98\x80</think>\xe2\x82\xac",
      "\xe3\x80\x80<think>kept out",
      "",
      "plain text with no tags at all",
      std::string(5000, 'q') + "<think>late block</think>tail",
  };
  std::mt19937 random(20261217);
  for (std::string_view model : {kPlain, kReasoning}) {
    for (const std::string& reply : replies) {
      const std::string whole = run(model, {reply}).total();
      for (std::size_t cut = 0; cut <= reply.size(); ++cut) {
        const std::string_view text(reply);
        ASSERT_EQ(run(model, {text.substr(0, cut), text.substr(cut)}).total(), whole)
            << model << " | " << reply << " | cut " << cut;
      }
      for (int round = 0; round < 20; ++round) {
        std::vector<std::string_view> chunks;
        for (std::size_t pos = 0; pos < reply.size();) {
          const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 12)(random);
          chunks.push_back(std::string_view(reply).substr(pos, size));
          pos += size;
        }
        ASSERT_EQ(run(model, chunks).total(), whole) << model << " | " << reply << " | round " << round;
      }
    }
  }
}

}  // namespace
}  // namespace zevrindb::ai
