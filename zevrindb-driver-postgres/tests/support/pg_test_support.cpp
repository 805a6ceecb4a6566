/*
 * Creates, inspects and removes the PostgreSQL roles, schemas, servers and sockets that the
 * driver's tests run against. SQL set-up goes through Admin, a libpq connection separate from the
 * driver being tested; server and certificate set-up goes through run(), which calls the
 * command-line tools. Both record a test failure and then throw, so set-up stops at the first
 * broken step. TestRole, ScratchSchema and PgInstance undo their work in destructors that catch
 * the throw, so a failed clean-up still marks the test but cannot escape. A ScratchSchema borrows
 * its Admin, which must outlive it.
 */
#include "pg_test_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::driver_postgres::test {

namespace {

// The tools for new clusters and for standbys come from this one directory. A standby is a
// physical copy, so its primary must have the same major version as these tools.
constexpr std::string_view kBin = "/usr/lib/postgresql/15/bin";

// The values go in unquoted, so none may be empty or hold a space, a quote or a backslash. With
// sslmode=disable the server must accept plain connections even when it also offers TLS.
std::string conninfo_of(const ServerAddress& server) {
  return fmt::format("host={} port={} user={} password={} dbname={} sslmode=disable connect_timeout=10", server.host,
                     server.port, server.user, server.password, server.database);
}

// Eight lower-case hex digits, padded with zeros: 0x2a gives "0000002a". Names built from it, such
// as zt_0000002a, need no quoting in SQL.
std::string random_suffix() {
  std::random_device rd;
  return fmt::format("{:08x}", rd());
}

bool running_as_root() { return ::geteuid() == 0; }

// The prefix that runs a command as the postgres user when we are root.
std::string as_postgres() { return running_as_root() ? "runuser -u postgres -- " : ""; }

// initdb and pg_ctl refuse to run as root, so a root test run hands its files to the user that
// as_postgres() switches to. Otherwise the current user owns the files and runs the server, and
// nothing is done.
void give_to_postgres(const std::filesystem::path& path) {
  if (running_as_root()) run(fmt::format("chown -R postgres:postgres '{}'", path.string()));
}

}  // namespace

ServerAddress test_server() {
  return ServerAddress{testing::require_env("ZEVRINDB_TEST_PG_HOST"),
                       static_cast<std::uint16_t>(std::stoi(testing::require_env("ZEVRINDB_TEST_PG_PORT"))),
                       testing::require_env("ZEVRINDB_TEST_PG_USER"), testing::require_env("ZEVRINDB_TEST_PG_PASSWORD"),
                       testing::require_env("ZEVRINDB_TEST_PG_DB")};
}

// Fields not set here keep their ConnectionInfo defaults.
core::ConnectionInfo connection_to(const ServerAddress& server, core::SslMode ssl) {
  core::ConnectionInfo info;
  info.host = server.host;
  info.port = server.port;
  info.username = server.user;
  info.password = core::SecretString(server.password);
  info.database = server.database;
  info.ssl_mode = ssl;
  info.database_type = core::DatabaseType::Postgres;
  return info;
}

std::unique_ptr<PostgresDriver> build_driver(const core::ConnectionInfo& info, bool read_only) {
  auto made = PostgresDriverFactory::build(info, read_only);
  if (!made) {
    // ADD_FAILURE and not ASSERT: gtest's fatal assertions return void, so they cannot be used in
    // a function that returns a value. Callers have to check for null.
    ADD_FAILURE() << "driver build failed: " << made.error().message();
    return nullptr;
  }
  return std::move(*made);
}

std::unique_ptr<PostgresDriver> build_driver() { return build_driver(connection_to(test_server())); }

void DriverSuite::SetUpTestSuite() {
  ::setenv("LC_MESSAGES", "C", 1);
  driver_ = build_driver();
  ASSERT_TRUE(driver_);
}

// driver_ is one static of the base class, shared by every suite derived from it. Without the
// reset it would stay alive until the next suite replaced it or the process ended.
void DriverSuite::TearDownTestSuite() { driver_.reset(); }

