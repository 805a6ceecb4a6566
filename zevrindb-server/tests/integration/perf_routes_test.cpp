// The monitor's routes over loopback with the real engine: PostgreSQL through
// the real driver, SQLite through real files, and Redshift and DynamoDB as
// recording drivers that report those kinds over a real one.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "integration/route_test_base.hpp"
#include "integration/session_env.hpp"
#include "routes/perf.hpp"
#include "support/settings_world.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/secrets_vault/lockable_vault.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/perf/performance_manager.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/testing/pg_scratch.hpp"
#include "zevrindb/testing/recording_driver.hpp"
#include "zevrindb/testing/test_servers.hpp"

namespace zevrindb::server::testing {
namespace {

using zevrindb::testing::eventually;
using zevrindb::testing::PgConnection;
using zevrindb::testing::PgScratch;
using zevrindb::testing::RecordingDriver;
using zevrindb::testing::TempDir;

// Exercises the monitoring routes over HTTP: snapshot, process list, kills, the statistics reset,
// top queries and query samples. Most sessions are opened by a connect; others are placed in the
// engine directly, with a PostgreSQL driver that reports another database kind and records each
// statement, so a test can count what was sent. The tests pin down which check comes first (token,
// body, session or lock) and whether a refusal is an error status or a notice inside a 200. Some
// act on server-wide state, so they mark their own connections, tables and statements to tell them
// from those of others.
constexpr std::string_view kSqliteNotice =
    "SQLite is a single-writer embedded database with no process monitoring capabilities.";

class PerfRoutes : public ::testing::Test {
 protected:
  ClientResponse call(std::string_view method, std::string_view target, const std::string& as,
                      std::string_view body = {}, std::vector<Header> headers = {}) {
    return env.call(method, target, as, body, std::move(headers));
  }
  // Fits refusals by the monitor as well, since those come as a 200 with a message in the data.
  // The status check is not fatal because the function returns a value.
  Json data(const ClientResponse& answer) {
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return body_of(answer)["data"];
  }
  // Reads the list through the route, so it sees the pids as a client does: as strings.
  std::vector<std::string> process_pids(const std::string& as) {
    std::vector<std::string> pids;
    for (const Json& process : data(call("GET", "/api/perf/processes", as))) pids.push_back(process["pid"]);
    return pids;
  }
  std::string sqlite_session() { return env.connect(sqlite_info((dir.path() / "watch.db").string())); }
  // A session of `kind` over the real PostgreSQL driver, recording what it sends.
  std::string recorded_session(core::DatabaseType kind, std::shared_ptr<RecordingDriver>& driver,
                               const core::ConnectionInfo& info) {
    // The real driver runs the SQL; the wrapper around it reports `kind`, so the monitor picks the
    // statements of that kind although a PostgreSQL server receives them.
    auto real = driver_postgres::PostgresDriverFactory().create(info);
    // Fatal assertions cannot be used in a function that returns a value. An exception ends the
    // test as a failure all the same.
    if (!real) throw std::runtime_error(real.error().message());
    driver = std::make_shared<RecordingDriver>(std::shared_ptr<const core::DatabaseDriver>(std::move(*real)), kind);
    // The token has to be known in two places: the session manager, which makes it here, and the
    // engine, which is given the driver under the same token below.
    auto token = run_sync(env.engine().session_manager()->create_session_with_ttl(
        core::json::JsonValue(core::json::JsonObject{{"database_type", std::string(core::json_form(kind))}}), 600));
    if (!token) throw std::runtime_error(token.error().message());
    sdk::ActiveSession session;
    session.info = core::json::JsonValue(core::json::JsonObject{});
    session.driver = driver;
    env.engine().insert_session_for_testing(std::string(token->value()), std::move(session));
    return std::string(token->value());
  }

