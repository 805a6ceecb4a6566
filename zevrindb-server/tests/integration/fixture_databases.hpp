#pragma once

// The databases the route tests work on, made by the test on each kind:
// PostgreSQL and MariaDB from scripts/test, and SQLite files in a temporary
// folder. Each test process gets its own databases (the cases run in
// parallel), and the same fixture on every kind:
//   - in the first database, schema `app` (PostgreSQL), the first database
//     itself (MariaDB) or `main` (SQLite): `customers` (serial key, text with
//     a unique index, numeric with a CHECK, a timestamp with fractional
//     seconds, JSON, binary), `orders` (a foreign key to customers with ON
//     DELETE CASCADE, a composite index), `events` (a composite primary key
//     ending in a fractional timestamp) and the view `big_customers`;
//   - a second schema (PostgreSQL `extra`, MariaDB the second database) with
//     one table `notes`;
//   - a second database to switch to, with one table `notes`.
// Redshift runs on the PostgreSQL server with Redshift's catalogue stand-in
// in the first database, for a role of its own (schemas `app` and `extra`,
// `standard_conforming_strings` off) beside `pg_internal` and a schema the
// role may not use.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/testing/test_env.hpp"
#include "pg_test_support.hpp"

namespace zevrindb::server::testing {

enum class Kind { Postgres, MariaDb, Sqlite, Redshift };

std::string kind_name(Kind kind);

class FixtureDatabases {
 public:
  explicit FixtureDatabases(Kind kind);
  ~FixtureDatabases();
  FixtureDatabases(const FixtureDatabases&) = delete;
  FixtureDatabases& operator=(const FixtureDatabases&) = delete;

  Kind kind() const { return kind_; }
  // How a session reaches the first database (or, with `second`, the other one).
  core::ConnectionInfo connection(bool second = false) const;
  // The name `switch-database` takes to reach the second database.
  std::string second_database() const;
  // The schema holding the fixture tables, and the other schema (empty on SQLite).
  std::string schema() const;
  std::string other_schema() const;

  // Further tables in the fixture schema, made by the tests that need them:
  //   - `ranked_<n>` for each n: one integer column `n`, the values 1..n;
  //   - `huge_cells`: `id` and `body`, `rows` rows whose text is 3 MiB long;
  //   - `links`: a composite foreign key into `pairs` and a foreign key onto
  //     itself; on the servers also `notes` and `cross_refs`, whose foreign
  //     key points at the other schema's `notes`;
  //   - one table per hostile name, each with one row.
  void add_ranked_table(int rows);
  void add_huge_cells(int rows);
  void add_key_shapes();
  void add_hostile_tables();
  // PostgreSQL: schema `wide` with `count` tables `t001`.. in name order.
  void add_wide_schema(int count);
  // Table names holding ' " ` ] ; and --.
  static const std::vector<std::string>& hostile_names();
  // The name written as the kind's quoted identifier, with the schema.
  std::string quoted(const std::string& name) const;

  // Runs a statement on the first (or second) database through a driver of
  // the test's own; fails the test on an error.
  core::ExecutionResult run(const std::string& sql, bool second = false) const;
  // The first cell of the first row as text ("<null>" for null).
  std::string scalar(const std::string& sql, bool second = false) const;
  // The rows of a query on the first database as the kind's own command-line
  // client (psql, mariadb, sqlite3) prints them: one line per row, cells
  // joined by "|"; a test failure when the client fails.
  std::string client_rows(const std::string& sql) const;

 private:
  std::shared_ptr<const core::DatabaseDriver> driver_for(const core::ConnectionInfo& info) const;
  void install_redshift_stand_in();

  Kind kind_;
  std::unique_ptr<driver_postgres::test::TestRole> role_;  // Redshift: the role the sessions use
  zevrindb::testing::TempDir dir_;
  std::string first_;  // database names (SQLite: file paths)
  std::string second_;
  std::shared_ptr<const core::DatabaseDriver> admin_;  // PostgreSQL: on the scripts/test database
  std::shared_ptr<const core::DatabaseDriver> first_driver_;
  std::shared_ptr<const core::DatabaseDriver> second_driver_;
};

// A cell as text: strings as they are, numbers in their JSON form.
std::string cell_text(const core::CellValue& cell);

}  // namespace zevrindb::server::testing
