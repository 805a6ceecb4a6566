/*
 * Builds a pair of small databases with the same customers, orders and events data on Postgres,
 * MariaDB, Sqlite or a Postgres server dressed up as Redshift, and removes the server-side ones
 * when the object dies. The constructor does the work in a fixed order: create the databases over
 * an admin connection, prepare the Redshift role if needed, open one driver per database, then run
 * the kind's own statements followed by the shared ones. Setup steps throw on the first failing
 * statement, while the query helpers record a test failure and go on. The add_ methods put extra
 * tables on the first database on request.
 */
#include "integration/fixture_databases.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>

#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/driver_mysql/factory.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/driver_redshift/factory.hpp"
#include "zevrindb/driver_sqlite/factory.hpp"
#include "zevrindb/testing/test_servers.hpp"

namespace zevrindb::server::testing {

namespace {

using zevrindb::testing::require_env;

// The database from the test server's settings is replaced, so one set of settings serves both the
// admin connection and the fixture databases.
core::ConnectionInfo server_info(std::string_view prefix, core::DatabaseType kind, std::string database) {
  core::ConnectionInfo info = zevrindb::testing::test_server_info(prefix, kind);
  info.database = std::move(database);
  return info;
}

// {s} is the fixture schema with its dot ("app.", "" elsewhere), {x} the
// other schema's, {b} a binary literal of the bytes 01 02 ff.
const std::vector<std::string>& fixture_statements(Kind kind) {
  // The Redshift list is a copy of this one from the third entry on, so the two CREATE SCHEMA
  // statements must stay first. timestamp(6) keeps microseconds: the two shared events rows differ
  // only in the last digit (.123456 and .123457) and would collide on the primary key at a lower
  // precision.
  static const std::vector<std::string> postgres = {
      "CREATE SCHEMA app",
      "CREATE SCHEMA extra",
      "CREATE TABLE app.customers (id serial PRIMARY KEY, email text NOT NULL, name text, balance numeric(12,2) "
      "CONSTRAINT balance_not_negative CHECK (balance >= 0), joined_at timestamp(6), profile jsonb, avatar bytea)",
      "CREATE TABLE app.orders (id serial PRIMARY KEY, customer_id integer NOT NULL, placed_at timestamp(6) NOT NULL, "
      "total numeric(12,2), CONSTRAINT orders_customer_fk FOREIGN KEY (customer_id) REFERENCES app.customers (id) "
      "ON DELETE CASCADE)",
      "CREATE TABLE app.events (kind text, at timestamp(6), note text, PRIMARY KEY (kind, at))",
      "CREATE TABLE extra.notes (id serial PRIMARY KEY, body text)",
  };
  // There is no CREATE SCHEMA here because a MariaDB schema is a database; the second database
  // plays the part of the other schema. The events kind is a varchar because a text column cannot
  // be in a primary key without a prefix length, and datetime needs the (6) since it drops
  // fractions by default.
  static const std::vector<std::string> mariadb = {
      "CREATE TABLE customers (id int AUTO_INCREMENT PRIMARY KEY, email varchar(200) NOT NULL, name text, "
      "balance decimal(12,2), joined_at datetime(6), profile json, avatar blob, "
      "CONSTRAINT balance_not_negative CHECK (balance >= 0))",
      "CREATE TABLE orders (id int AUTO_INCREMENT PRIMARY KEY, customer_id int NOT NULL, placed_at datetime(6) NOT "
      "NULL, "
      "total decimal(12,2), CONSTRAINT orders_customer_fk FOREIGN KEY (customer_id) REFERENCES customers (id) "
      "ON DELETE CASCADE)",
      "CREATE TABLE events (kind varchar(40), at datetime(6), note text, PRIMARY KEY (kind, at))",
  };
  // Sqlite accepts AUTOINCREMENT only on a column declared exactly INTEGER PRIMARY KEY. Timestamps
  // are plain TEXT, so they keep the very digits that were inserted.
  static const std::vector<std::string> sqlite = {
      "CREATE TABLE customers (id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT NOT NULL, name TEXT, balance NUMERIC "
      "CONSTRAINT balance_not_negative CHECK (balance >= 0), joined_at TEXT, profile JSON, avatar BLOB)",
      "CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, customer_id INTEGER NOT NULL, placed_at TEXT NOT "
      "NULL, "
      "total NUMERIC, CONSTRAINT orders_customer_fk FOREIGN KEY (customer_id) REFERENCES customers (id) "
      "ON DELETE CASCADE)",
      "CREATE TABLE events (kind TEXT, at TEXT, note TEXT, PRIMARY KEY (kind, at))",
  };
  // The stand-in's schemas are made by the superuser for the role.
  static const std::vector<std::string> redshift(postgres.begin() + 2, postgres.end());
  switch (kind) {
    case Kind::Postgres:
      return postgres;
    case Kind::MariaDb:
      return mariadb;
    case Kind::Redshift:
      return redshift;
    case Kind::Sqlite:
      break;
  }
  return sqlite;
}

// Shared by every kind, after its own statements.
const std::vector<std::string> kCommonStatements = {
    "CREATE UNIQUE INDEX customers_email_key ON {s}customers (email)",
    "CREATE INDEX orders_customer_placed ON {s}orders (customer_id, placed_at)",
    "CREATE VIEW {s}big_customers AS SELECT id, email FROM {s}customers WHERE balance > 100",
    "INSERT INTO {s}customers (email, name, balance, joined_at, profile, avatar) VALUES "
    "('ann@example.com', 'Ann', 250.50, '2024-01-02 03:04:05.123456', '{{\"tier\": \"gold\"}}', {b}), "
    "('bob@example.com', 'Bob', 20, '2024-02-03 04:05:06.500000', '{{\"tier\": \"basic\"}}', NULL), "
    "('cy@example.com', 'Cy', 0, NULL, NULL, NULL)",
    "INSERT INTO {s}orders (customer_id, placed_at, total) VALUES (1, '2024-03-01 10:00:00.250000', 99.99), "
    "(1, '2024-03-02 11:00:00.000000', 5), (2, '2024-03-03 12:00:00.000000', 12.5)",
    "INSERT INTO {s}events (kind, at, note) VALUES ('deploy', '2024-05-06 07:08:09.123456', 'first'), "
    "('deploy', '2024-05-06 07:08:09.123457', 'second')",
};

// Turns a failed result into an exception, so callers get a usable driver or none at all.
// Ownership moves from the unique_ptr into a shared one.
std::shared_ptr<const core::DatabaseDriver> created(core::DbResult<std::unique_ptr<core::DatabaseDriver>> driver) {
  if (!driver) throw std::runtime_error("cannot open a fixture database: " + driver.error().message());
  return std::shared_ptr<const core::DatabaseDriver>(std::move(*driver));
}

// For setup only: it throws with the SQL in the message, so later statements never run on a
// half-built schema. Tests that want a recorded failure instead use run().
void must_run(const core::DatabaseDriver& driver, const std::string& sql) {
  auto done = driver.execute(sql);
  if (!done) throw std::runtime_error(sql + ": " + done.error().message());
}

}  // namespace

std::string kind_name(Kind kind) {
  switch (kind) {
    case Kind::Postgres:
      return "postgres";
    case Kind::MariaDb:
      return "mariadb";
    case Kind::Redshift:
      return "redshift";
    case Kind::Sqlite:
      break;
  }
  return "sqlite";
}

// The process id in the names keeps test processes running at the same time on one host apart, for
// example r22_4711_one and r22_4711_two. They hold only lower-case letters, digits and
// underscores, so they can go into SQL unquoted.
FixtureDatabases::FixtureDatabases(Kind kind) : kind_(kind) {
  const std::string prefix = fmt::format("r22_{}", ::getpid());
  // Sqlite databases are files under dir_ and need no admin connection. admin_ stays null, which
  // the destructor takes as nothing to drop.
  if (kind == Kind::Sqlite) {
    first_ = (dir_.path() / "one.db").string();
    second_ = (dir_.path() / "two.db").string();
  } else {
    first_ = prefix + "_one";
    second_ = prefix + "_two";
    const bool postgres_server = kind == Kind::Postgres || kind == Kind::Redshift;
    admin_ = postgres_server
                 ? driver_for(server_info("PG", core::DatabaseType::Postgres, require_env("ZEVRINDB_TEST_PG_DB")))
                 : driver_for(server_info("MYSQL", core::DatabaseType::Mysql, require_env("ZEVRINDB_TEST_MYSQL_DB")));
    // Postgres refuses to drop a database that still has sessions; FORCE ends them first. MariaDB
    // has no such clause and drops without it.
    const std::string force = postgres_server ? " WITH (FORCE)" : "";
    for (const std::string& name : {first_, second_}) {
      // Process ids are reused, so a run that ended early may have left databases of the same name
      // behind.
      must_run(*admin_, "DROP DATABASE IF EXISTS " + name + force);
      must_run(*admin_, "CREATE DATABASE " + name);
    }
  }
  // Must come after the databases exist and before the drivers open: connection() reads the
  // address of the role created here, and the role's settings apply only to sessions started
  // later.
  if (kind == Kind::Redshift) install_redshift_stand_in();
  first_driver_ = driver_for(connection(false));
  second_driver_ = driver_for(connection(true));

  for (const std::string& sql : fixture_statements(kind)) must_run(*first_driver_, sql);
  const bool postgres_server = kind == Kind::Postgres || kind == Kind::Redshift;
  const std::string s = postgres_server ? "app." : "";
  // Both spell the bytes 01 02 ff; Postgres takes them through decode, the others as a hex
  // literal.
  const std::string b = postgres_server ? "decode('0102ff', 'hex')" : "X'0102FF'";
  // The order of the list matters. Indexes and the view need their tables, and the orders rows
  // refer to customers 1 and 2, the ids generated for Ann and Bob by the insert before them. Only
  // Ann, at 250.50, passes the view's balance > 100.
  for (const std::string& sql : kCommonStatements) {
    // The statements are picked at run time, hence fmt::runtime. Doubled braces in the JSON values
    // come out single, so {{"tier": "gold"}} is stored as {"tier": "gold"}.
    must_run(*first_driver_, fmt::format(fmt::runtime(sql), fmt::arg("s", s), fmt::arg("b", b)));
  }
  if (kind == Kind::MariaDb)
    must_run(*second_driver_, "CREATE TABLE notes (id int AUTO_INCREMENT PRIMARY KEY, body text)");
  // The table name has no schema, so on the Postgres kinds it lands in public. The Redshift role
  // may create it there only because of the grant made in install_redshift_stand_in.
  const std::string notes_key = kind == Kind::Sqlite ? "INTEGER PRIMARY KEY AUTOINCREMENT" : "serial PRIMARY KEY";
  if (kind != Kind::MariaDb) must_run(*second_driver_, "CREATE TABLE notes (id " + notes_key + ", body text)");
  must_run(*second_driver_, "INSERT INTO notes (body) VALUES ('on the second database')");
}

// Closes the fixture's own sessions before dropping the databases under them. Results are
// discarded, since a destructor must not throw. role_ is a member and so is released after this
// body, when the databases holding its schemas have already been handled.
FixtureDatabases::~FixtureDatabases() {
  for (const auto& driver : {first_driver_, second_driver_}) {
    if (driver) (void)driver->disconnect();
  }
  if (!admin_) return;
  const std::string force = kind_ == Kind::MariaDb ? "" : " WITH (FORCE)";
  for (const std::string& name : {first_, second_}) (void)admin_->execute("DROP DATABASE IF EXISTS " + name + force);
  (void)admin_->disconnect();
}

// Works as the superuser, first in the first database and then in the second, because schemas and
// schema grants belong to a single database. The app and extra schemas are owned by the role,
// which lets the fixture's driver create tables in them; locked has no AUTHORIZATION and stays
// with the superuser.
void FixtureDatabases::install_redshift_stand_in() {
  namespace pg = driver_postgres::test;
  role_ = std::make_unique<pg::TestRole>();
  pg::ServerAddress superuser = pg::test_server();
  superuser.database = first_;
  pg::Admin first(superuser);
  pg::install_redshift_catalogue(first);
  // With standard_conforming_strings off, a backslash in an ordinary string literal acts as an
  // escape. The setting is tied to this role in the first database, so the second one keeps the
  // server's default.
  first.exec(
      fmt::format("CREATE SCHEMA locked; CREATE SCHEMA app AUTHORIZATION {0}; CREATE SCHEMA extra "
                  "AUTHORIZATION {0}; ALTER ROLE {0} IN DATABASE {1} SET standard_conforming_strings = off",
                  role_->name(), first_));
  superuser.database = second_;
  pg::Admin(superuser).exec(fmt::format("GRANT CREATE ON SCHEMA public TO {}", role_->name()));
}

core::ConnectionInfo FixtureDatabases::connection(bool second) const {
  const std::string& database = second ? second_ : first_;
  switch (kind_) {
    case Kind::Postgres:
      return server_info("PG", core::DatabaseType::Postgres, database);
    case Kind::MariaDb:
      return server_info("MYSQL", core::DatabaseType::Mysql, database);
    // The address is the role's own on a Postgres server. Setting the type to Redshift is what
    // makes driver_for choose the Redshift driver for it.
    case Kind::Redshift: {
      core::ConnectionInfo info = driver_postgres::test::connection_to(role_->address());
      info.database_type = core::DatabaseType::Redshift;
      info.database = database;
      return info;
    }
    case Kind::Sqlite:
      break;
  }
  // The database field names the file when the host does not.
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Sqlite;
  info.host = "localhost";
  info.database = database;
  return info;
}

std::string FixtureDatabases::second_database() const { return second_; }

// Doubles the kind's own quote mark inside the name and leaves other characters alone. On
// Postgres, say "hi" becomes app."say ""hi"""; on MariaDB, tick`tock becomes `tick``tock`. The
// Postgres kinds also get the schema in front, so the result is a full table reference and not a
// bare identifier.
std::string FixtureDatabases::quoted(const std::string& name) const {
  const bool backticks = kind_ == Kind::MariaDb;
  const char mark = backticks ? '`' : '"';
  std::string out(1, mark);
  for (const char c : name) {
    if (c == mark) out.push_back(c);
    out.push_back(c);
  }
  out.push_back(mark);
  return kind_ == Kind::Postgres || kind_ == Kind::Redshift ? "app." + out : out;
}

// Fills ranked_<rows> with the numbers 1 to rows, generated by the server in one statement. Pass
// at least 1: the recursive Sqlite query starts from a row holding 1 whatever the limit, while
// generate_series(1, 0) gives no rows.
void FixtureDatabases::add_ranked_table(int rows) {
  const std::string table = quoted(fmt::format("ranked_{}", rows));
  must_run(*first_driver_, "CREATE TABLE " + table + " (n integer)");
  switch (kind_) {
    case Kind::MariaDb:
      // seq_1_to_N is a virtual table of MariaDB's Sequence engine, with a single column named
      // seq.
      must_run(*first_driver_, fmt::format("INSERT INTO {} SELECT seq FROM seq_1_to_{}", table, rows));
      return;
    case Kind::Sqlite:
      must_run(*first_driver_, fmt::format("INSERT INTO {} WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                           "FROM s WHERE i < {}) SELECT i FROM s",
                                           table, rows));
      return;
    default:
      must_run(*first_driver_, fmt::format("INSERT INTO {} SELECT g FROM generate_series(1, {}) g", table, rows));
  }
}

