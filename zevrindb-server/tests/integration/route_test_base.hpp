#pragma once

// What the route tests of every database kind share: the fixture databases,
// the server over a real engine, one open session, and JSON answers read
// with their key order kept.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "integration/fixture_databases.hpp"
#include "integration/route_env.hpp"

namespace zevrindb::server::testing {

using Json = nlohmann::ordered_json;

class RouteTest : public ::testing::TestWithParam<Kind> {
 protected:
  ClientResponse get(const std::string& target, std::vector<Header> headers = {}) {
    return env.call("GET", target, token, {}, std::move(headers));
  }
  ClientResponse post(const std::string& target, std::string_view body, std::vector<Header> headers = {}) {
    return env.call("POST", target, token, body, std::move(headers));
  }
  ClientResponse send(std::string_view method, const std::string& target, std::string_view body = {},
                      std::vector<Header> headers = {}) {
    return env.call(method, target, token, body, std::move(headers));
  }

  // The fixture table's name as a statement writes it.
  std::string table(std::string_view name) const {
    return GetParam() == Kind::Postgres || GetParam() == Kind::Redshift ? "app." + std::string(name)
                                                                        : std::string(name);
  }

  // A statement that runs for a minute, marked with `tag`, and the statement
  // counting how many of it the server runs now (empty on SQLite, which has
  // no process list).
  struct SlowStatement {
    std::string sql;
    std::string running;
  };
  SlowStatement slow_statement(const std::string& tag) const;
  // Whether the server comes to run `count` of it, within 20 s (well inside
  // its minute and the route's time-out).
  bool running_reaches(const SlowStatement& slow, const std::string& count);
  // On SQLite, which has no process list: whether a statement comes to hold
  // the session's one connection with `queued` more waiting for it, within 20 s.
  bool session_busy(std::size_t queued);

  // Runs a write through the query route: it is held back for confirmation
  // first, and this confirms it.
  void run_confirmed(const std::string& sql);

  FixtureDatabases db{GetParam()};
  RouteEnv env;
  std::string token = env.connect(db.connection());
};

// The body as JSON; a test failure (and null) when it is not.
Json body_of(const ClientResponse& response);
// The keys of an object, in order.
std::vector<std::string> keys_of(const Json& object);
// The "error" object of an ApiError answer, checked for its status.
Json api_error(const ClientResponse& response, unsigned status);

inline std::string test_name(const ::testing::TestParamInfo<Kind>& info) { return kind_name(info.param); }

#define ZEVRINDB_ON_EVERY_DATABASE(suite) \
  INSTANTIATE_TEST_SUITE_P(Databases, suite, ::testing::Values(Kind::Postgres, Kind::MariaDb, Kind::Sqlite), test_name)

// The suites Redshift's catalogue and data browser also answer, on the stand-in.
#define ZEVRINDB_ON_EVERY_DATABASE_AND_REDSHIFT(suite) \
  INSTANTIATE_TEST_SUITE_P(Databases, suite,           \
                           ::testing::Values(Kind::Postgres, Kind::MariaDb, Kind::Sqlite, Kind::Redshift), test_name)

}  // namespace zevrindb::server::testing
