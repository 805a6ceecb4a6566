// GET and POST /api/autocomplete over HTTP: case-blind matching of tables and
// "table.column" entries on PostgreSQL and MariaDB, the session's names kept
// until DDL or a schema refresh on every kind, and the request rules (query
// string against body, limits, defaults, failures) over a SQLite file.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "integration/catalogue_wrapper.hpp"
#include "integration/route_test_base.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/driver_sqlite/factory.hpp"
#include "zevrindb/sdk/active_session.hpp"

namespace zevrindb::server::testing {
namespace {

// Keeps the array's order, so comparing the result with a vector checks order as well as content.
// Tests that don't care about order copy it into a set first.
std::vector<std::string> strings(const Json& array) {
  std::vector<std::string> out;
  for (const Json& item : array) out.push_back(item.get<std::string>());
  return out;
}

// Servers where users, Orders and orders can live side by side.
class AutocompleteMatchingTest : public RouteTest {
 protected:
  // On PostgreSQL the tables go into a new schema named by the "ac." prefix. On MariaDB the prefix
  // is empty, and the second argument of db.run sends the statements to the second database
  // instead.
  void SetUp() override {
    const bool pg = GetParam() == Kind::Postgres;
    schema = pg ? "ac" : db.other_schema();
    const std::string p = pg ? "ac." : "";
    // Orders and UserId must be quoted because PostgreSQL folds unquoted names to lower case.
    // Unquoted, Orders would become orders and clash with the third CREATE TABLE.
    const std::string q = pg ? "\"" : "`";
    if (pg) db.run("CREATE SCHEMA ac");
    for (const std::string& sql :
         {"CREATE TABLE " + p + "users (id int, user_name text)",
          "CREATE TABLE " + p + q + "Orders" + q + " (" + q + "UserId" + q + " int, note text)",
          "CREATE TABLE " + p + "orders (order_id int, total int)"}) {
      db.run(sql, !pg);
    }
  }
  // Checks the status and the exact keys of the answer on each call, so the tests below can go
  // straight to the names.
  Json suggestions(const ClientResponse& answer) {
    EXPECT_EQ(answer.status, 200u) << answer.body;
    Json body = body_of(answer);
    EXPECT_EQ(keys_of(body["data"]), (std::vector<std::string>{"tables", "columns"}));
    return body["data"];
  }
  std::string schema;
};

TEST_P(AutocompleteMatchingTest, PrefixMatchesIgnoringCaseAndKeepsTheDriversSpelling) {
  // A column matches on its own name, not on its table's. "US" finds UserId and user_name, but
  // users.id stays out although "users" itself starts with the prefix.
  const Json us = suggestions(get("/api/autocomplete?schema=" + encode_segment(schema) + "&prefix=US"));
  EXPECT_EQ(strings(us["tables"]), std::vector<std::string>{"users"});
  const auto us_columns = strings(us["columns"]);
  EXPECT_EQ(std::set<std::string>(us_columns.begin(), us_columns.end()),
            (std::set<std::string>{"Orders.UserId", "users.user_name"}));

  // The same request as a JSON body. Both spellings of the table match "ORD", yet orders.total is
  // missing because "total" does not start with it.
  const Json ord = suggestions(post("/api/autocomplete", Json{{"schema", schema}, {"prefix", "ORD"}}.dump()));
  const auto ord_tables = strings(ord["tables"]);
  EXPECT_EQ(std::set<std::string>(ord_tables.begin(), ord_tables.end()), (std::set<std::string>{"Orders", "orders"}));
  EXPECT_EQ(strings(ord["columns"]), std::vector<std::string>{"orders.order_id"});

  // No prefix: every table and every column, tables in the sidebar's order.
  const Json all = suggestions(get("/api/autocomplete?schema=" + encode_segment(schema)));
  // The tables route is asked after the unfiltered completion was taken, so its listing cannot
  // have influenced the order being compared.
  Json listed = body_of(get("/api/schemas/" + encode_segment(schema) + "/tables"))["data"]["tables"];
  std::vector<std::string> sidebar;
  for (const Json& table : listed) sidebar.push_back(table["name"]);
  EXPECT_EQ(strings(all["tables"]), sidebar);
  // MariaDB's second database also holds the fixture's notes (id, body).
  EXPECT_EQ(all["columns"].size(), GetParam() == Kind::MariaDb ? 8u : 6u) << all.dump();
}

// SQLite is left out because it compares table names without regard to case, so Orders and orders
// could not both exist there.
INSTANTIATE_TEST_SUITE_P(Databases, AutocompleteMatchingTest, ::testing::Values(Kind::Postgres, Kind::MariaDb),
                         test_name);

// Autocomplete answers from the session's names: DDL run through the program
// shows in the next answer, row writes keep the names held, and the schema
// tree's refresh reads them again.
class AutocompleteCatalogueTest : public RouteTest {
 protected:
  // One answer as a comparable value. Equality is member by member and in order, and Names{}
  // stands for "nothing matched".
  struct Names {
    std::vector<std::string> tables;
    std::vector<std::string> columns;
    friend bool operator==(const Names&, const Names&) = default;
  };
  // GoogleTest finds this by argument-dependent lookup and uses it in failure messages, which
  // would otherwise show the struct as raw bytes.
  friend void PrintTo(const Names& names, std::ostream* out) {
    *out << ::testing::PrintToString(names.tables) << " " << ::testing::PrintToString(names.columns);
  }

