// GET /api/graph/{schema} over HTTP on PostgreSQL (a 300-table schema),
// MariaDB and SQLite (smaller ones of the same shape): the table limit, the
// edges between drawn tables only, key columns marked whatever their target,
// failures of the driver's batch calls, and a switch or disconnect waiting
// for a graph being built.

#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "integration/catalogue_wrapper.hpp"
#include "integration/route_test_base.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/driver_sqlite/factory.hpp"
#include "zevrindb/sdk/active_session.hpp"
#include "zevrindb/sdk/teardown.hpp"

namespace zevrindb::server::testing {
namespace {

using namespace std::chrono_literals;

// t001 references itself; t002's key is also its foreign key to t001; every
// other tNNN has two keys to t001 and one to zz_far, which sorts last and so
// lies past the limit; t003 also references the same-named t001 of the
// other schema (not on SQLite, whose keys stay within one file).
class GraphRoutesTest : public RouteTest {
 protected:
  // Builds the same shape on each kind but in a different place: PostgreSQL in a schema of its
  // own, MariaDB in the second database, SQLite beside the fixture's tables. The last two already
  // hold other tables, so the tests compare with listing() instead of counting on `tables` alone.
  void SetUp() override {
    if (GetParam() == Kind::Postgres) {
      db.run("CREATE SCHEMA g");
      graph_schema = "g";
      twin_schema = "extra";
      // Must stay above the limit the drawing test expects: 300 tables against the default of 200
      // here, 20 against an explicit 10 on the other kinds.
      tables = 300;
    } else if (GetParam() == Kind::MariaDb) {
      graph_schema = db.other_schema();
      twin_schema = db.schema();
      tables = 20;
    } else {
      graph_schema = db.schema();
      tables = 20;
    }
    // MariaDB's tables go in by running the statement on the second database with bare names;
    // PostgreSQL's go in through the `g.` prefix on the first.
    const bool second = GetParam() == Kind::MariaDb;
    const std::string p = GetParam() == Kind::Postgres ? "g." : "";
    const auto create = [&](const std::string& name, const std::string& body) {
      db.run(fmt::format("CREATE TABLE {}{} ({})", p, name, body), second);
    };
    // The targets t001 and zz_far are made before the tables that point at them, since the servers
    // refuse a foreign key to a table that does not exist yet.
    create("t001", "id int PRIMARY KEY, parent_id int, CONSTRAINT t001_self FOREIGN KEY (parent_id) REFERENCES " + p +
                       "t001 (id)");
    create("zz_far", "id int PRIMARY KEY");
    create("t002", "id int PRIMARY KEY, CONSTRAINT t002_id FOREIGN KEY (id) REFERENCES " + p + "t001 (id)");
    // The bound leaves room for zz_far: with 300 this makes t003 to t299, which with t001, t002
    // and zz_far comes to 300 tables.
    for (int i = 3; i < tables; ++i) {
      const std::string name = fmt::format("t{:03}", i);
      std::string body = fmt::format(
          "id int PRIMARY KEY, a_id int, b_id int, far_id int, other_id int, "
          "CONSTRAINT {0}_a FOREIGN KEY (a_id) REFERENCES {1}t001 (id), "
          "CONSTRAINT {0}_b FOREIGN KEY (b_id) REFERENCES {1}t001 (id), "
          "CONSTRAINT {0}_far FOREIGN KEY (far_id) REFERENCES {1}zz_far (id)",
          name, p);
      // The twin has to exist before t003 is created with a key to it. The other_id column is in
      // the table body on each kind; only its constraint depends on there being a twin schema.
      if (i == 3 && !twin_schema.empty()) {
        if (GetParam() == Kind::Postgres) {
          db.run("CREATE TABLE extra.t001 (id int PRIMARY KEY)");
        } else {
          db.run("CREATE TABLE t001 (id int PRIMARY KEY)");
        }
        body += fmt::format(", CONSTRAINT t003_other FOREIGN KEY (other_id) REFERENCES {}.t001 (id)", twin_schema);
      }
      create(name, body);
    }
  }

  // Returns the content of `data`, after checking that the answer is a 200 with no other top-level
  // key. `query` is appended as it stands, so it brings its own question mark.
  Json graph(const std::string& query = "") {
    const ClientResponse answer = get("/api/graph/" + encode_segment(graph_schema) + query);
    EXPECT_EQ(answer.status, 200u) << answer.body.substr(0, 300);
    Json body = body_of(answer);
    EXPECT_EQ(keys_of(body), std::vector<std::string>{"data"});
    return body["data"];
  }
  // The schema's tables in the driver's order, as the sidebar lists them.
  Json listing() { return body_of(get("/api/schemas/" + encode_segment(graph_schema) + "/tables"))["data"]["tables"]; }

