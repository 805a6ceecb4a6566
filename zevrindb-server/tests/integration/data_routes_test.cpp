// The data browser's routes over HTTP on PostgreSQL, MariaDB, SQLite and
// Redshift (on the PostgreSQL stand-in): pages and counts, and row writes
// checked by reading the rows back.

#include <map>
#include <string>
#include <vector>

#include "integration/route_test_base.hpp"

namespace zevrindb::server::testing {
namespace {

// Sends page reads and row writes to the data routes and compares the outcome with what the
// database itself holds, read past the routes through the fixture's db handle. Three fixtures
// build on one parameterized base and add tables of their own: a 600-row table for paging, a small
// one whose columns change between requests, and tables with different kinds of keys. Refused
// writes are followed by a read that shows the rows unchanged, since a right status alone would
// not prove it. Some tests depend on the order of their steps, because earlier edits or pages set
// the state that later ones are checked against.
class DataRoutesTest : public RouteTest {
 protected:
  // Fills bulk with n = 1 to 600 in each database's own way of generating rows. 600 is more than
  // the largest page of 500, so the cap and a partly filled second page can both be seen.
  void SetUp() override {
    switch (GetParam()) {
      case Kind::Postgres:
      case Kind::Redshift:
        db.run("CREATE TABLE app.bulk (id serial PRIMARY KEY, n integer)");
        db.run("INSERT INTO app.bulk (n) SELECT g FROM generate_series(1, 600) g");
        break;
      case Kind::MariaDb:
        db.run("CREATE TABLE bulk (id int AUTO_INCREMENT PRIMARY KEY, n int)");
        // seq_1_to_600 is a virtual table of MariaDB's Sequence engine; no such table is created
        // here.
        db.run("INSERT INTO bulk (n) SELECT seq FROM seq_1_to_600");
        break;
      case Kind::Sqlite:
        db.run("CREATE TABLE bulk (id INTEGER PRIMARY KEY AUTOINCREMENT, n INTEGER)");
        db.run(
            "WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < 600) "
            "INSERT INTO bulk (n) SELECT n FROM g");
        break;
    }
  }

