#pragma once

// What the MySQL driver's integration tests share: the test server's address,
// a database of their own per test, and a plain client connection (MariaDB
// Connector/C used directly) to set up and inspect the server outside the
// driver.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/traits/driver.hpp"

typedef struct st_mysql MYSQL;

namespace zevrindb::driver_mysql::testing {

// The test server as a connection record, with `database` (the test
// server's own database when empty).
core::ConnectionInfo server_info(std::string_view database = {});

// A plain connection as the test server's user.
class Admin {
 public:
  explicit Admin(std::string_view database = {});
  ~Admin();
  Admin(const Admin&) = delete;
  Admin& operator=(const Admin&) = delete;

  // Runs statements; fails the test on an error.
  void exec(std::string_view sql);
  // The first column of the first row, or none for NULL or no row.
  std::optional<std::string> scalar(std::string_view sql);
  // Every row, each value as text ("NULL" for NULL).
  std::vector<std::vector<std::string>> rows(std::string_view sql);

 private:
  MYSQL* handle_;
};

// A database for one test, dropped when the test ends.
class TestDatabase {
 public:
  TestDatabase();
  ~TestDatabase();
  const std::string& name() const { return name_; }
  Admin& admin() { return *admin_; }

 private:
  std::string name_;
  std::unique_ptr<Admin> admin_;
};

// Builds a driver, failing the test with the error's text when it cannot.
std::unique_ptr<core::DatabaseDriver> connect(const core::ConnectionInfo& info, bool read_only = false);

// The cells of a rows result as text, for compact expectations ("NULL" for null).
std::vector<std::vector<std::string>> cells_as_text(const core::ExecutionResult& result);
std::string cell_text(const core::CellValue& cell);

// A scripted peer's program in this suite's peers folder ("cut_relay.py").
std::string peer_script(std::string_view name);

}  // namespace zevrindb::driver_mysql::testing
