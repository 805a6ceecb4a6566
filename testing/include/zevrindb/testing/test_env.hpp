#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::testing {

// Value of an environment variable that scripts/test exports for a test server.
// Fails the calling test with a clear message when it is missing: a test that
// needs a server never passes silently without it.
std::string require_env(const char* name);

// PostgreSQL keyword/value connection string of the test server
// (ZEVRINDB_TEST_PG_HOST, _PORT, _USER, _PASSWORD, _DB).
std::string postgres_conninfo();

// The Python interpreter that runs scripted peers (Debian's, which has the
// packages from scripts/packages.txt): ZEVRINDB_TEST_PYTHON or /usr/bin/python3.
std::string python_interpreter();

// Root of the source tree, for fixtures and peer scripts.
std::filesystem::path source_root();

// A fresh, empty temporary directory removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Polls `condition` until it holds or the generous deadline passes.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::seconds deadline = std::chrono::seconds(30)) {
  return wait_until(condition, deadline);
}

}  // namespace zevrindb::testing
