#pragma once

#include <string>
#include <vector>

namespace zevrindb::testing {

// Runs `program` with `args` and exactly `env` ("NAME=value" entries) as its
// environment, waits for it and returns what it wrote to standard output.
// A failure to start or a non-zero exit appends a line saying so, so that a
// comparison with the expected output fails.
std::string run_for_output(const std::string& program, const std::vector<std::string>& env,
                           const std::vector<std::string>& args = {});

}  // namespace zevrindb::testing
