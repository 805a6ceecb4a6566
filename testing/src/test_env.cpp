#include "zevrindb/testing/test_env.hpp"

#include <cstdlib>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

namespace zevrindb::testing {

std::string require_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    ADD_FAILURE() << name << " is not set: run the tests through scripts/test, which starts the test servers";
    throw std::runtime_error(std::string("missing test environment variable ") + name);
  }
  return value;
}

std::string postgres_conninfo() {
  return "host=" + require_env("ZEVRINDB_TEST_PG_HOST") + " port=" + require_env("ZEVRINDB_TEST_PG_PORT") +
         " user=" + require_env("ZEVRINDB_TEST_PG_USER") + " password=" + require_env("ZEVRINDB_TEST_PG_PASSWORD") +
         " dbname=" + require_env("ZEVRINDB_TEST_PG_DB");
}

std::string python_interpreter() {
  const char* value = std::getenv("ZEVRINDB_TEST_PYTHON");
  return value != nullptr && *value != '\0' ? value : "/usr/bin/python3";
}

std::filesystem::path source_root() { return ZEVRINDB_SOURCE_ROOT; }

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() / ("zevrindb-test-" + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace zevrindb::testing
