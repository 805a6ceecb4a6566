// Replays the fuzz targets' seed corpus and every input that once failed
// through the same property checks, so a fixed fault stays fixed without a
// clang build.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "checks.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::fuzz {
namespace {

// Binary mode keeps line endings and control bytes as they are stored, so the checks see the exact
// input. A file that cannot be opened reads as an empty string.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An empty return means the property held; other text describes the failure. An unknown target
// returns text as well, so it fails the replay instead of passing unchecked.
std::string check(const std::string& target, const std::string& input) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
  if (target == "split_statements") return check_split(decode_split_input(data, input.size()));
  if (target == "redact_credentials") return check_redaction(input);
  if (target == "safety") {
    // The first byte selects the dialect and the rest is the SQL, so an empty input has nothing to
    // select with.
    if (input.empty()) return {};
    return check_safety(std::string_view(input).substr(1), dialect_rules(data[0]));
  }
  return "no check for target " + target;
}

TEST(FuzzReplayTest, CorpusAndRegressionsKeepTheirProperties) {
  const std::filesystem::path fuzz = zevrindb::testing::source_root() / "fuzz";
  std::size_t replayed = 0;
  for (const char* target : {"split_statements", "redact_credentials", "safety"}) {
    for (const char* folder : {"corpus", "regressions"}) {
      const std::filesystem::path dir = fuzz / folder / target;
      // A target may lack either folder, for instance when it has no regressions yet.
      if (!std::filesystem::is_directory(dir)) continue;
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(check(target, read_bytes(entry.path())), "") << entry.path();
        ++replayed;
      }
    }
  }
  // Skipped folders alone would let the test pass without checking anything.
  EXPECT_GT(replayed, 0u) << "no fuzz inputs under " << fuzz;
}

}  // namespace
}  // namespace zevrindb::fuzz