void FixtureDatabases::add_huge_cells(int rows) {
  constexpr int kLength = 3 * 1024 * 1024;
  const std::string table = quoted("huge_cells");
  must_run(*first_driver_, "CREATE TABLE " + table + " (id integer PRIMARY KEY, body text)");
  // The server builds the 3,145,728 characters, which keeps the SQL text short. Sqlite has no
  // repeat function here, so hex turns 1,572,864 zero bytes into twice as many '0' characters and
  // replace makes each an x. The length must stay even for the halving to be exact.
  const std::string text = kind_ == Kind::Sqlite ? fmt::format("replace(hex(zeroblob({})), '0', 'x')", kLength / 2)
                                                 : fmt::format("repeat('x', {})", kLength);
  for (int id = 1; id <= rows; ++id) {
    must_run(*first_driver_, fmt::format("INSERT INTO {} (id, body) VALUES ({}, {})", table, id, text));
  }
}

// Adds a two-column foreign key, a table that refers to itself and, where there is another schema,
// a foreign key that crosses into it. pairs must exist before links can refer to it.
void FixtureDatabases::add_key_shapes() {
  const std::string pairs = quoted("pairs");
  const std::string links = quoted("links");
  must_run(*first_driver_, "CREATE TABLE " + pairs + " (a integer, b integer, PRIMARY KEY (a, b))");
  must_run(*first_driver_, "CREATE TABLE " + links +
                               " (id integer PRIMARY KEY, a integer, b integer, parent integer, "
                               "CONSTRAINT links_pair_fk FOREIGN KEY (a, b) REFERENCES " +
                               pairs +
                               " (a, b), "
                               "CONSTRAINT links_parent_fk FOREIGN KEY (parent) REFERENCES " +
                               links + " (id))");
  // other_schema() is empty for Sqlite, so there is nothing to cross into.
  if (kind_ == Kind::Sqlite) return;
  const std::string other_notes = kind_ == Kind::MariaDb ? "`" + second_ + "`.notes" : "extra.notes";
  // Shares its name with the table that cross_refs points at in the other schema, so a lookup by
  // table name alone would find the wrong one.
  must_run(*first_driver_, "CREATE TABLE " + quoted("notes") + " (id integer PRIMARY KEY)");
  must_run(*first_driver_, "CREATE TABLE " + quoted("cross_refs") +
                               " (id integer PRIMARY KEY, note_id integer, "
                               "CONSTRAINT cross_refs_note_fk FOREIGN KEY (note_id) REFERENCES " +
                               other_notes + " (id))");
}