  // Only the schema is percent-encoded; the table name goes in as it stands, so it must be fit for
  // a URL path.
  std::string rows_path(std::string_view name) const {
    return "/api/data/" + encode_segment(db.schema()) + "/" + std::string(name);
  }
  // Reads through db and not through a route, so a write is confirmed independently of the code
  // that made it.
  std::string scalar(const std::string& what, const std::string& where) {
    return db.scalar("SELECT " + what + " FROM " + where);
  }
};

TEST_P(DataRoutesTest, PagesAndCounts) {
  // total is a Json value so that it can hold null, which is what total_rows must be when the
  // count is skipped.
  struct Case {
    std::string query;
    std::size_t rows;
    Json total;
  };
  // The filter n > 590 matches 591 to 600, ten rows. It is encoded because the JSON holds
  // characters that may not stand in a query string.
  const std::string over_590 = encode_segment(R"([{"column":"n","operator":">","value":590}])");
  // With no parameters a page has 50 rows. A page_size of 1000 is held to 500, and page 0 gives a
  // full page like the first. Pages count from 1: page 2 of 500 starts at row 501 and has 100 rows
  // left. With a filter and page_size 3, the page has 3 rows but the total is still 10. An empty
  // filters value counts as no filter.
  const Case cases[] = {
      {"", 50, 600},
      {"?page=0&page_size=1000", 500, 600},
      {"?page=2&page_size=500", 100, 600},
      {"?skip_count=true", 50, nullptr},
      {"?filters=" + over_590, 10, 10},
      {"?filters=" + over_590 + "&page_size=3", 3, 10},
      {"?filters=", 50, 600},
  };
  for (const Case& c : cases) {
    const ClientResponse answer = get(rows_path("bulk") + c.query);
    ASSERT_EQ(answer.status, 200u) << c.query << ": " << answer.body.substr(0, 300);
    Json page = body_of(answer)["data"];
    // Compares the names as a list, so a missing, extra or reordered field fails.
    EXPECT_EQ(keys_of(page),
              (std::vector<std::string>{"columns", "rows", "total_rows", "truncated", "execution_time_ms"}))
        << c.query;
    EXPECT_EQ(page["rows"].size(), c.rows) << c.query;
    EXPECT_EQ(page["total_rows"], c.total) << c.query;
  }
}

TEST_P(DataRoutesTest, QueryStringsThatCannotBeReadArePlainTextRefusals) {
  // Covers a sort that is a bare name, filters that are not JSON, filters that are an object
  // ("%7B%7D" is "{}"), a negative and a non-numeric page, and 4294967296, which is 2^32 and one
  // more than 32 unsigned bits can hold.
  for (const std::string query :
       {"?sort=n", "?filters=notjson", "?filters=%7B%7D", "?page=-1", "?page=x", "?page_size=4294967296"}) {
    const ClientResponse answer = get(rows_path("bulk") + query);
    EXPECT_EQ(answer.status, 400u) << query;
    // These refusals are plain text, so a client must not expect the JSON error object that other
    // failures carry.
    EXPECT_TRUE(answer.header("content-type").value_or("").starts_with("text/plain")) << query;
  }
}

TEST_P(DataRoutesTest, WritesAreReadBack) {
  const std::string customers = table("customers");
  // The balance is sent as a string, and the insert must accept it in that form.
  ASSERT_EQ(
      post(rows_path("customers"), R"({"row": {"email": "dee@example.com", "name": "Dee", "balance": "7.25"}})").body,
      R"({"data":{"inserted":true}})");
  EXPECT_EQ(scalar("name", customers + " WHERE email = 'dee@example.com'"), "Dee");

  ASSERT_EQ(
      send("PUT", rows_path("customers") + "/update", R"({"primary_key": {"id": 2}, "changes": {"name": "Bobby"}})")
          .body,
      R"({"data":{"updated":true}})");
  EXPECT_EQ(scalar("name", customers + " WHERE id = 2"), "Bobby");
  // The neighbouring row keeps its name, which shows the update was limited to the given key.
  EXPECT_EQ(scalar("name", customers + " WHERE id = 1"), "Ann");

  // A composite key whose timestamps differ only in the last microsecond.
  const std::string first_event = R"({"kind": "deploy", "at": "2024-05-06 07:08:09.123456"})";
  // The key's time has six decimals. If the microseconds were lost on the way to the database, the
  // key would match no row or the wrong one.
  ASSERT_EQ(send("PUT", rows_path("events") + "/update",
                 R"({"primary_key": )" + first_event + R"(, "changes": {"note": "changed"}})")
                .status,
            200u);
  EXPECT_EQ(scalar("note", table("events") + " WHERE note = 'changed'"), "changed");
  // The other event must still have its note; together with the check above, one row changed and
  // one did not.
  EXPECT_EQ(scalar("COUNT(*)", table("events") + " WHERE note = 'second'"), "1");

  ASSERT_EQ(post(rows_path("events") + "/delete", R"({"primary_key": )" + first_event + R"(, "confirm": true})").body,
            R"({"data":{"deleted":true}})");
  // One row is left of the two, and the next line makes sure it is the right one.
  EXPECT_EQ(scalar("COUNT(*)", table("events")), "1");
  EXPECT_EQ(scalar("note", table("events")), "second");
}

TEST_P(DataRoutesTest, RefusedWritesChangeNothing) {
  const std::string customers = table("customers");

  // Without confirmation the delete is answered with 409 and the name of the operation, and the
  // row stays.
  Json unconfirmed =
      api_error(post(rows_path("customers") + "/delete", R"({"primary_key": {"id": 1}, "confirm": false})"), 409);
  EXPECT_EQ(unconfirmed["operations"], Json::array({"DELETE_ROW"}));
  EXPECT_EQ(unconfirmed["confirmation_token"], "");

  // An empty key would leave nothing to narrow the statement down to a row, so both writes must be
  // refused before they reach the table. The name "everyone" is looked for afterwards to show that
  // no row took it.
  for (const auto& [method, path, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"PUT", "/update", R"({"primary_key": {}, "changes": {"name": "everyone"}})"},
           {"POST", "/delete", R"({"primary_key": {}, "confirm": true})"}}) {
    Json error = api_error(send(method, rows_path("customers") + path, body), 400);
    EXPECT_EQ(error.value("code", ""), "BAD_REQUEST");
    EXPECT_EQ(error.value("message", ""), "Primary key must have at least one column.");
  }
  EXPECT_EQ(scalar("COUNT(*)", customers), "3");
  EXPECT_EQ(scalar("COUNT(*)", customers + " WHERE name = 'everyone'"), "0");

