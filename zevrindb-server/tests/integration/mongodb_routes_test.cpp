// A MongoDB connection over HTTP: connect, session, the schema, data and
// metadata routes and the database switch, against the MongoDB that
// scripts/test provides (the stand-in, or a real server named by
// ZEVRINDB_TEST_MONGO_*), in a database of each test's own.

#include <mongoc/mongoc.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "integration/route_test_base.hpp"
#include "integration/session_env.hpp"
#include "zevrindb/testing/test_servers.hpp"

namespace zevrindb::server::testing {
namespace {

// ctest runs the cases in parallel: each has a database of its own.
std::string own_database() {
  // The name is the 9-character prefix plus at most 24 characters of the test's name, so 33 at
  // most: BrowsesCollectionsColumnsIndexesAndPages gives zr_mongo_BrowsesCollectionsColumn. Tests
  // that agree in their first 24 characters would share a database. It must be called while a test
  // is running, because current_test_info() is null otherwise.
  return "zr_mongo_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 24);
}

core::ConnectionInfo mongo_info() { return zevrindb::testing::test_server_info("MONGO", core::DatabaseType::MongoDb); }

// Writes the collection "people" with libmongoc itself, not through the driver.
void seed_people(const std::string& database) {
  // The port is optional in the record and is read without a check, so the test server's settings
  // have to supply it.
  const core::ConnectionInfo info = mongo_info();
  // Repeated calls are harmless: libmongoc initialises itself once per process.
  mongoc_init();
  mongoc_uri_t* uri = mongoc_uri_new_for_host_port(info.host.c_str(), *info.port);
  // Setting the credentials on the parsed URI avoids the percent-encoding they would need inside a
  // URI string.
  mongoc_uri_set_username(uri, info.username.c_str());
  mongoc_uri_set_password(uri, std::string(info.password.expose_secret()).c_str());
  mongoc_client_t* client = mongoc_client_new_from_uri(uri);
  mongoc_collection_t* people = mongoc_client_get_collection(client, database.c_str(), "people");
  bson_error_t error;
  // Clears what an earlier run left under the same name, so the counts start from three. The
  // result is ignored, because on a first run there is no collection to drop.
  mongoc_collection_drop(people, nullptr);
  // The tests depend on these values: bob is the second row, two ages lie above 30, and the ages
  // are distinct, as the unique index below requires.
  for (const auto& [name, age] : std::vector<std::pair<const char*, int>>{{"ann", 25}, {"bob", 31}, {"cy", 40}}) {
    bson_t* doc = BCON_NEW("name", BCON_UTF8(name), "age", BCON_INT32(age));
    EXPECT_TRUE(mongoc_collection_insert_one(people, doc, nullptr, nullptr, &error)) << error.message;
    bson_destroy(doc);
  }
  // The bracket strings open and close nested values, so this builds {createIndexes: "people",
  // indexes: [{key: {age: 1}, name: "age_1", unique: true}]}.
  bson_t* index = BCON_NEW("createIndexes", BCON_UTF8("people"), "indexes", "[", "{", "key", "{", "age", BCON_INT32(1),
                           "}", "name", BCON_UTF8("age_1"), "unique", BCON_BOOL(true), "}", "]");
  EXPECT_TRUE(mongoc_collection_write_command_with_opts(people, index, nullptr, nullptr, &error)) << error.message;
  bson_destroy(index);
  // The collection handle belongs to the client and has to be released before it.
  mongoc_collection_destroy(people);
  mongoc_client_destroy(client);
  mongoc_uri_destroy(uri);
}

// SetUp seeds the collection, connects through the HTTP route and keeps the session token from the
// cookie. The tests then send that token with their requests, so what they read has passed through
// the server and not through the client that wrote it.
class MongoRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    database = own_database();
    seed_people(database);
    const core::ConnectionInfo info = mongo_info();
    const nlohmann::json body = {{"type", "mongodb"},
                                 {"host", info.host},
                                 {"port", *info.port},
                                 {"username", info.username},
                                 {"password", std::string(info.password.expose_secret())},
                                 {"database", database},
                                 {"ssl_mode", "disable"}};
    // The token is empty because no session exists yet. A fatal failure in SetUp makes GoogleTest
    // skip the test body.
    const ClientResponse answer = window.call("POST", "/api/connect", "", body.dump());
    ASSERT_EQ(answer.status, 200u) << answer.body;
    token = cookie_change(answer).token;
    ASSERT_FALSE(token.empty());
  }
  // A wrong status is recorded but does not stop the test; the "data" of whatever came back is
  // still returned.
  Json get(const std::string& target) {
    const ClientResponse answer = window.call("GET", target, token);
    EXPECT_EQ(answer.status, 200u) << target << ": " << answer.body.substr(0, 400);
    return body_of(answer)["data"];
  }
  std::string rows_path() const { return "/api/data/" + database + "/people"; }

  // window is built from env, so env must be declared first: it is then constructed earlier and
  // destroyed later.
  RouteEnv env;
  WindowServer window{env};
  std::string database;
  std::string token;
};