// Numbers are padded to three digits (t001, t042), so name order matches number order up to 999.
// CREATE SCHEMA is not valid in Sqlite and fails if wide already exists; must_run throws in both
// cases.
void FixtureDatabases::add_wide_schema(int count) {
  must_run(*first_driver_, "CREATE SCHEMA wide");
  for (int i = 1; i <= count; ++i)
    must_run(*first_driver_, fmt::format("CREATE TABLE wide.t{:03} (id integer PRIMARY KEY)", i));
}

// Each name holds characters that mean something in SQL, such as quote marks, a statement end or a
// comment start, and works as a table name only when properly quoted. The list is static, so the
// reference stays valid.
const std::vector<std::string>& FixtureDatabases::hostile_names() {
  static const std::vector<std::string> names = {"it's",   "say \"hi\"", "tick`tock",
                                                 "arr]ay", "semi;colon", "dash--dash"};
  return names;
}

// The names reach the SQL only through quoted(), which also adds the schema on the Postgres kinds.
void FixtureDatabases::add_hostile_tables() {
  for (const std::string& name : hostile_names()) {
    must_run(*first_driver_, "CREATE TABLE " + quoted(name) + " (id integer PRIMARY KEY, label text)");
    must_run(*first_driver_, "INSERT INTO " + quoted(name) + " (id, label) VALUES (1, 'kept')");
  }
}