  // The body is valid JSON, but row is an array where an object of columns is needed; the message
  // has to mention the field.
  Json not_object = api_error(post(rows_path("customers"), R"({"row": [1, 2]})"), 400);
  EXPECT_EQ(not_object.value("code", ""), "QUERY_FAILED");
  EXPECT_NE(not_object.value("message", "").find("row"), std::string::npos);

  std::string oversized = R"({"row": {"name": "x"}})";
  // Pads the body with spaces to 1048577 bytes, one over the limit of 1 MiB. Trailing spaces keep
  // the JSON valid, so size is the only ground for refusal.
  oversized.resize(1'048'577, ' ');
  Json too_large = api_error(post(rows_path("customers"), oversized), 413);
  EXPECT_EQ(too_large.value("message", ""), "Request body too large: 1048577 bytes, max 1048576 bytes");
  EXPECT_EQ(scalar("COUNT(*)", customers), "3");
}

TEST_P(DataRoutesTest, ReadOnlySessionCannotWriteRows) {
  // Replaces the fixture's token, so the requests below run in a session on the same database that
  // was opened read-only.
  token = env.connect(db.connection(), true);
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    std::string operation;
  };
  // The delete is already confirmed, so its refusal comes from the read-only session and not from
  // a missing confirmation.
  const Case cases[] = {
      {"POST", rows_path("customers"), R"({"row": {"email": "ro@example.com", "name": "Ro"}})", "INSERT"},
      {"PUT", rows_path("customers") + "/update", R"({"primary_key": {"id": 1}, "changes": {"name": "x"}})", "UPDATE"},
      {"POST", rows_path("customers") + "/delete", R"({"primary_key": {"id": 1}, "confirm": true})", "DELETE"},
  };
  for (const Case& c : cases) {
    Json error = api_error(send(c.method, c.path, c.body), 403);
    EXPECT_EQ(error.value("code", ""), "READ_ONLY_MODE");
    EXPECT_EQ(error.value("message", ""),
              "Refused: " + c.operation + " changes data, and this connection is read-only");
  }
  // Three rows and an unchanged name rule out the insert, the delete and the update in turn.
  EXPECT_EQ(scalar("COUNT(*)", table("customers")), "3");
  EXPECT_EQ(scalar("name", table("customers") + " WHERE id = 1"), "Ann");
  // Reading is still allowed.
  EXPECT_EQ(get(rows_path("customers")).status, 200u);
}

TEST_P(DataRoutesTest, SessionWithoutConnection) {
  // A session that has no database connection behind it.
  const std::string app_only = env.app_session();
  // The demand for confirmation comes first: an unconfirmed delete gets 409 even though there is
  // no connection to run it on.
  Json demand = api_error(
      env.call("POST", rows_path("customers") + "/delete", app_only, R"({"primary_key": {"id": 1}, "confirm": false})"),
      409);
  EXPECT_EQ(demand["operations"], Json::array({"DELETE_ROW"}));
  // A read needs no confirmation, so here the absent connection itself is reported.
  Json missing = api_error(env.call("GET", rows_path("customers"), app_only), 401);
  EXPECT_EQ(missing.value("code", ""), "SESSION_NOT_FOUND");
}

