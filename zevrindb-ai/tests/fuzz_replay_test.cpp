// Replays the AI fuzz targets' seed corpus and every input that once failed
// through the same property checks, so a fixed fault stays fixed without a
// clang build.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ai_checks.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::fuzz {
namespace {

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string check(const std::string& target, const std::string& input) {
  if (target == "reasoning_filter") return check_reasoning_filter(input);
  if (target == "url_reader") return check_url_reader(input);
  return "no check for target " + target;
}

TEST(AIFuzzReplayTest, CorpusAndRegressionsKeepTheirProperties) {
  const std::filesystem::path fuzz = zevrindb::testing::source_root() / "fuzz";
  std::size_t replayed = 0;
  for (const char* target : {"reasoning_filter", "url_reader"}) {
    for (const char* folder : {"corpus", "regressions"}) {
      const std::filesystem::path dir = fuzz / folder / target;
      if (!std::filesystem::is_directory(dir)) continue;
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
        EXPECT_EQ(check(target, read_bytes(entry.path())), "") << entry.path();
        ++replayed;
      }
    }
  }
  EXPECT_GT(replayed, 0u) << "no fuzz inputs under " << fuzz;
}

}  // namespace
}  // namespace zevrindb::fuzz