  // The environment is built last and destroyed first, so its engine is gone before the directory
  // with the SQLite files.
  TempDir dir;
  PgScratch scratch;
  RouteEnv env;
};

TEST_F(PerfRoutes, PostgresSnapshotIsTheWholeRecordInKeyOrder) {
  const std::string token = env.connect(postgres_info());
  const Json snapshot = data(call("GET", "/api/perf/snapshot", token));
  // The keys are compared as a list, so a key in another place fails the test just as a missing
  // one does.
  EXPECT_EQ(keys_of(snapshot),
            (std::vector<std::string>{"processes", "locks", "blocking_chains", "server_params", "connection_stats",
                                      "permission_errors", "stats_collected_since"}));
  // No notice means that this login could read each part of the snapshot.
  EXPECT_TRUE(snapshot["permission_errors"].empty());
  EXPECT_FALSE(snapshot["server_params"].empty());
  EXPECT_GT(snapshot["connection_stats"]["max_connections"].get<int>(), 0);
}

TEST_F(PerfRoutes, SqliteAnswersItsNoticeAnEmptyListAndARefusedKill) {
  const std::string token = sqlite_session();
  const Json snapshot = data(call("GET", "/api/perf/snapshot", token));
  ASSERT_EQ(snapshot["permission_errors"].size(), 1u);
  // One notice with the area "all" stands for the whole snapshot. The object is compared in full,
  // so an extra key would fail too.
  EXPECT_EQ(snapshot["permission_errors"][0], (Json{{"area", "all"},
                                                    {"message", kSqliteNotice},
                                                    {"required_privilege", "N/A"},
                                                    {"grant_sql", "-- Not applicable for SQLite"}}));
  for (const char* list : {"processes", "locks", "blocking_chains", "server_params"}) {
    EXPECT_TRUE(snapshot[list].empty()) << list;
  }
  // The key is left out altogether, not set to null.
  EXPECT_FALSE(snapshot.contains("stats_collected_since"));

  const auto processes = call("GET", "/api/perf/processes", token);
  EXPECT_EQ(processes.status, 200u);
  // The raw body is compared, so an empty list must stay an empty array.
  EXPECT_EQ(processes.body, R"({"data":[]})");
  // A kill that the database cannot do is not an HTTP error: the answer is a 200 whose success
  // field is false.
  EXPECT_EQ(data(call("POST", "/api/perf/kill", token, R"({"pid": "123"})")),
            (Json{{"pid", "123"}, {"success", false}, {"message", "SQLite does not support process management"}}));
}

TEST_F(PerfRoutes, KillsEndTheNamedBackendAndSayWhenNothingEnded) {
  const std::string token = env.connect(postgres_info());
  // The test opens a connection of its own as the one to end, so no other test loses its backend.
  PgConnection idle = PgConnection::admin();
  const std::string pid = std::to_string(idle.backend_pid());
  const auto listed = process_pids(token);
  // The backend must be listed first; otherwise its absence after the kill would prove nothing.
  ASSERT_NE(std::find(listed.begin(), listed.end(), pid), listed.end());

  EXPECT_EQ(data(call("POST", "/api/perf/kill", token, Json{{"pid", pid}}.dump())),
            (Json{{"pid", pid}, {"success", true}, {"message", "Process " + pid + " terminated"}}));
  // PostgreSQL only signals the backend and does not wait for its end, so the pid can stay in the
  // list for a moment. The list is therefore read again until the pid is gone.
  EXPECT_TRUE(eventually([&] {
    const auto now = process_pids(token);
    return std::find(now.begin(), now.end(), pid) == now.end();
  }));

  struct Case {
    const char* name;
    std::string pid;
    bool success;
    // Only the start is compared, because the server's own error text follows "Query failed: ".
    std::string message_start;
  };
  // "12a" and "+12" fail the check for digits. The empty pid gets past that check, and the server
  // refuses it, so its message has another start. 999999 is well formed but names no process.
  const std::vector<Case> cases = {
      {"no such server process", "999999", false, "No such process 999999; nothing was terminated"},
      {"letters", "12a", false, "Invalid PID"},
      {"sign", "+12", false, "Invalid PID"},
      {"empty reaches the server", "", false, "Query failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json result = data(call("POST", "/api/perf/kill", token, Json{{"pid", c.pid}}.dump()));
    // The pid comes back even when it is refused, so a client can match results to its request.
    EXPECT_EQ(result["pid"], c.pid);
    EXPECT_EQ(result["success"], c.success);
    EXPECT_TRUE(result["message"].get<std::string>().starts_with(c.message_start)) << result["message"];
  }

  // Entries that are not strings are dropped without a result, so of 12, null and "34a" only the
  // last is answered. The number 12 is not turned into a pid.
  const Json one = data(call("POST", "/api/perf/kill-batch", token, R"({"pids": [12, null, "34a"]})"));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (Json{{"pid", "34a"}, {"success", false}, {"message", "Invalid PID"}}));
  // Repeated pids are not merged: two entries give two results.
  const Json twice = data(call("POST", "/api/perf/kill-batch", token, R"({"pids": ["999999", "999999"]})"));
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[0], twice[1]);
  EXPECT_EQ(twice[0]["message"], "No such process 999999; nothing was terminated");
}

TEST_F(PerfRoutes, KillBodiesAreCheckedBeforeTheSession) {
  // No request here gets as far as ending a process, so a SQLite session is enough.
  const std::string token = sqlite_session();
  // A browser session whose database session is gone: the gate lets it
  // through, the monitor lookup does not.
  const std::string closed = env.app_session();
  // {"pid": "1"} is 12 bytes long, and blanks fill it up to 65,536. Blanks after a JSON value are
  // allowed, so the body is valid at exactly the limit, and one more blank goes over it.
  const std::string padded = std::string(R"({"pid": "1"})") + std::string(65'536 - 12, ' ');
  ASSERT_EQ(padded.size(), 65'536u);
  struct Case {
    const char* name;
    const char* path;
    std::string body;
    std::string message;  // after "Query failed: "
  };
  // Valid JSON of the wrong shape counts as a missing field; only "{pid" is a parse error. A batch
  // without a single string is refused like an empty one, whereas one string among other values is
  // enough for the batch route to answer.
  const std::vector<Case> cases = {
      {"number pid", "/api/perf/kill", R"({"pid": 1234})", "Missing 'pid' field"},
      {"array body", "/api/perf/kill", "[]", "Missing 'pid' field"},
      {"number body", "/api/perf/kill", "12", "Missing 'pid' field"},
      {"not JSON", "/api/perf/kill", "{pid", "Invalid JSON: "},
      {"one byte too many", "/api/perf/kill", padded + " ", "Failed to read body: length limit exceeded"},
      {"empty pids", "/api/perf/kill-batch", R"({"pids": []})", "Missing or empty 'pids' array"},
      {"pids a string", "/api/perf/kill-batch", R"({"pids": "12"})", "Missing or empty 'pids' array"},
      {"no pids", "/api/perf/kill-batch", "{}", "Missing or empty 'pids' array"},
      {"no string pid", "/api/perf/kill-batch", R"({"pids": [1, null]})", "Missing or empty 'pids' array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The live and the closed session get the same 400, which shows that the body is checked
    // before the session is looked up.
    for (const std::string& as : {token, closed}) {
      const Json error = api_error(call("POST", c.path, as, c.body), 400);
      EXPECT_EQ(error["code"], "QUERY_FAILED");
      EXPECT_TRUE(error["message"].get<std::string>().starts_with("Query failed: " + c.message)) << error["message"];
    }
  }
  // With a valid body the closed session is noticed after all, now as a 401.
  EXPECT_EQ(api_error(call("POST", "/api/perf/kill", closed, R"({"pid": "1"})"), 401)["code"], "SESSION_NOT_FOUND");

  // The largest body is read, and no content type is needed.
  const auto largest = fetch(env.port(), "POST", "/api/perf/kill", {{"cookie", "zevrindb_session=" + token}}, padded);
  // The SQLite refusal shows that the pid was read out of the full-size body.
  EXPECT_EQ(data(largest)["message"], "SQLite does not support process management");
}

TEST_F(PerfRoutes, ThePrologueTakesTheCookieFirstAndTheGroupMemberNamed) {
  const std::string sqlite = sqlite_session();
  const std::string postgres = env.connect(postgres_info());
  // This SQLite connection belongs to the same group as the PostgreSQL session, so the latter's
  // token may pick it by its id.
  const std::string member = env.connect_into_group(postgres, sqlite_info((dir.path() / "member.db").string()));
  // The number of notices tells which session answered: SQLite's snapshot has one, the PostgreSQL
  // one has none.
  const auto notices = [&](const ClientResponse& answer) { return data(answer)["permission_errors"].size(); };
  // Goes around the fixture's own call helper so that each request carries exactly the headers
  // given here.
  const auto with = [&](std::vector<Header> headers) {
    return fetch(env.port(), "GET", "/api/perf/snapshot", std::move(headers));
  };

  EXPECT_EQ(notices(with({{"authorization", "Bearer " + sqlite}})), 1u);
  // The cookie names SQLite and the bearer token PostgreSQL; the single notice shows that the
  // cookie wins.
  EXPECT_EQ(notices(with({{"cookie", "zevrindb_session=" + sqlite}, {"authorization", "Bearer " + postgres}})), 1u);
  EXPECT_EQ(notices(with({{"cookie", "zevrindb_session=" + postgres}})), 0u);
  // The cookie still belongs to the PostgreSQL session, but the header moves the request to the
  // SQLite member, as its message proves.
  const Json picked = data(with({{"cookie", "zevrindb_session=" + postgres}, {"x-connection-id", member}}));
  EXPECT_EQ(picked["permission_errors"][0]["message"], kSqliteNotice);

  struct Case {
    const char* name;
    std::vector<Header> headers;
    const char* code;
  };
  // A missing token or a wrong scheme is AUTH_FAILED. A well-formed token that nobody knows gets
  // as far as the lookup and is SESSION_NOT_FOUND.
  const std::vector<Case> cases = {
      {"nothing", {}, "AUTH_FAILED"},
      {"another scheme", {{"authorization", "Basic abc"}}, "AUTH_FAILED"},
      // The blank after "Bearer" does not survive the trip (header values are
      // trimmed); the handlers' own test below sends it.
      {"empty bearer", {{"authorization", "Bearer "}}, "AUTH_FAILED"},
      {"unknown token", {{"authorization", "Bearer nope"}}, "SESSION_NOT_FOUND"},
  };
  for (const char* path : {"/api/perf/snapshot", "/api/perf/processes"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(path) + ": " + c.name);
      EXPECT_EQ(api_error(fetch(env.port(), "GET", path, c.headers), 401)["code"], c.code);
    }
  }
}

// Behind the gate, the handlers word a missing or malformed token themselves.
TEST_F(PerfRoutes, HandlersRefuseRequestsWithoutABearerToken) {
  AppState state = desktop_state();
  // The pointer shares no ownership, so the engine is not deleted when the state goes out of
  // scope. The fixture's environment has to outlive the state.
  state.engine = std::shared_ptr<sdk::ZevrinDb>(std::shared_ptr<void>(), &env.engine());
  struct Case {
    std::optional<std::string> authorization;
    std::string message;
  };
  // "Bearer " with nothing behind it has the right scheme, so it passes the header check and fails
  // at the session lookup with that message.
  const std::vector<Case> cases = {
      {std::nullopt, "Authentication failed: Missing session cookie or Authorization header"},
      {"Basic abc", "Authentication failed: Authorization header must be Bearer <token>"},
      {"Bearer ", "Session not found or expired"},
  };
  using Handler = boost::asio::awaitable<Response> (*)(const AppState&, Request&, RouteInput&);
  for (const Handler handler : {routes::perf::get_snapshot, routes::perf::get_processes, routes::perf::kill_process,
                                routes::perf::kill_batch, routes::perf::reset_top_query_stats}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.message);
      // The path is the same for all handlers because each is called directly and no routing takes
      // place.
      Request request(Method::Post, "/api/perf/kill");
      if (c.authorization) request.headers.set("authorization", *c.authorization);
      // The body satisfies both kill handlers at once, so their body checks pass and the refusal
      // must come from the token.
      request.set_body(R"({"pid": "1", "pids": ["1"]})");
      RouteInput input;
      const Response answer = run_sync(handler(state, request, input));
      EXPECT_EQ(answer.status, 401u);
      EXPECT_NE(answer.body.find(c.message), std::string::npos) << answer.body;
    }
  }
}

TEST_F(PerfRoutes, RedshiftRunsTheFirstFiveStepsAndRefusesTheReset) {
  std::shared_ptr<RecordingDriver> driver;
  const std::string token = recorded_session(core::DatabaseType::Redshift, driver, postgres_info());
  const Json snapshot = data(call("GET", "/api/perf/snapshot", token));
  EXPECT_FALSE(snapshot.contains("stats_collected_since"));
  const auto sent = driver->statements();
  // Five statements make up the whole snapshot of this kind. No further one asks when the
  // statistics began, in line with the missing key above.
  ASSERT_EQ(sent.size(), 5u);
  // The positions matter: the process list is sent first and the server parameters fifth.
  EXPECT_TRUE(sent[0].find("FROM pg_stat_activity a LEFT JOIN pg_roles r ON r.oid = a.usesysid") != std::string::npos);
  EXPECT_TRUE(sent[4].starts_with("SELECT name, setting, unit, short_desc, category FROM pg_settings"));
  EXPECT_FALSE(data(call("GET", "/api/perf/processes", token)).empty());

  // The capture starts just before the reset, so it does not hold events of the requests above.
  core::logging::LogCapture capture;
  const Json error = api_error(call("POST", "/api/perf/reset-top-query-stats", token), 501);
  EXPECT_EQ(error["code"], "NOT_SUPPORTED");
  EXPECT_EQ(error["message"], "Not supported: Reset top query stats is not supported for this database type.");
  EXPECT_EQ(driver->statements().size(), 6u);  // the process list only; no reset was sent
  // The line is logged although the reset was refused, so it tells of an attempt and not of a
  // success.
  const auto events = capture.events("zevrindb_server::routes::perf");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, core::logging::Level::Info);
  EXPECT_EQ(events[0].message, "resetting pg_stat_statements (top query stats)");
  EXPECT_TRUE(events[0].fields.empty());
}