  // Uses EXPECT rather than ASSERT because GoogleTest's ASSERT macros need a function that returns
  // void.
  Names complete(const std::string& prefix) {
    const ClientResponse answer = post("/api/autocomplete", Json{{"schema", db.schema()}, {"prefix", prefix}}.dump());
    EXPECT_EQ(answer.status, 200u) << answer.body;
    const Json data = body_of(answer)["data"];
    Names names;
    for (const Json& t : data["tables"]) names.tables.push_back(t.get<std::string>());
    for (const Json& c : data["columns"]) names.columns.push_back(c.get<std::string>());
    return names;
  }
};

TEST_P(AutocompleteCatalogueTest, DdlRunThroughTheProgramShowsInTheNextAnswer) {
  // This first call makes the session hold its names before any DDL runs. Without it the first
  // step could pass on a fresh read and would prove nothing about held names being dropped.
  ASSERT_EQ(complete("zz"), Names{});
  // The expected names are the whole state under the prefix after the statement, not just the
  // change it made.
  struct Step {
    std::string sql;
    Names after;
  };
  // The steps build on each other and must stay in this order: the table made first is altered,
  // renamed and finally dropped. Its column "other" is never expected, since it does not start
  // with zz.
  const Step steps[] = {
      {"CREATE TABLE " + table("zz_made") + " (zz_id int, other int)", {{"zz_made"}, {"zz_made.zz_id"}}},
      {"ALTER TABLE " + table("zz_made") + " ADD COLUMN zz_more int",
       {{"zz_made"}, {"zz_made.zz_id", "zz_made.zz_more"}}},
      {"ALTER TABLE " + table("zz_made") + " RENAME TO zz_renamed",
       {{"zz_renamed"}, {"zz_renamed.zz_id", "zz_renamed.zz_more"}}},
      {"CREATE TABLE " + table("zz_second") + " (zz_x int)",
       {{"zz_renamed", "zz_second"}, {"zz_renamed.zz_id", "zz_renamed.zz_more", "zz_second.zz_x"}}},
      {"DROP TABLE " + table("zz_renamed"), {{"zz_second"}, {"zz_second.zz_x"}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.sql);
    // The statement has to go through the program and not through db.run, because the program can
    // only react to DDL that it sees.
    run_confirmed(step.sql);
    Names now = complete("ZZ");
    // Table order is the driver's; the statement's effect is what counts.
    std::sort(now.tables.begin(), now.tables.end());
    // Only the tables were sorted. Columns are compared as answered, so zz_renamed's entries must
    // come before zz_second's, and each table's columns in the order they were added.
    EXPECT_EQ(now, step.after);
  }
}

TEST_P(AutocompleteCatalogueTest, RowWritesKeepTheNamesAndTheSchemaRefreshRereadsThem) {
  // Fills the held names while zz_outside does not exist yet, which is what makes the later empty
  // answers meaningful.
  ASSERT_EQ(complete("zz"), Names{});
  // A table made behind the program's back, then a row write through it.
  db.run("CREATE TABLE " + table("zz_outside") + " (zz_col int)");
  // The write goes to the new table itself, so even a statement that uses zz_outside successfully
  // must not bring its name into the suggestions.
  run_confirmed("INSERT INTO " + table("zz_outside") + " VALUES (1)");
  // Asked twice: the first answer shows that the write kept the names, the second that answering
  // did not cause a new read either.
  EXPECT_EQ(complete("zz"), Names{}) << "a row write should not drop the names held";
  EXPECT_EQ(complete("zz"), Names{});

  // Called for its side effect of reading the names again. The list it returns is not examined
  // here.
  const ClientResponse listed = get("/api/schemas/" + encode_segment(db.schema()) + "/tables");
  ASSERT_EQ(listed.status, 200u) << listed.body;
  EXPECT_EQ(complete("zz"), (Names{{"zz_outside"}, {"zz_outside.zz_col"}}));
}

ZEVRINDB_ON_EVERY_DATABASE(AutocompleteCatalogueTest);

// On SQLite the schema keeps its name, main, across the switch, so only
// forgetting the names held shows the second database's tables.
using AutocompleteSwitchTest = AutocompleteCatalogueTest;

TEST_P(AutocompleteSwitchTest, ADatabaseSwitchReadsTheNamesAgain) {
  // Loads the first database's names, so that there is something to forget when the switch comes.
  EXPECT_EQ(complete("cust").tables, std::vector<std::string>{"customers"});
  const ClientResponse switched = post("/api/switch-database", Json{{"database", db.second_database()}}.dump());
  ASSERT_EQ(switched.status, 200u) << switched.body;
  // The two checks belong together. An empty answer for "cust" shows the old names are gone, and
  // "notes" shows that the second database was read, not that the names were merely cleared.
  EXPECT_EQ(complete("cust"), Names{});
  EXPECT_EQ(complete("not").tables, std::vector<std::string>{"notes"});
}

// The alias gives the shared fixture a second suite name, so this test can be instantiated for
// SQLite alone while the other suite runs on all kinds.
INSTANTIATE_TEST_SUITE_P(Databases, AutocompleteSwitchTest, ::testing::Values(Kind::Sqlite), test_name);

// A SQLite file behind a driver that records which schema was listed and can
// fail one table's columns or the listing itself.
class AutocompleteRequestTest : public ::testing::Test {
 protected:
  // Builds the session by hand instead of connecting over HTTP, because the driver behind it has
  // to be the wrapper the tests control.
  void SetUp() override {
    auto real = driver_sqlite::SqliteDriverFactory().create(info);
    ASSERT_TRUE(real.has_value()) << real.error().message();
    std::shared_ptr<const core::DatabaseDriver> inner(std::move(*real));
    for (const char* sql : {"CREATE TABLE alpha (a_id INTEGER, b_note TEXT)", "CREATE TABLE beta (a_ref INTEGER)",
                            "CREATE TABLE broken (a_lost INTEGER)"}) {
      // Runs on the inner driver, so the setup does not pass through the wrapper.
      ASSERT_TRUE(inner->execute(sql).has_value()) << sql;
    }
    wrapper = std::make_shared<CatalogueWrapper>(inner);
    // The table does exist, so its name is listed as usual and only the reading of its columns
    // fails.
    wrapper->failing_columns = "broken";
    // The session manager issues the token, and the active session holding the wrapper is then
    // stored under that same token. Both are needed for a request to find its way to the wrapper.
    auto record = run_sync(env.engine().session_manager()->create_session_with_ttl(
        core::json::JsonValue(core::json::JsonObject{{"database_type", std::string("sqlite")}}), 600));
    ASSERT_TRUE(record.has_value());
    token = std::string(record->value());
    sdk::ActiveSession session;
    session.info = core::json::JsonValue(core::json::JsonObject{});
    // The fixture keeps its own pointer to the wrapper, so a test can switch failures on and read
    // the record while the session is using it.
    session.driver = wrapper;
    env.engine().insert_session_for_testing(token, std::move(session));
  }
  ClientResponse send(std::string_view method, const std::string& target, std::string_view body = {}) {
    return env.call(method, target, token, body);
  }
  // The answer's data, and the schema the driver was asked to list.
  std::pair<Json, std::string> completed(const ClientResponse& answer) {
    EXPECT_EQ(answer.status, 200u) << answer.body;
    const auto listed = wrapper->listed();
    return {body_of(answer)["data"], listed.empty() ? "<none>" : listed.back()};
  }

  // Members are initialised in declaration order, and info's initialiser reads dir, so dir must
  // come first. It is also destroyed last, after env and the wrapper have let go of the database
  // file.
  zevrindb::testing::TempDir dir;
  core::ConnectionInfo info = [this] {
    core::ConnectionInfo i;
    i.database_type = core::DatabaseType::Sqlite;
    // For SQLite the host field carries the path of the file.
    i.host = (dir.path() / "ac.db").string();
    return i;
  }();
  RouteEnv env;
  std::shared_ptr<CatalogueWrapper> wrapper;
  std::string token;
};

TEST_F(AutocompleteRequestTest, WhereTheParametersComeFrom) {
  struct Case {
    const char* name;
    const char* method;
    std::string target;
    std::string body;
    std::string schema;  // as listed
    std::vector<std::string> tables;
    std::vector<std::string> columns;
  };
  // broken.a_lost is absent because the wrapper fails that table's columns. The request still
  // succeeds with the columns of the other tables.
  const std::vector<std::string> every_column = {"alpha.a_id", "alpha.b_note", "beta.a_ref"};
  // Tables and columns are matched separately: "A_" finds a_id and a_ref but not alpha, whose
  // second letter is l. In "my+s%63hema" the plus becomes a space and %63 becomes c. The same
  // tables come back whatever schema is named, so the recorded name is what tells these cases
  // apart.
  const Case cases[] = {
      {"GET without a query string: default schema, empty prefix",
       "GET",
       "/api/autocomplete",
       "",
       "main",
       {"alpha", "beta", "broken"},
       every_column},
      {"query string wins over a body that is not JSON",
       "POST",
       "/api/autocomplete?prefix=b",
       "not json",
       "main",
       {"beta", "broken"},
       {"alpha.b_note"}},
      {"query string of other keys: the body counts",
       "POST",
       "/api/autocomplete?x=1",
       R"({"prefix":"A_"})",
       "main",
       {},
       {"alpha.a_id", "beta.a_ref"}},
      {"empty body: defaults", "POST", "/api/autocomplete", "", "main", {"alpha", "beta", "broken"}, every_column},
      {"schema key without =: the empty name",
       "GET",
       "/api/autocomplete?schema",
       "",
       "",
       {"alpha", "beta", "broken"},
       every_column},
      {"JSON null schema: the default",
       "POST",
       "/api/autocomplete",
       R"({"schema":null,"prefix":null})",
       "main",
       {"alpha", "beta", "broken"},
       every_column},
      {"repeated prefix: the last", "GET", "/api/autocomplete?prefix=a&prefix=be", "", "main", {"beta"}, {}},
      {"plus and escapes decoded",
       "GET",
       "/api/autocomplete?schema=my+s%63hema&prefix=al",
       "",
       "my schema",
       {"alpha"},
       {}},
      {"broken's columns add nothing, its name still matches",
       "GET",
       "/api/autocomplete?prefix=BR",
       "",
       "main",
       {"broken"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [data, listed] = completed(send(c.method, c.target, c.body));
    EXPECT_EQ(listed, c.schema);
    EXPECT_EQ(strings(data["tables"]), c.tables);
    EXPECT_EQ(strings(data["columns"]), c.columns);
  }
}

TEST_F(AutocompleteRequestTest, QueryStringOverABodyIsLoggedAtDebug) {
  // Must exist before the requests, since it collects what is logged while it is alive.
  core::logging::LogCapture capture;
  // Only this request has both a query string and a body. The GET after it has no body and must
  // log nothing, so exactly one message is expected below.
  ASSERT_EQ(send("POST", "/api/autocomplete?schema=main", R"({"prefix":"zz"})").status, 200u);
  ASSERT_EQ(send("GET", "/api/autocomplete?schema=main").status, 200u);
  std::vector<std::string> messages;
  for (const auto& event : capture.events("zevrindb_server::routes::schema")) {
    EXPECT_EQ(event.level, core::logging::Level::Debug);
    messages.push_back(event.message);
  }
  EXPECT_EQ(messages, std::vector<std::string>{
                          "autocomplete: client sent both query-string and POST — query string wins, body ignored"});
}

TEST_F(AutocompleteRequestTest, RefusedRequests) {
  struct Case {
    const char* name;
    std::string target;
    std::string body;
    unsigned status;
    std::string message;  // its start
  };
  // The longest value accepted. One more "p" makes the refused 257 bytes.
  const std::string p256(256, 'p');
  // Bodies that cannot be read or parsed give 400, values that are too long give 413. The large
  // body is 64 * 1024 + 1 = 65537 bytes, one over the limit. Only the start of each message is
  // compared.
  const Case cases[] = {
      {"body null", "/api/autocomplete", "null", 400, "Query failed: Invalid JSON body: invalid type: null"},
      {"body a string", "/api/autocomplete", R"("users")", 400,
       "Query failed: Invalid JSON body: invalid type: string"},
      {"body a number", "/api/autocomplete", "5", 400, "Query failed: Invalid JSON body: invalid type: integer"},
      {"prefix of another type", "/api/autocomplete", R"({"prefix":1})", 400, "Query failed: Invalid JSON body: "},
      {"body over 64 KiB", "/api/autocomplete", std::string(65'537, ' '), 400,
       "Query failed: Failed to read request body: "},
      {"prefix of 257 bytes", "/api/autocomplete?prefix=" + p256 + "p", "", 413,
       "Query too long: 257 bytes, max 256 bytes"},
      {"schema of 300 bytes", "/api/autocomplete", Json{{"schema", std::string(300, 's')}, {"prefix", "a"}}.dump(), 413,
       "Query too long: 300 bytes, max 256 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json error = api_error(send("POST", c.target, c.body), c.status);
    EXPECT_TRUE(error.value("message", "").starts_with(c.message)) << error.dump();
  }
  // 256 bytes pass.
  EXPECT_EQ(send("GET", "/api/autocomplete?prefix=" + p256).status, 200u);
  // The limit holds for the schema as well as the prefix, so both are tried at exactly 256 bytes.
  EXPECT_EQ(send("POST", "/api/autocomplete", Json{{"schema", p256}}.dump()).status, 200u);

  // Set last, because the requests above need a working listing. The expected error also depends
  // on this request reaching the driver, as an answer from held names would succeed.
  wrapper->failing_listing = true;
  EXPECT_EQ(api_error(send("GET", "/api/autocomplete"), 400).value("message", ""), "Query failed: tables unreadable");
  // Uses the app session's token instead of the one the wrapper's session is stored under, so no
  // database session is found.
  EXPECT_EQ(api_error(env.call("GET", "/api/autocomplete", env.app_session()), 401).value("code", ""),
            "SESSION_NOT_FOUND");
}

}  // namespace
}  // namespace zevrindb::server::testing