// MariaDB answers with the database name because it has no separate schema level; main is Sqlite's
// own name for the file a connection was opened on.
std::string FixtureDatabases::schema() const {
  switch (kind_) {
    case Kind::Postgres:
    case Kind::Redshift:
      return "app";
    case Kind::MariaDb:
      return first_;
    case Kind::Sqlite:
      break;
  }
  return "main";
}

// An empty string means the kind has no second schema within reach of the first connection. For
// MariaDB it is the second database, for the Postgres kinds a schema inside the first one.
std::string FixtureDatabases::other_schema() const {
  switch (kind_) {
    case Kind::Postgres:
    case Kind::Redshift:
      return "extra";
    case Kind::MariaDb:
      return second_;
    case Kind::Sqlite:
      break;
  }
  return "";
}

// Chooses by the connection's type and not by kind_, since the admin connection of the Redshift
// kind needs the Postgres driver. Types without a case of their own go to Sqlite.
std::shared_ptr<const core::DatabaseDriver> FixtureDatabases::driver_for(const core::ConnectionInfo& info) const {
  switch (info.database_type) {
    case core::DatabaseType::Postgres:
      return created(driver_postgres::PostgresDriverFactory().create(info));
    case core::DatabaseType::Mysql:
      return created(driver_mysql::MysqlDriverFactory().create(info));
    case core::DatabaseType::Redshift:
      return created(driver_redshift::RedshiftDriverFactory().create(info));
    default:
      return created(driver_sqlite::SqliteDriverFactory().create(info));
  }
}

