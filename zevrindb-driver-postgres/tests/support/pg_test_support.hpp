#pragma once

// What the integration tests share: the scripts/test server, a libpq
// connection of the test's own for set-up and inspection, login roles made
// per test, PostgreSQL instances started in temporary directories (a
// streaming standby, a TLS server), a test CA, and a port that never answers.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/driver_postgres/driver.hpp"
#include "zevrindb/testing/test_env.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::driver_postgres::test {

struct ServerAddress {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::string database;
};

// The scripts/test server (ZEVRINDB_TEST_PG_*).
ServerAddress test_server();

// A connection record for an address, without TLS unless asked.
core::ConnectionInfo connection_to(const ServerAddress& server, core::SslMode ssl = core::SslMode::disable);

// A driver over the connection; a failure fails the test and gives none.
std::unique_ptr<PostgresDriver> build_driver(const core::ConnectionInfo& info, bool read_only = false);
// A driver over the scripts/test server.
std::unique_ptr<PostgresDriver> build_driver();

// Test suites that share one driver over the scripts/test server (server
// messages in English).
class DriverSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  static inline std::unique_ptr<PostgresDriver> driver_;
};

// The value a one-cell query answers through the driver.
core::CellValue one_cell(const core::DatabaseDriver& driver, std::string_view sql);

// A JSON value from text that must parse.
core::json::JsonValue json(std::string_view text);

// The advanced options of a PostgreSQL connection.
core::AdvancedOptions pg_options(std::optional<core::TargetSessionAttrs> attrs = std::nullopt,
                                 std::optional<std::uint32_t> connect_timeout_secs = std::nullopt);

// A libpq connection of the test's own. Failures fail the test.
class Admin {
 public:
  explicit Admin(const ServerAddress& server = test_server());
  ~Admin();
  Admin(const Admin&) = delete;
  Admin& operator=(const Admin&) = delete;

  void exec(std::string_view sql);
  // The first column of every row (NULL as none).
  std::vector<std::optional<std::string>> column(std::string_view sql);
  std::string scalar(std::string_view sql);

 private:
  PGconn* conn_;
};

// A login role made for one test, dropped at the end with its sessions.
class TestRole {
 public:
  TestRole();
  ~TestRole();
  TestRole(const TestRole&) = delete;
  TestRole& operator=(const TestRole&) = delete;

  const std::string& name() const { return name_; }
  ServerAddress address() const;
  core::ConnectionInfo info() const { return connection_to(address()); }
  // Its sessions on the server now.
  int backends() const;
  // Backend ids of its sessions that are idle.
  std::vector<std::string> idle_backends() const;

 private:
  std::string name_;
  std::string password_;
};

// Gives the role a schema of its own, first on its search path, holding an
// empty table "items" (id int) that it owns.
void give_own_schema(Admin& admin, const TestRole& role);

// What a Redshift cluster's catalogue has beside PostgreSQL's, installed by a
// superuser where Redshift keeps it (pg_catalog): svv_columns (is_nullable in
// lower case, byte strings named varbyte), from_hex(text) and the
// pg_internal schema.
void install_redshift_catalogue(Admin& superuser);

// A double quote, the name with each double quote doubled, a double quote:
// the test's own quoting, for the SQL it sends itself.
std::string ident(std::string_view name);

// The folder of the scripted peers (the link-cutting relay).
std::string peers_dir();

// A schema whose name holds a double quote, capitals, a space, a comma and a
// backslash (and a random part), dropped with everything in it at the end.
class ScratchSchema {
 public:
  explicit ScratchSchema(Admin& admin, std::string_view stem = "Zt \"Sch\", \\x");
  ~ScratchSchema();
  ScratchSchema(const ScratchSchema&) = delete;
  ScratchSchema& operator=(const ScratchSchema&) = delete;

  const std::string& name() const { return name_; }
  std::string quoted() const { return ident(name_); }
  // The quoted schema, a point and the quoted name.
  std::string qualify(std::string_view object) const { return quoted() + "." + ident(object); }

 private:
  Admin& admin_;
  std::string name_;
};

// Polls `pred` until it holds or the time is up; the last answer.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return zevrindb::testing::wait_until([&] { return static_cast<bool>(pred()); }, limit);
}

std::uint16_t free_port();

// Runs a shell command; fails the test (with its output) unless it succeeds.
void run(const std::string& command);

// A server of the test's own in a temporary directory, run as the postgres
// user when the tests run as root. Stopped and removed at the end.
class PgInstance {
 public:
  struct Tls {
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
  };

  // A new cluster whose superuser has the test server's name and password.
  static std::unique_ptr<PgInstance> fresh(const std::optional<Tls>& tls = std::nullopt);
  // A hot standby streaming from `primary` (pg_basebackup -R).
  static std::unique_ptr<PgInstance> standby_of(const ServerAddress& primary);

  ~PgInstance();
  ServerAddress address() const;
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  PgInstance() = default;
  void start(const std::string& extra_options);

  testing::TempDir dir_;
  std::uint16_t port_ = 0;
  bool running_ = false;
};

// A CA made for the test and a certificate it signed for `server_name`.
struct TestCa {
  TestCa(const std::filesystem::path& dir, std::string_view server_name);
  std::filesystem::path ca_cert;
  PgInstance::Tls server;
};

// A loopback address and port that accepts connections and never answers.
class SilentListener {
 public:
  explicit SilentListener(const char* address = "127.0.0.1", std::uint16_t port = 0);
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::uint16_t port() const { return port_; }
  // Whether any connection has come in.
  bool reached() const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace zevrindb::driver_postgres::test
