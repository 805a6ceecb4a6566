#pragma once

// The test's own connections to the test servers (libpq, Connector/C), which
// see what the engine did without going through it, and saved connections
// of "shared" that point at them.

#include <fmt/format.h>
#include <libpq-fe.h>
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "zevrindb/core/entities/storage_models/saved_connection.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::sdk::testing {

using zevrindb::testing::require_env;

inline std::string unique_name(std::string_view prefix) {
  std::random_device random;
  return fmt::format("{}_{:08x}{:08x}", prefix, random(), random());
}

inline core::SavedConnection saved_record(std::string id, std::string type, std::string host,
                                          std::optional<std::uint16_t> port, std::string user, std::string database) {
  core::SavedConnection c;
  c.id = std::move(id);
  c.name = "conn " + c.id;
  c.database_type = std::move(type);
  c.host = std::move(host);
  c.port = port;
  c.username = std::move(user);
  c.database = std::move(database);
  c.created_at = "2025-01-02T03:04:05+00:00";
  c.updated_at = c.created_at;
  return c;
}

// One libpq connection to a database of the test server.
class PgConn {
 public:
  explicit PgConn(const std::string& database) {
    const std::string conninfo = conninfo_for(database) + " application_name=zevrindb-test-watch";
    conn_ = PQconnectdb(conninfo.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) throw std::runtime_error(std::string("libpq: ") + PQerrorMessage(conn_));
  }
  ~PgConn() { PQfinish(conn_); }
  PgConn(const PgConn&) = delete;
  PgConn& operator=(const PgConn&) = delete;

  static std::string conninfo_for(const std::string& database) {
    return fmt::format("host={} port={} user={} password={} dbname={}", require_env("ZEVRINDB_TEST_PG_HOST"),
                       require_env("ZEVRINDB_TEST_PG_PORT"), require_env("ZEVRINDB_TEST_PG_USER"),
                       require_env("ZEVRINDB_TEST_PG_PASSWORD"), database);
  }

  // The first value of the answer as text ("" for none or NULL); throws on an error.
  std::string value(const std::string& sql) {
    PGresult* result = PQexec(conn_, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      std::string error = PQresultErrorMessage(result);
      PQclear(result);
      throw std::runtime_error(sql + ": " + error);
    }
    std::string out;
    if (status == PGRES_TUPLES_OK && PQntuples(result) > 0 && !PQgetisnull(result, 0, 0))
      out = PQgetvalue(result, 0, 0);
    PQclear(result);
    return out;
  }
  int backend_pid() const { return PQbackendPID(conn_); }

 private:
  PGconn* conn_ = nullptr;
};

// A database of its own on the PostgreSQL test server, dropped at the end
// whatever still connects to it.
class PgDatabase {
 public:
  PgDatabase() : admin_(require_env("ZEVRINDB_TEST_PG_DB")), name(unique_name("zevrindb_mcp")) {
    admin_.value("CREATE DATABASE " + name);
  }
  ~PgDatabase() {
    try {
      admin_.value(fmt::format("DROP DATABASE IF EXISTS {} WITH (FORCE)", name));
    } catch (const std::exception& e) {
      // A destructor must not throw: what is left behind is only named.
      std::fprintf(stderr, "could not drop the test database %s: %s\n", name.c_str(), e.what());
    }
  }
  // Sessions on the database other than the test's own.
  int connections() {
    return std::stoi(admin_.value(fmt::format(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = '{}' AND application_name <> 'zevrindb-test-watch'",
        name)));
  }
  core::SavedConnection saved(std::string id) const {
    return saved_record(std::move(id), "postgres", require_env("ZEVRINDB_TEST_PG_HOST"),
                        static_cast<std::uint16_t>(std::stoi(require_env("ZEVRINDB_TEST_PG_PORT"))),
                        require_env("ZEVRINDB_TEST_PG_USER"), name);
  }
  static std::string password() { return require_env("ZEVRINDB_TEST_PG_PASSWORD"); }

 private:
  PgConn admin_;

 public:
  const std::string name;
};

// One Connector/C connection to the MariaDB test server.
class MariaConn {
 public:
  explicit MariaConn(const std::optional<std::string>& database) {
    handle_ = mysql_init(nullptr);
    const unsigned int port = static_cast<unsigned int>(std::stoi(require_env("ZEVRINDB_TEST_MYSQL_PORT")));
    if (mysql_real_connect(handle_, require_env("ZEVRINDB_TEST_MYSQL_HOST").c_str(),
                           require_env("ZEVRINDB_TEST_MYSQL_USER").c_str(),
                           require_env("ZEVRINDB_TEST_MYSQL_PASSWORD").c_str(), database ? database->c_str() : nullptr,
                           port, nullptr, CLIENT_MULTI_STATEMENTS) == nullptr) {
      throw std::runtime_error(std::string("mariadb: ") + mysql_error(handle_));
    }
  }
  ~MariaConn() { mysql_close(handle_); }
  MariaConn(const MariaConn&) = delete;
  MariaConn& operator=(const MariaConn&) = delete;

  // The first value of the answer as text ("" for none or NULL); throws on an error.
  std::string value(const std::string& sql) {
    if (mysql_real_query(handle_, sql.data(), sql.size()) != 0) {
      throw std::runtime_error(sql + ": " + mysql_error(handle_));
    }
    std::string out;
    do {
      if (MYSQL_RES* result = mysql_store_result(handle_)) {
        if (MYSQL_ROW row = mysql_fetch_row(result); out.empty() && row != nullptr && row[0] != nullptr) out = row[0];
        mysql_free_result(result);
      }
    } while (mysql_next_result(handle_) == 0);
    return out;
  }

 private:
  MYSQL* handle_ = nullptr;
};

class MariaDatabase {
 public:
  MariaDatabase() : admin_(std::nullopt), name(unique_name("zevrindb_mcp")) { admin_.value("CREATE DATABASE " + name); }
  ~MariaDatabase() {
    try {
      admin_.value("DROP DATABASE IF EXISTS " + name);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "could not drop the test database %s: %s\n", name.c_str(), e.what());
    }
  }
  core::SavedConnection saved(std::string id) const {
    return saved_record(std::move(id), "mysql", require_env("ZEVRINDB_TEST_MYSQL_HOST"),
                        static_cast<std::uint16_t>(std::stoi(require_env("ZEVRINDB_TEST_MYSQL_PORT"))),
                        require_env("ZEVRINDB_TEST_MYSQL_USER"), name);
  }
  static std::string password() { return require_env("ZEVRINDB_TEST_MYSQL_PASSWORD"); }

 private:
  MariaConn admin_;

 public:
  const std::string name;
};

}  // namespace zevrindb::sdk::testing
