// Replays the shell-syntax parser's fuzz seeds and every input that once
// failed through the fuzz target's property checks, so a fixed fault stays
// fixed without a clang build.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mql_checks.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::fuzz {
namespace {

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(MqlFuzzReplayTest, CorpusAndRegressionsKeepTheirProperties) {
  const std::filesystem::path fuzz = zevrindb::testing::source_root() / "fuzz";
  std::size_t replayed = 0;
  for (const char* folder : {"corpus", "regressions"}) {
    const std::filesystem::path dir = fuzz / folder / "mql";
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(check_mql(read_bytes(entry.path())), "") << entry.path();
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0u) << "no fuzz inputs under " << fuzz;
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