// Keeps the order of the answer, so the comparisons below also fix the column order.
std::vector<std::string> column_names(const Json& columns) {
  std::vector<std::string> out;
  for (const auto& c : columns) out.push_back(c["name"]);
  return out;
}

TEST_F(MongoRoutes, ConnectsAndShowsTheSession) {
  const Json session = get("/api/session");
  EXPECT_EQ(session["connected"], true);
  EXPECT_EQ(session["database_type"], "mongodb");
  EXPECT_EQ(session["database"], database);
  const auto schemas = session["schemas"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(schemas.begin(), schemas.end(), database), schemas.end());
}

TEST_F(MongoRoutes, BrowsesCollectionsColumnsIndexesAndPages) {
  // Databases take the place of schemas here, which is why the server's own admin database is
  // listed beside the seeded one.
  const auto schemas = get("/api/schemas")["schemas"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(schemas.begin(), schemas.end(), "admin"), schemas.end());
  EXPECT_NE(std::find(schemas.begin(), schemas.end(), database), schemas.end());
  const std::string base = "/api/schemas/" + database + "/tables";
  const Json tables = get(base)["tables"];
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0]["name"], "people");
  EXPECT_EQ(tables[0]["table_type"], "table");

  const Json columns = get(base + "/people/columns")["columns"];
  // The documents were written with name before age, so this order is not that of their fields.
  EXPECT_EQ(column_names(columns), (std::vector<std::string>{"_id", "age", "name"}));
  EXPECT_EQ(columns[0]["data_type"], "ObjectId");
  // The seed stored each age as a 32-bit integer, yet the column is expected as Mixed; just _id
  // has a type of its own in these checks.
  EXPECT_EQ(columns[1]["data_type"], "Mixed");

  const Json indexes = get(base + "/people/indexes")["indexes"];
  ASSERT_EQ(indexes.size(), 2u);
  EXPECT_EQ(indexes[0]["name"], "_id_");
  // MongoDB creates the _id_ index itself and does not flag it as unique when listing indexes, so
  // false is expected although _id values cannot repeat.
  EXPECT_EQ(indexes[0]["is_unique"], false);
  EXPECT_EQ(indexes[1]["name"], "age_1");
  EXPECT_EQ(indexes[1]["is_unique"], true);
  EXPECT_TRUE(get(base + "/people/constraints")["constraints"].empty());
  EXPECT_TRUE(get(base + "/people/foreign-keys")["foreign_keys"].empty());
  const Json ddl = api_error(window.call("GET", base + "/people/ddl", token), 501);
  EXPECT_EQ(ddl["message"], "Not supported: get_table_ddl on MongoDb");

  Json page = get(rows_path());
  EXPECT_EQ(column_names(page["columns"]), (std::vector<std::string>{"_id", "age", "name"}));
  EXPECT_EQ(page["rows"].size(), 3u);
  EXPECT_EQ(page["total_rows"], 3);
  // Row 1, column 2 in the order _id, age, name: the name of the second document.
  EXPECT_EQ(page["rows"][1][2], "bob");

  // Of the ages 25, 31 and 40 two exceed 30. total_rows counts the filtered documents too, not the
  // collection.
  page = get(rows_path() + "?filters=" + encode_segment(R"([{"column":"age","operator":">","value":30}])"));
  EXPECT_EQ(page["rows"].size(), 2u);
  EXPECT_EQ(page["total_rows"], 2);
}

TEST_F(MongoRoutes, RefusesEditsAndUnsupportedFiltersWith501) {
  const Json insert = api_error(window.call("POST", rows_path(), token, R"({"row":{"name":"dee"}})"), 501);
  // The refusal has to point the user to the shell statement that does the insert.
  EXPECT_NE(insert["message"].get<std::string>().find("db.collection.insertOne"), std::string::npos) << insert;
  // The second filter names $where as its column. In MongoDB that is an operator taking
  // JavaScript, not a field, so it must be refused and not passed on.
  for (const char* filters : {R"([{"column":"name","operator":"LIKE","value":"a%"}])",
                              R"([{"column":"$where","operator":"=","value":"1"}])"}) {
    api_error(window.call("GET", rows_path() + "?filters=" + encode_segment(filters), token), 501);
  }
}

TEST_F(MongoRoutes, SwitchesTheDatabaseAndAnswersTheMetadata) {
  // The seed does not create sales. MongoDB makes a database on its first write, so switching to
  // one that does not exist yet has to succeed.
  const ClientResponse use = window.call("PUT", "/api/schemas/sales/use", token);
  EXPECT_EQ(use.status, 200u) << use.body;
  // A MongoDB database name cannot contain a dot. The check accepts any error status.
  const ClientResponse refused = window.call("PUT", "/api/schemas/a.b/use", token);
  EXPECT_GE(refused.status, 400u) << refused.body;

  const Json metadata = get("/api/metadata");
  EXPECT_EQ(metadata["database_type"], "mongodb");
  EXPECT_TRUE(metadata["type_definitions"].empty());
  EXPECT_EQ(metadata["operators"], Json::parse(R"(["=","!=","<",">","<=",">="])"));
  EXPECT_EQ(metadata["capabilities"]["supports_database_switch"], true);
}