TEST_F(PerfRoutes, DynamoDbListsNothingAndRefusesKillsWithoutTheDriver) {
  std::shared_ptr<RecordingDriver> driver;
  const std::string token = recorded_session(core::DatabaseType::DynamoDb, driver, postgres_info());
  EXPECT_EQ(call("GET", "/api/perf/processes", token).body, R"({"data":[]})");
  const Json killed = data(call("POST", "/api/perf/kill", token, R"({"pid": "123"})"));
  EXPECT_EQ(killed["message"], "DynamoDB is a managed AWS service \u2014 there are no user processes to terminate.");
  // The size is in bytes: the text has 77 characters, and its dash takes three bytes in UTF-8,
  // which makes 79.
  EXPECT_EQ(killed["message"].get<std::string>().size(), 79u);
  EXPECT_EQ(killed["success"], false);
  // This has to be checked before the snapshot below, which does send statements; up to here
  // neither the list nor the kill has used the driver.
  EXPECT_TRUE(driver->statements().empty());
  // PostgreSQL refuses both admin commands: logged, and the snapshot still answers.
  const Json snapshot = data(call("GET", "/api/perf/snapshot", token));
  // A failed command is not taken for a missing right, so the part stays empty and no notice is
  // added.
  EXPECT_EQ(snapshot["server_params"], Json::array());
  EXPECT_EQ(snapshot["permission_errors"], Json::array());
  EXPECT_EQ(driver->statements(),
            (std::vector<std::string>{R"({"describe_limits": 1})", R"({"describe_tables_stats": 1})"}));
}