  std::string graph_schema;
  std::string twin_schema;
  // Tables made by SetUp, zz_far included; tables the fixture had already put in the schema are
  // not counted.
  int tables = 0;
};

// The result points into `graph`, so it must not outlive it, and is null when no node has that id.
// The callers dereference it directly and so rely on t002 and t003 being within the limit.
const Json* node_named(const Json& graph, const std::string& name) {
  for (const Json& node : graph["nodes"]) {
    if (node["id"] == name) return &node;
  }
  return nullptr;
}

// Copies the columns, so the map may outlive the node; looking a missing column up with at()
// throws and fails the test.
std::map<std::string, Json> columns_of(const Json& node) {
  std::map<std::string, Json> out;
  for (const Json& column : node["columns"]) out[column["name"]] = column;
  return out;
}

TEST_P(GraphRoutesTest, DrawsTheFirstTablesAndEdgesBetweenThem) {
  const Json listed = listing();
  // PostgreSQL sends no limit at all, which pins the default at 200; the smaller schemas ask for
  // 10.
  const std::size_t limit = GetParam() == Kind::Postgres ? 200 : 10;
  const Json drawn = GetParam() == Kind::Postgres ? graph() : graph("?limit=10");
  ASSERT_EQ(drawn["nodes"].size(), limit);
  // Without tables left over, the checks on what lies past the limit would prove nothing.
  ASSERT_GT(listed.size(), limit);
  std::set<std::string> names;
  for (std::size_t i = 0; i < limit; ++i) {
    const Json& node = drawn["nodes"][i];
    EXPECT_EQ(keys_of(node), (std::vector<std::string>{"id", "name", "columns", "row_count"}));
    // Position by position: the graph must take the first tables of the sidebar's order, not just
    // any ten or 200 of them.
    EXPECT_EQ(node["id"], listed[i]["name"]) << i;
    EXPECT_EQ(node["name"], node["id"]);
    EXPECT_EQ(node["row_count"], listed[i]["row_count_estimate"]) << node["id"];
    names.insert(node["id"]);
  }
  EXPECT_FALSE(names.contains("zz_far"));

  // A multimap, because one table can be the source of several edges, as t003 is with a_id and
  // b_id.
  std::multimap<std::string, Json> edges_from;
  for (const Json& edge : drawn["edges"]) {
    EXPECT_EQ(keys_of(edge),
              (std::vector<std::string>{"id", "source", "target", "source_column", "target_column", "label"}));
    // An edge with an end that was not drawn would point at nothing, so both ends must be among
    // the nodes.
    EXPECT_TRUE(names.contains(edge["source"]) && names.contains(edge["target"])) << edge.dump();
    EXPECT_NE(edge["target"], "zz_far");
    EXPECT_EQ(edge["label"], edge["id"]);
    edges_from.emplace(edge["source"], edge);
  }

  // Itself.
  const auto self = edges_from.equal_range("t001");
  ASSERT_EQ(std::distance(self.first, self.second), 1);
  EXPECT_EQ(self.first->second["target"], "t001");
  EXPECT_EQ(self.first->second["source_column"], "parent_id");
  EXPECT_EQ(self.first->second["target_column"], "id");

  // A key that is also a foreign key.
  const auto t002 = columns_of(*node_named(drawn, "t002"));
  // Compares the whole object, so an extra or missing field fails too. The type's name differs
  // between databases and is therefore taken from the answer itself.
  EXPECT_EQ(t002.at("id"), Json::parse(R"({"name":"id","data_type":")" + t002.at("id")["data_type"].get<std::string>() +
                                       R"(","is_primary_key":true,"is_foreign_key":true})"));