namespace {

// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_word(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

// Runs the SQL through the database's command-line client, giving tests a reading that does not
// pass through the drivers. The options are chosen so that the kinds agree on the form: no header,
// one line per row, columns split by '|'. The trailing newline is kept.
std::string FixtureDatabases::client_rows(const std::string& sql) const {
  const core::ConnectionInfo info = connection();
  const std::string password(info.password.expose_secret());
  std::string command;
  switch (kind_) {
    case Kind::Postgres:
    case Kind::Redshift:
      // -X skips the user's psqlrc, which could change the output; -A and -t drop the alignment,
      // header and row count. The password goes through the environment so that psql does not stop
      // to prompt.
      command = fmt::format("PGPASSWORD={} psql -X -A -t -F '|' -h {} -p {} -U {} -d {} -c {}", shell_word(password),
                            shell_word(info.host), info.port.value_or(0), shell_word(info.username),
                            shell_word(info.database), shell_word(sql));
      break;
    case Kind::MariaDb:
      // -N leaves out the column names and -B separates columns with tabs, which tr then turns
      // into '|' to match the other clients.
      command = fmt::format("MYSQL_PWD={} mariadb --protocol=TCP -h {} -P {} -u {} -N -B -e {} {} | tr '\\t' '|'",
                            shell_word(password), shell_word(info.host), info.port.value_or(0),
                            shell_word(info.username), shell_word(sql), shell_word(info.database));
      break;
    case Kind::Sqlite:
      command = fmt::format("sqlite3 -bail -separator '|' {} {}", shell_word(info.database), shell_word(sql));
      break;
  }
  command += " 2>&1";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run the client for " << sql;
    return out;
  }
  char buf[4096];
  // Reads to the end before pclose, so the client is not cut off while still writing. Appending by
  // count keeps any zero bytes.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  EXPECT_EQ(::pclose(pipe), 0) << sql << "\n" << out;
  return out;
}

