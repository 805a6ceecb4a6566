#pragma once

#include <string>
#include <vector>

namespace zevrindb::testing {

// Runs `program` with exactly `env` ("NAME=value" entries) as its environment
// and no arguments, waits for it and returns what it wrote to standard output.
// A failure to start or a non-zero exit appends a line saying so, so that a
// comparison with the expected output fails.
std::string run_for_output(const std::string& program, const std::vector<std::string>& env);

}  // namespace zevrindb::testing