// Resets the server-wide statement statistics: holds the lock that the
// top-query tests share.
TEST_F(PerfRoutes, StatsResetNeedsTheRightAndEmptiesTheStatistics) {
  const std::string plain = scratch.create_role("perf_reset_plain");
  const std::string refused = env.connect(scratch.info(plain));
  // A missing right is a 200 with a notice that says how to get it, while a kind that has no reset
  // at all is refused with a 501 in the Redshift test.
  EXPECT_EQ(data(call("POST", "/api/perf/reset-top-query-stats", refused)),
            (Json{{"success", false},
                  {"permission_error",
                   {{"area", "top_queries_reset"},
                    {"message",
                     "Resetting pg_stat_statements requires superuser or EXECUTE privilege on "
                     "pg_stat_statements_reset()."},
                    {"required_privilege", "superuser or EXECUTE on pg_stat_statements_reset()"},
                    {"grant_sql", "GRANT EXECUTE ON FUNCTION pg_stat_statements_reset TO <your_user>;"}}}}));

  // A statement of its own: its table, unlike an alias, sets it apart from
  // every other statement the server has seen.
  const std::string marker = scratch.name("perf_marker");
  scratch.admin().run("CREATE TABLE " + marker + " (id int)");
  scratch.admin().run("SELECT count(*) FROM " + marker);
  // The statistics keep a statement with its literals replaced by $1, so this query does not count
  // itself although it contains the marker. A table name is no literal and stays in the text.
  const std::string count = "SELECT count(*) FROM pg_stat_statements WHERE query LIKE '%" + marker + "%'";
  // Not compared with 1, because the CREATE TABLE also carries the marker and may be recorded as
  // well.
  ASSERT_NE(scratch.admin().run(count), "0");
  const std::string allowed = env.connect(postgres_info());
  // On success the notice's key is left out, which the raw body shows.
  EXPECT_EQ(call("POST", "/api/perf/reset-top-query-stats", allowed).body, R"({"data":{"success":true}})");
  EXPECT_EQ(scratch.admin().run(count), "0");
  scratch.admin().run("DROP TABLE " + marker);
}