// Includes Redshift, which SetUp handles together with PostgreSQL; the two suites below run
// without it.
ZEVRINDB_ON_EVERY_DATABASE_AND_REDSHIFT(DataRoutesTest);

// The data browser keeps a table's facts between pages: DDL run through the
// program shows in the next page, a table changed behind the program's back
// is paged from facts read again, and an edit after a kept page reaches the
// row it names.
class KeptFactsRoutesTest : public RouteTest {
 protected:
  // The n values stay at 30 or below, so a filter for n > 1000 gives an empty page.
  void SetUp() override {
    db.run("CREATE TABLE " + table("kept") + " (id int PRIMARY KEY, n int)");
    db.run("INSERT INTO " + table("kept") + " VALUES (1, 10), (2, 20), (3, 30)");
  }

  // Built on demand from the fixture's schema, and shared by the page reads and the updates.
  std::string path() const { return "/api/data/" + encode_segment(db.schema()) + "/kept"; }
  // The columns of a page, by name.
  std::vector<std::string> columns_of(const std::string& query) {
    const ClientResponse answer = get(path() + query);
    EXPECT_EQ(answer.status, 200u) << query << ": " << answer.body.substr(0, 300);
    const Json page = body_of(answer)["data"];
    std::vector<std::string> names;
    for (const Json& column : page["columns"]) names.push_back(column.value("name", ""));
    return names;
  }
};

TEST_P(KeptFactsRoutesTest, DdlThroughTheProgramShowsInTheNextPage) {
  // An empty page lists the columns the data browser knows of.
  const std::string none = "?filters=" + encode_segment(R"([{"column":"n","operator":">","value":1000}])");
  // This first page is what makes the program keep the table's facts. Without it the page after
  // the ALTER would be a first read and would prove nothing.
  EXPECT_EQ(columns_of(none), (std::vector<std::string>{"id", "n"}));
  // Goes through the program and not through db, because it is the program's own DDL that must
  // make the kept facts stale.
  run_confirmed("ALTER TABLE " + table("kept") + " ADD COLUMN extra int");
  EXPECT_EQ(columns_of(none), (std::vector<std::string>{"id", "n", "extra"}));
}

TEST_P(KeptFactsRoutesTest, TableChangedElsewhereIsPagedRightAndEditedByTheRowItNames) {
  // Loads the facts with the column still named id, so that the rename below makes them wrong.
  EXPECT_EQ(columns_of(""), (std::vector<std::string>{"id", "n"}));
  // Runs straight on the database, so the program gets no notice of the change.
  db.run("ALTER TABLE " + table("kept") + " RENAME COLUMN id TO ident");

  const ClientResponse renamed = get(path() + "?skip_count=true");
  ASSERT_EQ(renamed.status, 200u) << renamed.body;
  // The rows must be complete and in order even though the kept key column no longer exists.
  EXPECT_EQ(body_of(renamed)["data"]["rows"], Json::parse("[[1, 10], [2, 20], [3, 30]]"));

  // The old column name must be refused as unknown, not used from the kept facts; the update after
  // it, with the new name, must reach row 2.
  const ClientResponse stale = send("PUT", path() + "/update", R"({"primary_key": {"id": 2}, "changes": {"n": 99}})");
  EXPECT_NE(body_of(stale)["error"].value("message", "").find("Unknown: id."), std::string::npos) << stale.body;
  ASSERT_EQ(send("PUT", path() + "/update", R"({"primary_key": {"ident": 2}, "changes": {"n": 99}})").body,
            R"({"data":{"updated":true}})");
  // client_rows gives columns separated by "|" and a newline after each row. Only row 2 changed,
  // from 20 to 99.
  EXPECT_EQ(db.client_rows("SELECT ident, n FROM " + table("kept") + " ORDER BY ident"), "1|10\n2|99\n3|30\n");

  db.run("DROP TABLE " + table("kept"));
  const ClientResponse gone = get(path());
  // The exact status is left open; what matters is that a dropped table gives an error with a
  // message and not a page from kept facts.
  EXPECT_GE(gone.status, 400u) << gone.body;
  EXPECT_FALSE(body_of(gone)["error"].value("message", "").empty()) << gone.body;
}

