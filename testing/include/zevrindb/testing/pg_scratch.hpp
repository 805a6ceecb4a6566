#pragma once

// Roles, databases and plain libpq connections on the test PostgreSQL server,
// made by one test under names with a random suffix and dropped when it ends.
// Header-only; the test program links libpq (the PostgreSQL driver brings it)
// and zevrindb_core.

#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zevrindb/testing/test_env.hpp"
#include "zevrindb/testing/test_servers.hpp"

namespace zevrindb::testing {

// One connection of its own to the test server.
class PgConnection {
 public:
  PgConnection(const std::string& user, const std::string& password, const std::string& database) {
    const std::string conninfo = "host=" + require_env("ZEVRINDB_TEST_PG_HOST") +
                                 " port=" + require_env("ZEVRINDB_TEST_PG_PORT") + " user=" + user +
                                 " password=" + password + " dbname=" + database;
    conn_ = PQconnectdb(conninfo.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
      const std::string reason = PQerrorMessage(conn_);
      PQfinish(conn_);
      conn_ = nullptr;
      throw std::runtime_error("libpq connect failed: " + reason);
    }
    // "already exists, skipping" and the like are no news to a test.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  }
  // As the test superuser, on the test database or `database`.
  static PgConnection admin(const std::string& database = {}) {
    return PgConnection(require_env("ZEVRINDB_TEST_PG_USER"), require_env("ZEVRINDB_TEST_PG_PASSWORD"),
                        database.empty() ? require_env("ZEVRINDB_TEST_PG_DB") : database);
  }
  PgConnection(PgConnection&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  PgConnection& operator=(PgConnection&&) = delete;
  ~PgConnection() {
    if (conn_ != nullptr) PQfinish(conn_);
  }

  // Runs the text and waits for its end; the first cell of the last result
  // (empty without one). Throws on an error.
  std::string run(const std::string& sql) {
    PGresult* result = PQexec(conn_, sql.c_str());
    const auto status = PQresultStatus(result);
    std::string first;
    if (status == PGRES_TUPLES_OK && PQntuples(result) > 0 && PQnfields(result) > 0) first = PQgetvalue(result, 0, 0);
    const std::string error = PQresultErrorMessage(result);
    PQclear(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) throw std::runtime_error(sql + ": " + error);
    return first;
  }
  // Sends the text without waiting for it (a statement that will block).
  void send(const std::string& sql) {
    if (PQsendQuery(conn_, sql.c_str()) != 1) {
      throw std::runtime_error("send failed: " + std::string(PQerrorMessage(conn_)));
    }
  }
  int backend_pid() const { return PQbackendPID(conn_); }
  // Whether the server still answers on this connection.
  bool alive() {
    PGresult* result = PQexec(conn_, "SELECT 1");
    const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
    PQclear(result);
    return ok;
  }

 private:
  PGconn* conn_ = nullptr;
};

class PgScratch {
 public:
  static constexpr std::string_view kPassword = "scratch-pw-1";

  PgScratch() : admin_(PgConnection::admin()), suffix_(std::to_string(std::random_device{}() % 100000000)) {
    // Test processes run side by side; two concurrent creations of the same
    // extension collide on its catalogue row even with IF NOT EXISTS.
    admin_.run("SELECT pg_advisory_xact_lock(4242001); CREATE EXTENSION IF NOT EXISTS pg_stat_statements");
  }
  ~PgScratch() {
    try {
      for (const std::string& database : databases_) {
        admin_.run("DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
      }
      for (const std::string& role : roles_) admin_.run("DROP ROLE IF EXISTS " + role);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "cleaning up: " << error.what();
    }
  }
  PgScratch(const PgScratch&) = delete;
  PgScratch& operator=(const PgScratch&) = delete;

  PgConnection& admin() { return admin_; }
  // "<stem>_<suffix>"; made unique per test.
  std::string name(std::string_view stem) const { return std::string(stem) + "_" + suffix_; }

  // A login role with kPassword; `options` are appended ("IN ROLE pg_monitor").
  std::string create_role(std::string_view stem, std::string_view options = {}) {
    const std::string role = name(stem);
    admin_.run("CREATE ROLE " + role + " LOGIN PASSWORD '" + std::string(kPassword) + "' " + std::string(options));
    roles_.push_back(role);
    return role;
  }
  std::string create_database(std::string_view stem) {
    const std::string database = name(stem);
    admin_.run("CREATE DATABASE " + database);
    databases_.insert(databases_.begin(), database);
    return database;
  }
  // How a driver reaches `database` (the test database when empty) as `role`
  // (the superuser when empty).
  core::ConnectionInfo info(const std::string& role = {}, const std::string& database = {}) const {
    core::ConnectionInfo info = test_server_info("PG", core::DatabaseType::Postgres);
    if (!role.empty()) {
      info.username = role;
      info.password = core::SecretString(std::string(kPassword));
    }
    if (!database.empty()) info.database = database;
    return info;
  }

 private:
  PgConnection admin_;
  std::string suffix_;
  std::vector<std::string> roles_;
  std::vector<std::string> databases_;
};

}  // namespace zevrindb::testing