TEST_F(PerfRoutes, TheMonitorAnswersWhileUnlockedOnly) {
  // This world has an engine and a vault of its own, so locking it does not touch the sessions of
  // the fixture.
  SettingsWorld world;
  auto token =
      world.run(world.engine().connector().connect_with_context_inner(sqlite_info((dir.path() / "l.db").string()), {}));
  ASSERT_TRUE(token) << token.error().message();
  // The same request works before the lock, so the 423 below can only come from locking.
  EXPECT_EQ(world.send("GET", "/api/perf/processes", world.as(*token)).status, 200u);
  world.engine().lockable_vault()->lock();
  for (const char* path : {"/api/perf/snapshot", "/api/perf/processes"}) {
    // The token is unchanged and still valid; a locked vault is told apart from a lost session,
    // which would be a 401.
    const Json error = api_error(world.send("GET", path, world.as(*token)), 423);
    EXPECT_EQ(error["code"], "LOCKED");
  }
  // The body is a valid one, so the lock is what refuses this kill and not the body check.
  EXPECT_EQ(api_error(world.send("POST", "/api/perf/kill", world.as(*token), R"({"pid": "1"})"), 423)["code"],
            "LOCKED");
}

TEST_F(PerfRoutes, AManagerOutlivesItsSession) {
  EXPECT_EQ(env.engine().query_execution().performance_manager("no-such-token").error().kind(),
            core::ErrorKind::SessionNotFound);
  const std::string token = env.connect(postgres_info());
  // The manager is fetched while the session lives and used after it is gone.
  auto manager = env.engine().query_execution().performance_manager(token);
  ASSERT_TRUE(manager);
  // The disconnect is waited for, so the next lookup is certain to come after the session has been
  // removed.
  ASSERT_TRUE(run_sync(env.engine().teardown().disconnect(token)));
  EXPECT_EQ(env.engine().query_execution().performance_manager(token).error().kind(), core::ErrorKind::SessionNotFound);
  // The driver it holds may be closed by now: an answer or a clean error, never a crash.
  const auto snapshot = run_sync(manager->get_snapshot());
  EXPECT_TRUE(snapshot.has_value() || !snapshot.error().message().empty());
  const auto processes = run_sync(manager->get_processes());
  EXPECT_TRUE(processes.has_value() || !processes.error().message().empty());
}

}  // namespace
}  // namespace zevrindb::server::testing