  // Two keys to one table; the key past the limit and the key into the
  // other schema's same-named table draw nothing, but their columns are marked.
  std::set<std::string> t003_edges;
  for (auto [at, end] = edges_from.equal_range("t003"); at != end; ++at) {
    EXPECT_EQ(at->second["target"], "t001");
    t003_edges.insert(at->second["source_column"].get<std::string>() + "/" + at->second["id"].get<std::string>());
  }
  // t003 has four foreign keys (three on SQLite) but draws two. Matching targets by table name
  // alone would take the twin's t001 for this schema's and give a third edge, from other_id.
  ASSERT_EQ(t003_edges.size(), 2u) << drawn["edges"].dump();
  // The set is sorted and its entries begin with the source column, so a_id comes first and b_id
  // second.
  EXPECT_TRUE(t003_edges.begin()->starts_with("a_id/"));
  EXPECT_TRUE(std::next(t003_edges.begin())->starts_with("b_id/"));
  const auto t003 = columns_of(*node_named(drawn, "t003"));
  for (const char* column : {"a_id", "b_id", "far_id"}) EXPECT_TRUE(t003.at(column)["is_foreign_key"]) << column;
  EXPECT_EQ(t003.at("other_id")["is_foreign_key"], !twin_schema.empty());
  EXPECT_FALSE(t003.at("id")["is_foreign_key"]);
  EXPECT_TRUE(t003.at("id")["is_primary_key"]);
}

// Out-of-range numbers are brought into the range, not refused: 0 draws one table, and 5000 draws
// the whole schema, which has far fewer than a thousand.
TEST_P(GraphRoutesTest, LimitIsHeldBetweenOneAndAThousand) {
  const Json one = graph("?limit=0");
  ASSERT_EQ(one["nodes"].size(), 1u);
  EXPECT_EQ(one["nodes"][0]["id"], listing()[0]["name"]);
  const Json all = graph("?limit=5000");
  EXPECT_EQ(all["nodes"].size(), listing().size());
  EXPECT_EQ(all["nodes"].back()["id"], "zz_far");
  std::size_t to_far = 0;
  for (const Json& edge : all["edges"]) to_far += edge["target"] == "zz_far" ? 1 : 0;
  // Each table from t003 on has one key to zz_far, while t001, t002 and zz_far have none: 300 - 3
  // = 297 edges on PostgreSQL, 20 - 3 = 17 elsewhere.
  EXPECT_EQ(to_far, static_cast<std::size_t>(tables - 3));
}

TEST_P(GraphRoutesTest, EmptySchemaAndBadRequests) {
  if (GetParam() != Kind::Sqlite) {  // SQLite lists its one file's tables whatever the schema
    const ClientResponse none = get("/api/graph/nothing_here");
    EXPECT_EQ(none.status, 200u);
    EXPECT_EQ(none.body, R"({"data":{"nodes":[],"edges":[]}})");
  }

  // Zero is raised to one, but a negative number, a non-number or a repeated parameter is refused,
  // with plain text in place of the API's JSON error.
  for (const std::string query : {"?limit=abc", "?limit=-1", "?limit=1&limit=2"}) {
    const ClientResponse refused = get("/api/graph/" + encode_segment(graph_schema) + query);
    EXPECT_EQ(refused.status, 400u) << query;
    EXPECT_TRUE(refused.header("content-type").value_or("").starts_with("text/plain")) << query;
  }
  // The byte FF never occurs in UTF-8, so this segment cannot be decoded to a schema name.
  const ClientResponse undecodable = get("/api/graph/%FF");
  EXPECT_EQ(undecodable.status, 400u);
  EXPECT_TRUE(undecodable.header("content-type").value_or("").starts_with("text/plain"));

  // Both are 401 and differ by code: the token from app_session() finds no database session, while
  // an empty one fails authentication. The schema plays no part, as `g` exists only on PostgreSQL.
  EXPECT_EQ(api_error(env.call("GET", "/api/graph/g", env.app_session()), 401).value("code", ""), "SESSION_NOT_FOUND");
  EXPECT_EQ(api_error(env.call("GET", "/api/graph/g", ""), 401).value("code", ""), "AUTH_FAILED");
}

ZEVRINDB_ON_EVERY_DATABASE(GraphRoutesTest);

// Over SQLite files through a driver that misbehaves on request.
class GraphOverWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SQLite accepts a reference to a table that is created later, so `a` can come before `b`.
    run(first, "CREATE TABLE a (id INTEGER PRIMARY KEY, b_id INTEGER REFERENCES b (id))");
    run(first, "CREATE TABLE b (id INTEGER PRIMARY KEY)");
    // The two files share no table name, so the node ids tell which file an answer was read from.
    run(second, "CREATE TABLE only_in_the_second (id INTEGER)");
  }
  static core::ConnectionInfo info(const std::string& path) {
    core::ConnectionInfo info;
    info.database_type = core::DatabaseType::Sqlite;
    info.host = "localhost";
    info.database = path;
    return info;
  }
  static std::shared_ptr<const core::DatabaseDriver> open(const std::string& path) {
    auto real = driver_sqlite::SqliteDriverFactory().create(info(path));
    // Throws because the ASSERT macros only work in functions returning void.
    if (!real) throw std::runtime_error(real.error().message());
    return std::shared_ptr<const core::DatabaseDriver>(std::move(*real));
  }
  static void run(const std::string& path, const std::string& sql) {
    auto done = open(path)->execute(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }
  // Replaces the driver of `token`'s session (its secrets stay, so it can still switch).
  void put_driver(const std::string& token, std::shared_ptr<const core::DatabaseDriver> driver) {
    // Call it after env.connect() has made the session for `token`; the new entry carries just the
    // database type and the driver.
    sdk::ActiveSession session;
    session.info = core::json::JsonValue(core::json::JsonObject{{"database_type", std::string("sqlite")}});
    session.driver = std::move(driver);
    env.engine().insert_session_for_testing(token, std::move(session));
  }
  Json node_ids(const ClientResponse& answer) {
    const Json body = body_of(answer);
    Json ids = Json::array();
    for (const Json& node : body["data"]["nodes"]) ids.push_back(node["id"]);
    return ids;
  }

  // The order matters: `first` and `second` are built from `dir`, and `env`, declared last, is
  // destroyed first, so the engine is gone before the folder is.
  zevrindb::testing::TempDir dir;
  std::string first = (dir.path() / "first.db").string();
  std::string second = (dir.path() / "second.db").string();
  RouteEnv env;
};