ZEVRINDB_ON_EVERY_DATABASE(KeptFactsRoutesTest);

// Row updates and deletes reach exactly one row: tables with a composite
// primary key, with only a unique key, and with no key (holding two equal
// rows), each read back through the database's own client after every edit.
class RowKeyRoutesTest : public RouteTest {
 protected:
  // The rows are chosen so that a loose key would hit more than one: p = 1 and t = 1 each match
  // two rows of pairs_k, n = 0 matches all rows of pairs_k and coded, and loose holds (1, 'x')
  // twice.
  void SetUp() override {
    const bool maria = GetParam() == Kind::MariaDb;
    db.run("CREATE TABLE " + table("pairs_k") + " (p int, t int, n int, PRIMARY KEY (p, t))");
    db.run("CREATE TABLE " + table("coded") + " (code varchar(10) NOT NULL UNIQUE, n int)");
    db.run("CREATE TABLE " + table("loose") + " (a int, b varchar(10))");
    db.run("INSERT INTO " + table("pairs_k") + " VALUES (1, 1, 0), (1, 2, 0), (2, 1, 0)");
    db.run("INSERT INTO " + table("coded") + " VALUES ('a', 0), ('b', 0)");
    db.run("INSERT INTO " + table("loose") + " VALUES (1, 'x'), (1, 'x'), (2, 'y')");
    if (maria) {
      // Storage that cannot roll back.
      db.run("CREATE TABLE loose_myisam (a int, b varchar(10)) ENGINE=MyISAM");
      // Same storage as loose_myisam but with a primary key, to show that the key decides whether
      // an edit is allowed there.
      db.run("CREATE TABLE keyed_myisam (id int PRIMARY KEY, b varchar(10)) ENGINE=MyISAM");
      db.run("INSERT INTO loose_myisam VALUES (1, 'x'), (1, 'x')");
      db.run("INSERT INTO keyed_myisam VALUES (1, 'x'), (2, 'x')");
    }
  }

  // Sorts by all columns, so the text is the same on each run and can be compared whole; equal
  // rows are interchangeable. A table missing from the map makes at() throw, so a new table needs
  // an entry here.
  std::string rows_of(const std::string& name) {
    static const std::map<std::string, std::string> order = {{"pairs_k", "p, t, n"},
                                                             {"coded", "code, n"},
                                                             {"loose", "a, b"},
                                                             {"loose_myisam", "a, b"},
                                                             {"keyed_myisam", "id, b"}};
    const std::string& columns = order.at(name);
    return db.client_rows("SELECT " + columns + " FROM " + table(name) + " ORDER BY " + columns);
  }
};