// A failing statement marks the test as failed but does not stop it. The caller then gets an empty
// StatementResult, which scalar() reports as "<no rows>".
core::ExecutionResult FixtureDatabases::run(const std::string& sql, bool second) const {
  auto result = (second ? second_driver_ : first_driver_)->execute(sql);
  if (!result) {
    ADD_FAILURE() << sql << ": " << result.error().message();
    return core::ExecutionResult{core::StatementResult{}};
  }
  return std::move(*result);
}

// Returns the first cell of the first row and ignores the rest. An empty result, a statement that
// returns no rows and a failed one all give "<no rows>".
std::string FixtureDatabases::scalar(const std::string& sql, bool second) const {
  const core::ExecutionResult result = run(sql, second);
  const auto* rows = std::get_if<core::QueryResult>(&result.value);
  if (rows == nullptr || rows->rows.empty() || rows->rows[0].empty()) return "<no rows>";
  return cell_text(rows->rows[0][0]);
}

// NULL gets its own marker, which tells it apart from an empty string. Text is returned as it is,
// without the quotes JSON would add; other kinds are written as compact JSON.
std::string cell_text(const core::CellValue& cell) {
  if (cell.kind() == core::CellValue::Kind::Null) return "<null>";
  if (const auto text = cell.if_text()) return std::string(*text);
  return core::json::to_compact(cell);
}

}  // namespace zevrindb::server::testing
