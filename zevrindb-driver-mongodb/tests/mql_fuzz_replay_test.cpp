// Replays the shell-syntax parser's fuzz seeds and every input that once
// failed through the fuzz target's property checks, so a fixed fault stays
// fixed without a clang build.

#include <gtest/gtest.h>

#include <string>

#include "mql_checks.hpp"
#include "replay_inputs.hpp"

namespace zevrindb::fuzz {
namespace {

TEST(MqlFuzzReplayTest, CorpusAndRegressionsKeepTheirProperties) {
  const auto inputs = replay_inputs("mql");
  for (const auto& [path, bytes] : inputs) EXPECT_EQ(check_mql(bytes), "") << path;
  EXPECT_FALSE(inputs.empty()) << "no fuzz inputs for mql";
}

TEST(MqlFuzzReplayTest, PlainJsonReadsAsLibbsonReadsIt) {
  // The property the fuzz target checks on every input, shown on texts where it applies.
  for (const char* text : {R"({"a": [1, 2.5, "x", true, null, {"b": -3}], "c": 922337203685477580})",
                           R"({"s": "\u00e9\ud83d\ude00", "n": -2147483649, "d": 1e3})", "{}"}) {
    const auto parsed = driver_mongodb::mql::parse_value(text);
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_EQ(check_against_libbson(text, *parsed.value()->get()), "") << text;
  }
}

}  // namespace
}  // namespace zevrindb::fuzz