TEST_P(RowKeyRoutesTest, EditsNameExactlyOneRow) {
  // One edit and the full contents of its table afterwards. The cases run in order on the same
  // tables, so rows includes the effect of earlier successful edits.
  struct Case {
    const char* name;
    bool update;  // else delete
    std::string table;
    std::string key;
    unsigned status;
    std::string message;      // a part of the error's message
    std::string rows;         // the table's rows after the edit
    std::string schema = {};  // the path's schema when not the fixture's
  };
  // Refusals come before the successful edits of a table, so they are checked against its starting
  // rows. Later cases build on each other: in pairs_k the row (1, 2) gets n = 5, then (2, 1) is
  // deleted and 1|1|0 and 1|2|5 remain. Moving a case means working out the rows of those after
  // it. The list is not const because MariaDB's expectations are adjusted below.
  std::vector<Case> cases = {
      {"part of a composite key", true, "pairs_k", R"({"p": 1})", 400, "give its primary key (p, t)",
       "1|1|0\n1|2|0\n2|1|0\n"},
      {"delete by part of a composite key", false, "pairs_k", R"({"p": 1})", 400, "give its primary key (p, t)",
       "1|1|0\n1|2|0\n2|1|0\n"},
      {"a column outside the key", true, "pairs_k", R"({"n": 0})", 400, "The key (n) does not name one row",
       "1|1|0\n1|2|0\n2|1|0\n"},
      {"the key and one more column", false, "pairs_k", R"({"p": 1, "t": 1, "n": 0})", 400,
       "The key (p, t, n) does not name one row", "1|1|0\n1|2|0\n2|1|0\n"},
      {"a column the table lacks", true, "pairs_k", R"({"p": 1, "t": 1, "zz": 1})", 400, "Unknown: zz.",
       "1|1|0\n1|2|0\n2|1|0\n"},
      {"a schema the database lacks", true, "pairs_k", R"({"p": 1, "t": 1})", 404,
       "Not found: table pairs_k in schema Chinook", "1|1|0\n1|2|0\n2|1|0\n", "Chinook"},
      {"delete in a schema the database lacks", false, "pairs_k", R"({"p": 1, "t": 1})", 404,
       "Not found: table pairs_k in schema Chinook", "1|1|0\n1|2|0\n2|1|0\n", "Chinook"},
      {"a column beside a unique key", true, "coded", R"({"n": 0})", 400,
       "give a unique key (code) or all its columns (code, n)", "a|0\nb|0\n"},
      {"part of a keyless table's columns", true, "loose", R"({"a": 1})", 400, "give all its columns (a, b)",
       "1|x\n1|x\n2|y\n"},
      {"two equal rows", true, "loose", R"({"a": 1, "b": "x"})", 400,
       "The key matches 2 rows of " + db.schema() +
           ".loose, not one: the update would have changed 2 rows, so it "
           "was rolled back",
       "1|x\n1|x\n2|y\n"},
      {"delete of two equal rows", false, "loose", R"({"a": 1, "b": "x"})", 400, "would have deleted 2 rows",
       "1|x\n1|x\n2|y\n"},
      {"no row", true, "pairs_k", R"({"p": 9, "t": 9})", 400, "No row matched the given primary key",
       "1|1|0\n1|2|0\n2|1|0\n"},
      {"the whole composite key", true, "pairs_k", R"({"t": 2, "p": 1})", 200, "", "1|1|0\n1|2|5\n2|1|0\n"},
      {"delete by the whole composite key", false, "pairs_k", R"({"p": 2, "t": 1})", 200, "", "1|1|0\n1|2|5\n"},
      {"the unique key", true, "coded", R"({"code": "b"})", 200, "", "a|0\nb|5\n"},
      {"all columns of a table with a unique key", true, "coded", R"({"code": "a", "n": 0})", 200, "", "a|5\nb|5\n"},
      {"all columns of a keyless table", true, "loose", R"({"a": 2, "b": "y"})", 200, "", "1|x\n1|x\n2|z\n"},
      {"delete by all columns of a keyless table", false, "loose", R"({"a": 2, "b": "z"})", 200, "", "1|x\n1|x\n"},
  };
  if (GetParam() == Kind::MariaDb) {
    // MariaDB makes a table's first NOT NULL unique key its primary key.
    for (Case& c : cases) {
      // Leaves the update by code alone as it is, since that names the primary key on MariaDB too.
      // The other coded cases give n as well or instead, and are refused there.
      if (c.table != "coded" || c.key == R"({"code": "b"})") continue;
      // Must run before status is overwritten, because it picks out the case that succeeds
      // elsewhere. Being refused here, it leaves a at 0, while b already has 5 from the case
      // before it.
      if (c.status == 200) c.rows = "a|0\nb|5\n";
      c.message = "give its primary key (code).";
      c.status = 400;
    }
    // Elsewhere two equal rows are found by changing both and rolling back. Here that is
    // impossible, so the edit is refused with 501 and both rows keep 'x'.
    cases.push_back({"a keyless table that cannot roll back", true, "loose_myisam", R"({"a": 1, "b": "x"})", 501,
                     "cannot roll back", "1|x\n1|x\n"});
    // With its primary key given, a single row is certain from the start, so the same storage
    // accepts the update.
    cases.push_back(
        {"a keyed table that cannot roll back", true, "keyed_myisam", R"({"id": 1})", 200, "", "1|z\n2|x\n"});
  }
  for (const Case& c : cases) {
    // The loose and MyISAM tables have a column b to change and no n; the others have n.
    const std::string change = c.table == "loose" || c.table.ends_with("myisam") ? R"({"b": "z"})" : R"({"n": 5})";
    const std::string path = "/api/data/" + encode_segment(c.schema.empty() ? db.schema() : c.schema) + "/" + c.table;
    const ClientResponse answer =
        c.update ? send("PUT", path + "/update", R"({"primary_key": )" + c.key + R"(, "changes": )" + change + "}")
                 : post(path + "/delete", R"({"primary_key": )" + c.key + R"(, "confirm": true})");
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    if (c.status == 200) {
      // A success must match the whole body, while a refusal is checked for a part of its message
      // only.
      EXPECT_EQ(answer.body, c.update ? R"({"data":{"updated":true}})" : R"({"data":{"deleted":true}})") << c.name;
    } else {
      EXPECT_NE(body_of(answer)["error"].value("message", "").find(c.message), std::string::npos)
          << c.name << ": " << answer.body;
    }
    // Read after refusals too, so an edit that reports an error but still changes rows is caught.
    EXPECT_EQ(rows_of(c.table), c.rows) << c.name;
  }
}

