#pragma once

#include <cstdio>
#include <exception>

namespace zevrindb::testing {

// Runs the body of a benchmark's or test host's main so that an exception
// from it (a missing ZEVRINDB_TEST_* variable, a failed connect) unwinds,
// stopping the threads of the servers it started, and ends the program with
// its message and status 1 rather than in std::terminate.
template <class Body, class... Args>
int guarded_main(Body body, Args... args) noexcept {
  try {
    return body(args...);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stopped by an exception: %s\n", e.what());
  } catch (...) {
    std::fputs("stopped by an exception of unknown type\n", stderr);
  }
  return 1;
}

}  // namespace zevrindb::testing