namespace zevrindb::server::testing {
namespace {

const char* const kPostgresSampleReason =
    "Postgres stores the normalized query text in pg_stat_statements \u2014 the SQL shown above is the actual query "
    "template. Individual execution samples are not retained by default.";

// Reads the server-wide statement statistics: holds the lock the reset takes.
TEST_F(PerfRoutes, TopQueriesFromPostgresStatisticsWithTheirWindowAndNotice) {
  const std::string token = env.connect(postgres_info());
  const std::string marker = scratch.name("perf_top");
  scratch.admin().run("CREATE TABLE " + marker + " (id int)");
  // Parallel tests fill the statistics with statements of one call and of many, so
  // the marker stands out by its slowest run instead: no other statement waits as long.
  for (const char* pause : {"0.0", "2.5"}) {  // one constant type: one statistics entry
    // The pause and the 3 are constants, which the statistics replace by parameters. Both runs
    // therefore share one entry, which later shows a call count of 2.
    scratch.admin().run("SELECT count(*) FROM " + marker + ", pg_sleep(" + pause + ") WHERE id > 3");
  }
  // The pattern starts with the marker's SELECT, so neither the CREATE TABLE nor this lookup,
  // which starts with "SELECT queryid", can match.
  const std::string queryid = scratch.admin().run(
      "SELECT queryid FROM pg_stat_statements WHERE query LIKE 'SELECT count(*) FROM " + marker + "%' LIMIT 1");
  ASSERT_FALSE(queryid.empty());

  // Sorting by the slowest run brings the marker to the top, where the limit of 25 entries cannot
  // cut it off.
  const Json listed = data(call("GET", "/api/perf/top-queries?sort_col=max_exec_ms&sort_dir=desc&hours=24", token));
  EXPECT_EQ(keys_of(listed), (std::vector<std::string>{"queries", "permission_error"}));
  EXPECT_TRUE(listed["permission_error"].is_null());
  ASSERT_LE(listed["queries"].size(), 25u);
  // Gives a copy of the first matching entry, or nothing when the marker is not listed. The text
  // after the marker tells this query from others on the same table.
  const auto find_marker = [&](const Json& answer) -> std::optional<Json> {
    for (const Json& query : answer["queries"]) {
      if (query["sql_text"].get<std::string>().find(marker + ", pg_sleep") != std::string::npos) return query;
    }
    return std::nullopt;
  };
  const std::optional<Json> mine = find_marker(listed);
  ASSERT_TRUE(mine) << listed.dump();
  // The digest is the query id in hexadecimal. PostgreSQL stores the id as a signed 64-bit number
  // that may be negative, so it is read as unsigned first: -1 would give ffffffffffffffff.
  EXPECT_EQ((*mine)["digest"], fmt::format("{:x}", static_cast<std::uint64_t>(std::stoll(queryid))));
  EXPECT_EQ((*mine)["call_count"], 2);
  // PostgreSQL's statistics do not record when a statement last ran, so the key is absent and not
  // null.
  EXPECT_FALSE(mine->contains("last_seen"));
  EXPECT_EQ(keys_of(*mine).front(), "digest");

  // Refused windows, before and after the session is known.
  EXPECT_EQ(api_error(call("GET", "/api/perf/top-queries?hours=8761", token), 400)["message"],
            "Query failed: 'hours' must be <= 8760 (got 8761)");
  // A fraction is refused, not rounded, and the message quotes the value as it was sent.
  const Json bad = api_error(call("GET", "/api/perf/top-queries?hours=1.5", token), 400);
  EXPECT_EQ(bad["code"], "QUERY_FAILED");
  EXPECT_EQ(bad["message"], R"(Query failed: Invalid 'hours' value: "1.5" (must be a non-negative integer))");

  // A database without the extension: a 200 with the notice.
  const std::string bare = scratch.create_database("perf_bare");
  // The login is not a restricted role, so the missing extension alone is what triggers the
  // notice.
  const std::string bare_token = env.connect(scratch.info({}, bare));
  const Json notice = data(call("GET", "/api/perf/top-queries", bare_token));
  EXPECT_TRUE(notice["queries"].empty());
  EXPECT_EQ(notice["permission_error"]["area"], "top_queries");
  // The text names both causes, because the same notice covers a missing role and a missing
  // extension.
  EXPECT_EQ(notice["permission_error"]["required_privilege"],
            "pg_read_all_stats role or CREATE EXTENSION pg_stat_statements");
  // Only the length of the grant text is pinned here, so a change in its wording shows up as a
  // different number.
  EXPECT_EQ(notice["permission_error"]["grant_sql"].get<std::string>().size(), 105u);
  EXPECT_NE(notice["permission_error"]["message"].get<std::string>().find("\"pg_stat_statements\" does not exist"),
            std::string::npos);

  // PostgreSQL keeps no single executions, so the answer is a null statement with a reason instead
  // of an error, even for a digest that matches nothing.
  EXPECT_EQ(data(call("GET", "/api/perf/query-sample?digest=abc", token)),
            (Json{{"sql", nullptr}, {"reason", kPostgresSampleReason}}));
  scratch.admin().run("DROP TABLE " + marker);
}

TEST_F(PerfRoutes, TopQueriesOfOtherKindsAndFailuresThatStayInTheLog) {
  const std::string sqlite = sqlite_session();
  // Unlike the snapshot, this route gives SQLite no notice: the list is empty and the error is
  // null, with or without a window.
  EXPECT_EQ(call("GET", "/api/perf/top-queries?hours=5", sqlite).body,
            R"({"data":{"queries":[],"permission_error":null}})");
  EXPECT_EQ(data(call("GET", "/api/perf/query-sample", sqlite)),
            (Json{{"sql", nullptr}, {"reason", "Query sample lookup is not supported for this database."}}));

  // SQL Server's statement on a PostgreSQL server fails without a missing privilege.
  std::shared_ptr<RecordingDriver> driver;
  // The monitor takes this session for SQL Server and sends T-SQL, which PostgreSQL rejects as bad
  // syntax.
  const std::string mssql = recorded_session(core::DatabaseType::Mssql, driver, postgres_info());
  // Only a missing right becomes a notice. Any other failure is a 500 with a general message,
  // which leaves the server's own text out of the answer.
  const Json failed = api_error(call("GET", "/api/perf/top-queries", mssql), 500);
  EXPECT_EQ(failed["message"], "Internal error");
  ASSERT_EQ(driver->statements().size(), 1u);
  // The list limit of 25 is written into the statement itself, so the server does the cutting.
  EXPECT_TRUE(driver->statements()[0].starts_with("SELECT TOP 25 "));

  const std::string mysql = env.connect(zevrindb::testing::test_server_info("MYSQL", core::DatabaseType::Mysql));
  // The second digest decodes to ab' OR '1. It and the missing digest get the same reason, since
  // neither has the form of a digest.
  for (const char* target : {"/api/perf/query-sample", "/api/perf/query-sample?digest=ab'%20OR%20'1"}) {
    EXPECT_EQ(data(call("GET", target, mysql)), (Json{{"sql", nullptr}, {"reason", "Invalid digest format"}}));
  }
  // The sort column is one that the other tests do not use; the route must accept it for MySQL and
  // still keep to 25 entries.
  const Json listed = data(call("GET", "/api/perf/top-queries?sort_col=rows_sent", mysql));
  EXPECT_TRUE(listed["permission_error"].is_null());
  EXPECT_LE(listed["queries"].size(), 25u);
  const Json processes = data(call("GET", "/api/perf/processes", mysql));
  EXPECT_FALSE(processes.empty());
}

}  // namespace
}  // namespace zevrindb::server::testing