// Inserts and imports into a schema the database lacks fail and write
// nothing; SQLite, whose driver knows one schema, used to write into it.
TEST_P(RowKeyRoutesTest, WritesIntoAnUnknownSchemaReachNoTable) {
  const std::string unchanged = rows_of("pairs_k");
  // The rows 7,7,7 and 8,8,8 are not in the table, so either one would show in the comparison at
  // the end if it were written to the fixture's own schema.
  const ClientResponse inserted = post("/api/data/Chinook/pairs_k", R"({"row": {"p": 7, "t": 7, "n": 7}})");
  const ClientResponse imported =
      post("/api/import", R"({"schema": "Chinook", "table": "pairs_k", "format": "csv", "data": "p,t,n\n8,8,8\n"})");
  EXPECT_GE(inserted.status, 400u) << inserted.body;
  // The import names each row it could not write.
  EXPECT_TRUE(imported.status >= 400 || imported.body.find(R"("rows_imported":0)") != std::string::npos)
      << imported.body;
  for (const ClientResponse* answer : {&inserted, &imported}) {
    // Only SQLite's wording is fixed here, and it must name both the table and the schema; the
    // other databases just have to fail.
    if (GetParam() == Kind::Sqlite) {
      EXPECT_NE(answer->body.find("table pairs_k in schema Chinook"), std::string::npos) << answer->body;
    }
  }
  // The deciding check: whatever the answers said, the table with the same name in the real schema
  // must be as it was.
  EXPECT_EQ(rows_of("pairs_k"), unchanged);
}

ZEVRINDB_ON_EVERY_DATABASE(RowKeyRoutesTest);

}  // namespace
}  // namespace zevrindb::server::testing
