// The classifier's and the lexer's answers for the fuzz targets' seed corpus,
// read the way each target reads it, against fuzz/golden/seed_answers.txt:
// the statements' normalized views, the danger labels, the read-only
// answers, the execution pieces and the redaction, byte for byte.
//
// After a deliberate change of behaviour, rewrite the file with
//   ZEVRINDB_UPDATE_GOLDEN=1 build/debug/bin/zevrindb_ops_tests --gtest_filter='GoldenAnswers*'
// and review its diff.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "checks.hpp"
#include "describe_current.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::fuzz {
namespace {

using describing::Detail;

std::string read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One seed read as its target reads it.
std::string answers(const std::string& target, std::string_view data) {
  if (target == "safety") {
    if (data.empty()) return {};
    return current::describe(data.substr(1), current::dialect(static_cast<std::uint8_t>(data[0])), Detail::Summary);
  }
  if (target == "split_statements") {
    const SplitInput input = decode_split_input(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    return current::describe(input.text, input.rules, Detail::Summary, &input.options);
  }
  return current::describe_text(data, Detail::Summary);
}

std::string all_answers(const std::filesystem::path& fuzz) {
  std::string out;
  for (const char* target : {"safety", "split_statements", "redact_credentials"}) {
    std::vector<std::filesystem::path> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(fuzz / "corpus" / target)) {
      if (entry.is_regular_file()) seeds.push_back(entry.path());
    }
    std::sort(seeds.begin(), seeds.end());
    for (const auto& seed : seeds) {
      out += "### " + std::string(target) + "/" + seed.filename().string() + "\n";
      out += answers(target, read_file_bytes(seed));
    }
  }
  return out;
}

TEST(GoldenAnswersTest, SeedCorpusAnswersAreUnchanged) {
  const std::filesystem::path fuzz = zevrindb::testing::source_root() / "fuzz";
  const std::filesystem::path golden = fuzz / "golden" / "seed_answers.txt";
  const std::string actual = all_answers(fuzz);
  if (std::getenv("ZEVRINDB_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(golden.parent_path());
    std::ofstream(golden, std::ios::binary) << actual;
    GTEST_SKIP() << "rewrote " << golden;
  }
  const std::string expected = read_file_bytes(golden);
  ASSERT_FALSE(expected.empty()) << "missing " << golden;
  if (actual == expected) return;
  // Name the first line that differs, with the seed it belongs to.
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  const std::size_t line_start = expected.rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t from = line_start == std::string::npos ? 0 : line_start + 1;
  const std::size_t seed = expected.rfind("### ", from);
  FAIL() << "answers differ from " << golden << " in "
         << (seed == std::string::npos ? std::string("?") : expected.substr(seed, expected.find('\n', seed) - seed))
         << "\nexpected: " << expected.substr(from, expected.find('\n', from) - from)
         << "\nactual:   " << actual.substr(from, actual.find('\n', from) - from);
}

}  // namespace
}  // namespace zevrindb::fuzz