TEST_F(MongoRoutes, RunsShellStatementsAndHoldsBackAnUnfilteredDelete) {
  // Building the body as JSON escapes whatever quotes the statement contains.
  const auto query = [&](const std::string& text) {
    return window.call("POST", "/api/query", token, Json{{"sql", text}}.dump());
  };
  const ClientResponse found = query("db.people.find().sort({ age: 1 })");
  ASSERT_EQ(found.status, 200u) << found.body;
  const Json data = body_of(found)["data"];
  EXPECT_EQ(data["type"], "documents");
  ASSERT_EQ(data["documents"].size(), 3u);
  // Ascending age puts ann, 25, first.
  EXPECT_EQ(data["documents"][0]["name"], "ann");

  const std::string remove_all = "db.people.deleteMany({})";
  // The empty filter matches the whole collection, so the statement is held and the answer carries
  // a confirmation token.
  const Json held = api_error(query(remove_all), 409);
  EXPECT_EQ(held["code"], "CONFIRMATION_REQUIRED");
  EXPECT_NE(held.dump().find("DELETE_WITHOUT_FILTER"), std::string::npos) << held;
  // Still three documents: the held statement has not run.
  EXPECT_EQ(body_of(query("db.people.countDocuments()"))["data"]["documents"][0]["count"], 3);

  // The confirmation sends the same statement again with the token from the refusal.
  const ClientResponse confirmed = window.call(
      "POST", "/api/query/confirm", token,
      Json{{"sql", remove_all}, {"confirm", true}, {"confirmation_token", held["confirmation_token"]}}.dump());
  ASSERT_EQ(confirmed.status, 200u) << confirmed.body;
  EXPECT_EQ(body_of(confirmed)["data"]["documents"][0]["deletedCount"], 3);
  // Three deleted and none left show that the confirmed statement ran.
  EXPECT_EQ(body_of(query("db.people.countDocuments()"))["data"]["documents"][0]["count"], 0);
}

// The stand-in's own operations (a running find and an idle command) and its
// default serverStatus; nothing here scripts the shared stand-in.
TEST_F(MongoRoutes, TheMonitorReadsOperationsAndServerStatus) {
  const Json snapshot = get("/api/perf/snapshot");
  // Asserted because the first process is read next.
  ASSERT_GE(snapshot["processes"].size(), 1u) << snapshot.dump();
  const Json& running = snapshot["processes"][0];
  // The process id is text in the answer, and the kill route below takes text as well.
  EXPECT_EQ(running["pid"], "1");
  EXPECT_EQ(running["user"], "zevrin");
  EXPECT_EQ(running["state"], "active");
  EXPECT_EQ(running["command"], "query");
  EXPECT_EQ(running["database"], "zevrindb_test");
  EXPECT_EQ(running["info"], "zevrindb_test.users");
  EXPECT_EQ(running["sql"], R"({"find":"users","filter":{"age":{"$gt":30}}})");
  // The numbers fit together: 1 active and 3 idle make the 4 current connections.
  EXPECT_EQ(snapshot["connection_stats"], (Json{{"max_connections", 100},
                                                {"current_connections", 4},
                                                {"active_queries", 1},
                                                {"idle_connections", 3},
                                                {"waiting_on_locks", 0}}));
  EXPECT_EQ(snapshot["server_params"][0], (Json{{"name", "version"},
                                                {"value", "6.0.0-standin"},
                                                {"description", "MongoDB server version"},
                                                {"category", "Server"}}));
  EXPECT_EQ(snapshot["permission_errors"], Json::array());
  // The key must be absent altogether; a null would fail.
  EXPECT_FALSE(snapshot.contains("stats_collected_since"));
  EXPECT_EQ(get("/api/perf/processes"), snapshot["processes"]);
  EXPECT_EQ(get("/api/perf/top-queries"), (Json{{"queries", Json::array()}, {"permission_error", nullptr}}));

  // A pid that cannot be used is still answered with 200; success and message carry the outcome,
  // so the lambda expects 200 for both calls.
  const auto kill = [&](const std::string& pid) {
    const ClientResponse answer = window.call("POST", "/api/perf/kill", token, Json{{"pid", pid}}.dump());
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return body_of(answer)["data"];
  };
  // The pid comes back as it was sent, "+42", while the message shows the number it was read as,
  // 42.
  EXPECT_EQ(kill("+42"), (Json{{"pid", "+42"}, {"success", true}, {"message", "Operation 42 kill signal sent"}}));
  EXPECT_EQ(kill("abc"),
            (Json{{"pid", "abc"}, {"success", false}, {"message", "Invalid MongoDB opId 'abc': must be an integer"}}));
}

}  // namespace
}  // namespace zevrindb::server::testing