TEST_F(GraphOverWrapperTest, AFailingBatchCallIsTheAnswer) {
  const std::string token = env.connect(info(first));
  auto wrapper = std::make_shared<CatalogueWrapper>(open(first));
  wrapper->failing_foreign_keys = true;
  put_driver(token, wrapper);
  // The failure must reach the caller as an error; a graph drawn without its edges would look like
  // a schema without foreign keys.
  const Json error = api_error(env.call("GET", "/api/graph/main", token), 400);
  EXPECT_EQ(error.value("code", ""), "QUERY_FAILED");
  EXPECT_EQ(error.value("message", ""), "Query failed: foreign keys unreadable");
}

TEST_F(GraphOverWrapperTest, SwitchAndDisconnectWaitForTheGraphBeingBuilt) {
  for (const bool disconnecting : {false, true}) {
    SCOPED_TRACE(disconnecting ? "disconnect" : "switch");
    const std::string session = env.connect(info(first));
    auto wrapper = std::make_shared<CatalogueWrapper>(open(first));
    wrapper->hold_columns = true;
    put_driver(session, wrapper);

    // The request runs on its own thread because it cannot return until the wrapper is released
    // further down.
    auto drawing = std::async(std::launch::async, [&] { return env.call("GET", "/api/graph/main", session); });
    // Makes sure the build is under way before the teardown starts; otherwise the teardown could
    // win and there would be nothing to wait for.
    ASSERT_TRUE(wrapper->wait_until_held());
    auto teardown = std::async(std::launch::async, [&]() -> std::expected<void, core::ZevrinDbError> {
      if (disconnecting) return run_sync(env.engine().teardown().disconnect(session));
      return run_sync(env.engine().teardown().switch_database(session, second));
    });
    // A timeout is the wanted result: after half a second the teardown is still waiting. It needs
    // std::launch::async, as a deferred task would report `deferred` instead.
    EXPECT_EQ(teardown.wait_for(500ms), std::future_status::timeout) << "the teardown did not wait for the graph";
    wrapper->release();

    const ClientResponse drawn = drawing.get();
    ASSERT_EQ(drawn.status, 200u) << drawn.body;
    EXPECT_EQ(node_ids(drawn), Json::parse(R"(["a","b"])"));  // the database the build started on
    const auto ended = teardown.get();
    ASSERT_TRUE(ended.has_value()) << ended.error().message();
    if (disconnecting) {
      EXPECT_EQ(env.call("GET", "/api/graph/main", session).status, 401u);
    } else {
      // The same token now reads the second file, so the switch took effect once the graph was
      // finished.
      EXPECT_EQ(node_ids(env.call("GET", "/api/graph/main", session)), Json::parse(R"(["only_in_the_second"])"));
    }
  }
}

}  // namespace
}  // namespace zevrindb::server::testing
