/*
 * Runs a small probe program under different loader paths and compares its output, which shows
 * that the client library is found only through the folder holding the stub. A separate process
 * per case gives each probe a fresh loader path.
 */
#include <string>

#include <gtest/gtest.h>

#include "oracle_test_support.hpp"

namespace {

// Runs the probe program with LD_LIBRARY_PATH set to `library_path` (cleared
// when empty) and returns its line.
std::string probe_with(const std::string& library_path) {
  std::string command =
      library_path.empty() ? std::string("env -u LD_LIBRARY_PATH ") : "env LD_LIBRARY_PATH='" + library_path + "' ";
  return zevrindb::driver_oracle::testing::run_command(command + "'" +
                                                       zevrindb::driver_oracle::testing::oic_probe_program() + "'");
}

TEST(OicDetect, FoundOnlyWhereTheLoaderCanSeeTheClient) {
  struct Case {
    std::string library_path;
    std::string expected;
  };
  // The two digits are two calls within one process, so "1 1" also shows that the answer holds.
  const Case cases[] = {
      {"", "0 0\n"},
      {"/nonexistent-folder", "0 0\n"},
      {zevrindb::driver_oracle::testing::oic_stub_dir(), "1 1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(probe_with(c.library_path), c.expected) << c.library_path;
}

}  // namespace