// Expects exactly one row and reads its first column. A failed statement or an empty result gives
// a default CellValue after recording the failure, so the caller's own comparison still runs. The
// statement must produce a query result, as std::get throws for the other alternatives.
core::CellValue one_cell(const core::DatabaseDriver& driver, std::string_view sql) {
  auto result = driver.execute(sql);
  EXPECT_TRUE(result) << (result ? "" : result.error().message());
  if (!result) return {};
  const auto& rows = std::get<core::QueryResult>(result->value).rows;
  EXPECT_EQ(rows.size(), 1u);
  return rows.empty() ? core::CellValue() : rows.front().front();
}

core::json::JsonValue json(std::string_view text) {
  auto value = core::json::parse(text);
  if (!value) {
    ADD_FAILURE() << "not JSON: " << text;
    return {};
  }
  return std::move(*value);
}

core::AdvancedOptions pg_options(std::optional<core::TargetSessionAttrs> attrs,
                                 std::optional<std::uint32_t> connect_timeout_secs) {
  core::PostgresAdvancedOptions options;
  options.target_session_attrs = attrs;
  options.connect_timeout_secs = connect_timeout_secs;
  return core::AdvancedOptions(options);
}

// PQconnectdb blocks until the connection is made or fails. Because failure throws, an Admin that
// exists began with an open connection.
Admin::Admin(const ServerAddress& server) : conn_(PQconnectdb(conninfo_of(server).c_str())) {
  if (PQstatus(conn_) != CONNECTION_OK) {
    ADD_FAILURE() << "admin connection failed: " << PQerrorMessage(conn_);
    throw std::runtime_error("admin connection failed");
  }
}

Admin::~Admin() { PQfinish(conn_); }

// Discarding the column is enough: a statement without rows has a tuple count of 0, so column()
// returns an empty vector for it.
void Admin::exec(std::string_view sql) { column(sql); }

// The text may hold several statements separated by semicolons. PQexec runs them as one implicit
// transaction unless they control transactions themselves, and returns only the last result, or
// the error that stopped them. An empty string is reported as PGRES_EMPTY_QUERY and therefore
// fails too.
std::vector<std::optional<std::string>> Admin::column(std::string_view sql) {
  PGresult* result = PQexec(conn_, std::string(sql).c_str());
  const auto status = PQresultStatus(result);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    // Copied before PQclear, which frees the message along with the result.
    const std::string message = PQresultErrorMessage(result);
    PQclear(result);
    ADD_FAILURE() << sql << ": " << message;
    throw std::runtime_error("admin statement failed");
  }
  std::vector<std::optional<std::string>> values;
  for (int row = 0; row < PQntuples(result); ++row) {
    // PQgetvalue gives an empty string for NULL, so only this check tells the two apart.
    if (PQgetisnull(result, row, 0)) {
      values.emplace_back();
    } else {
      values.emplace_back(PQgetvalue(result, row, 0));
    }
  }
  PQclear(result);
  return values;
}

// Takes the first row and ignores further ones. No row and a NULL both count as failure.
std::string Admin::scalar(std::string_view sql) {
  const auto values = column(sql);
  if (values.empty() || !values.front()) {
    ADD_FAILURE() << sql << ": no value";
    throw std::runtime_error("admin scalar missing");
  }
  return *values.front();
}

// The role is created through a short-lived Admin on the test server, whose user must be allowed
// to create roles.
TestRole::TestRole() : name_("zt_" + random_suffix()), password_("pw-" + random_suffix()) {
  Admin().exec(fmt::format("CREATE ROLE {} LOGIN PASSWORD '{}'", name_, password_));
}

