#pragma once

// The committed inputs of one fuzz target, for the unit tests that replay
// them without a clang build.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::fuzz {

// Each file of fuzz/corpus/<target> and fuzz/regressions/<target>, with its bytes.
inline std::vector<std::pair<std::filesystem::path, std::string>> replay_inputs(const std::string& target) {
  std::vector<std::pair<std::filesystem::path, std::string>> out;
  const std::filesystem::path fuzz = zevrindb::testing::source_root() / "fuzz";
  for (const char* folder : {"corpus", "regressions"}) {
    const std::filesystem::path dir = fuzz / folder / target;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      out.emplace_back(entry.path(), std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
  }
  return out;
}

}  // namespace zevrindb::fuzz