// pg_terminate_backend only sends a signal, so the loop waits for the sessions to go: up to 100
// sleeps of 20 ms, 2 seconds plus the time of the queries. A session still alive could hold locks
// that DROP OWNED would wait for. DROP OWNED comes first because a role that owns objects cannot
// be dropped; it covers the current database only.
TestRole::~TestRole() {
  try {
    Admin admin;
    admin.exec(fmt::format("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '{}'", name_));
    for (int i = 0; i < 100 && backends() > 0; ++i) ::usleep(20'000);
    admin.exec(fmt::format("DROP OWNED BY {}; DROP ROLE {}", name_, name_));
  } catch (...) {
    // A destructor must not throw: what is left behind is only named.
    std::fprintf(stderr, "could not drop the test role %s\n", name_.c_str());
  }
}

ServerAddress TestRole::address() const {
  ServerAddress server = test_server();
  server.user = name_;
  server.password = password_;
  return server;
}

// Admin connects as the test server's user, so it does not count itself. count(*) gives one
// non-NULL row even for no sessions, so scalar() has a value to return.
int TestRole::backends() const {
  return std::stoi(Admin().scalar(fmt::format("SELECT count(*) FROM pg_stat_activity WHERE usename = '{}'", name_)));
}

// The state 'idle' leaves out sessions that are idle inside a transaction. Ordering by pid lets
// two snapshots be compared directly.
std::vector<std::string> TestRole::idle_backends() const {
  std::vector<std::string> pids;
  for (const auto& pid : Admin().column(fmt::format(
           "SELECT pid FROM pg_stat_activity WHERE usename = '{}' AND state = 'idle' ORDER BY pid", name_))) {
    pids.push_back(pid.value_or(""));
  }
  return pids;
}

// The admin creates the table, hence the explicit change of owner. The search path applies to
// sessions the role opens afterwards, not to those already open. As the role owns both schema and
// table, the DROP OWNED in ~TestRole removes them when they are in the test server's database.
void give_own_schema(Admin& admin, const TestRole& role) {
  admin.exec(
      fmt::format("CREATE SCHEMA {0} AUTHORIZATION {0}; ALTER ROLE {0} SET search_path = {0}; "
                  "CREATE TABLE {0}.items (id int); ALTER TABLE {0}.items OWNER TO {0}",
                  role.name()));
}

// allow_system_table_mods is needed for objects in pg_catalog and also for pg_internal, since the
// pg_ prefix is reserved for system schemas. The statements go as one string and so one
// transaction: a failure part way leaves nothing behind. Nothing is created conditionally, so a
// second call on the same database fails.
void install_redshift_catalogue(Admin& superuser) {
  superuser.exec(
      "SET allow_system_table_mods = on; "
      "CREATE VIEW pg_catalog.svv_columns AS SELECT table_schema::text AS table_schema, table_name::text AS "
      "table_name, column_name::text AS column_name, ordinal_position::int AS ordinal_position, "
      "column_default::text AS column_default, lower(is_nullable::text) AS is_nullable, CASE WHEN data_type = "
      "'bytea' THEN 'varbyte' ELSE data_type::text END AS data_type, character_maximum_length::int AS "
      "character_maximum_length, numeric_precision::int AS numeric_precision, numeric_scale::int AS numeric_scale "
      "FROM information_schema.columns; "
      "GRANT SELECT ON pg_catalog.svv_columns TO PUBLIC; CREATE SCHEMA pg_internal; "
      "CREATE FUNCTION pg_catalog.from_hex(text) RETURNS bytea LANGUAGE sql IMMUTABLE AS "
      "$$ SELECT decode($1, 'hex') $$; RESET allow_system_table_mods");
}

// For example, a"b\c becomes "a""b\c": a backslash has no special meaning inside a quoted
// identifier.
std::string ident(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The suffix adds nine bytes to the stem. The whole name should stay within PostgreSQL's usual 63
// bytes, because the server cuts longer identifiers and name() would no longer match the schema.
ScratchSchema::ScratchSchema(Admin& admin, std::string_view stem)
    : admin_(admin), name_(fmt::format("{} {}", stem, random_suffix())) {
  admin_.exec("CREATE SCHEMA " + quoted());
}

ScratchSchema::~ScratchSchema() {
  try {
    // IF EXISTS allows a test to drop the schema itself. The raised message level silences the
    // notices of CASCADE and stays in force on the borrowed connection.
    admin_.exec("SET client_min_messages = warning; DROP SCHEMA IF EXISTS " + quoted() + " CASCADE");
  } catch (...) {
    std::fprintf(stderr, "could not drop the scratch schema %s\n", quoted().c_str());
  }
}

// Binding port 0 makes the kernel choose a port, which getsockname then reads back. The port is
// not reserved once the socket closes: another process may take it first, which is why
// PgInstance::start asks again on each attempt.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  if (fd >= 0) ::close(fd);
  if (!bound) throw std::runtime_error("free_port: no loopback port could be bound");
  return ntohs(addr.sin_port);
}

// The command goes through the shell, so callers quote paths themselves. Output is read to its end
// before pclose, otherwise a command could block on a full pipe. A popen failure counts as status
// -1, and a signal or non-zero exit also fails.
void run(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  std::string output;
  std::array<char, 512> chunk{};
  while (pipe != nullptr && std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) output += chunk.data();
  const int status = pipe != nullptr ? ::pclose(pipe) : -1;
  if (status != 0) {
    ADD_FAILURE() << command << " failed:\n" << output;
    throw std::runtime_error("command failed: " + command);
  }
}

std::unique_ptr<PgInstance> PgInstance::fresh(const std::optional<Tls>& tls) {
  // make_unique cannot reach the private constructor. If a later step throws, this pointer
  // destroys the instance, and the destructor skips the stop because running_ is still false.
  std::unique_ptr<PgInstance> instance(new PgInstance);
  const auto& dir = instance->dir();
  const ServerAddress server = test_server();
  // The temporary stream closes at the end of this statement, so the password is written before
  // initdb reads it. The change of owner has to follow, or it would miss this file.
  std::ofstream(dir / "pwfile") << server.password << '\n';
  give_to_postgres(dir);
  run(
      fmt::format("{}{}/initdb -D '{}/data' -U {} --pwfile='{}/pwfile' --auth-local=trust --auth-host=scram-sha-256 "
                  "-E UTF8 --locale=C.UTF-8 -N",
                  as_postgres(), kBin, dir.string(), server.user, dir.string()));
  std::string options;
  if (tls) {
    give_to_postgres(tls->cert_file);
    give_to_postgres(tls->key_file);
    // These paths end up unquoted inside the -o string of pg_ctl, so they must not contain spaces
    // or quotes.
    options = fmt::format("-c ssl=on -c ssl_cert_file={} -c ssl_key_file={}", tls->cert_file.string(),
                          tls->key_file.string());
  }
  instance->start(options);
  return instance;
}

std::unique_ptr<PgInstance> PgInstance::standby_of(const ServerAddress& primary) {
  std::unique_ptr<PgInstance> instance(new PgInstance);
  const auto& dir = instance->dir();
  give_to_postgres(dir);
  // env is there because runuser expects a program after "--", not a variable assignment. -X
  // stream fetches the WAL written during the copy, and -c fast asks for an immediate checkpoint
  // instead of a slow, spread one.
  run(fmt::format("{}env PGPASSWORD='{}' {}/pg_basebackup -h {} -p {} -U {} -D '{}/data' -R -X stream -c fast",
                  as_postgres(), primary.password, kBin, primary.host, primary.port, primary.user, dir.string()));
  // A hot standby needs at least the primary's values of these.
  std::string options;
  // Asks the running primary, since values set on its command line are not in the copied
  // configuration files. A max_connections of 100 becomes " -c max_connections=100".
  Admin admin(primary);
  for (const char* setting : {"max_connections", "max_worker_processes", "max_wal_senders", "max_prepared_transactions",
                              "max_locks_per_transaction"}) {
    options += fmt::format(" -c {}={}", setting, admin.scalar(fmt::format("SHOW {}", setting)));
  }
  instance->start(options);
  return instance;
}

// Makes up to three attempts, each on a new port, and rethrows the last error. -w waits up to 60
// seconds for the server to be ready, so running_ means it accepted connections. -l matters to
// run(): without it the server would inherit the pipe and keep it open, and reading to the end
// would not finish. The socket directory is the instance's own, so no system directory has to be
// writable.
void PgInstance::start(const std::string& extra_options) {
  for (int attempt = 0; attempt < 3 && !running_; ++attempt) {
    port_ = free_port();
    try {
      run(
          fmt::format("{}{}/pg_ctl -D '{}/data' -l '{}/server.log' -w -t 60 -o \"-p {} -c listen_addresses=127.0.0.1 "
                      "-c unix_socket_directories={} -c fsync=off -c lc_messages=C {}\" start",
                      as_postgres(), kBin, dir().string(), dir().string(), port_, dir().string(), extra_options));
      running_ = true;
    } catch (const std::runtime_error&) {
      if (attempt == 2) throw;
    }
  }
}

// The body runs before dir_ is destroyed, so the server stops while its directory still exists.
// Immediate mode skips the shutdown checkpoint, which is useless for data about to be thrown away.
PgInstance::~PgInstance() {
  if (!running_) return;
  try {
    run(fmt::format("{}{}/pg_ctl -D '{}/data' -m immediate stop", as_postgres(), kBin, dir().string()));
  } catch (...) {
    std::fprintf(stderr, "could not stop the PostgreSQL instance in %s\n", dir().c_str());
  }
}

// User and password are the test server's, so for a standby they fit only if its primary has the
// same ones. The "postgres" database is one that initdb creates.
ServerAddress PgInstance::address() const {
  ServerAddress server = test_server();
  server.host = "127.0.0.1";
  server.port = port_;
  server.database = "postgres";
  return server;
}

TestCa::TestCa(const std::filesystem::path& dir, std::string_view server_name) {
  const std::string d = dir.string();
  ca_cert = dir / "ca.crt";
  server.cert_file = dir / "server.crt";
  server.key_file = dir / "server.key";
  // -nodes leaves the keys without a passphrase, so the server can start unattended.
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  run(
      fmt::format("openssl req -x509 {} -keyout '{}/ca.key' -out '{}/ca.crt' -days 2 -subj '/CN=ZevrinDB Test CA' "
                  "-addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'",
                  ec, d, d));
  run(fmt::format("openssl req {} -keyout '{}/server.key' -out '{}/server.csr' -subj '/CN={}'", ec, d, d, server_name));
  // openssl x509 -req does not copy extensions from the request by default, so the host name goes
  // in through this file. It is a DNS entry, so server_name should be a host name, not an IP
  // address.
  std::ofstream(dir / "server.ext") << "subjectAltName=DNS:" << server_name << "\nbasicConstraints=CA:FALSE\n";
  run(
      fmt::format("openssl x509 -req -in '{}/server.csr' -CA '{}/ca.crt' -CAkey '{}/ca.key' -CAcreateserial "
                  "-out '{}/server.crt' -days 2 -extfile '{}/server.ext'",
                  d, d, d, d, d));
  // PostgreSQL refuses a private key that others can read when the server's user owns it.
  run(fmt::format("chmod 600 '{}/server.key'", d));
}

// Listens but does not accept: the kernel completes the TCP handshake and queues the connection,
// so a client connects and then waits for bytes that never come. Port 0 lets the kernel choose,
// and port() gives the real number. The queue is short (16), so this suits a handful of
// connections.
SilentListener::SilentListener(const char* address, std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  const int yes = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &addr.sin_addr);
  socklen_t len = sizeof addr;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
    ADD_FAILURE() << "cannot listen on " << address << ":" << port;
    throw std::runtime_error("listen failed");
  }
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() { ::close(fd_); }

// A listening socket is readable when a connection waits in its queue. The zero timeout makes this
// a check that does not block, so callers poll it.
bool SilentListener::reached() const {
  pollfd watch{fd_, POLLIN, 0};
  return ::poll(&watch, 1, 0) > 0;
}

std::string peers_dir() { return (testing::source_root() / "zevrindb-driver-postgres/tests/support").string(); }

}  // namespace zevrindb::driver_postgres::test
