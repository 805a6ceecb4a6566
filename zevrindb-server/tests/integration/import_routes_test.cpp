// Table import over HTTP on PostgreSQL, MariaDB and SQLite: the export's CSV
// read back into an empty copy, the answer's shape, the body cap, and the
// refusals that leave the table untouched.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "integration/export_fixture.hpp"
#include "integration/route_test_base.hpp"

namespace zevrindb::server::testing {
namespace {

class ImportRoutesTest : public RouteTest {
 protected:
  Json request(const std::string& table_name, const std::string& format, const std::string& data) const {
    return Json{{"schema", db.schema()}, {"table", table_name}, {"format", format}, {"data", data}};
  }
  ClientResponse import(const Json& body) { return post("/api/import", body.dump()); }

  // Every row but the raw bytes (which CSV writes as "[BLOB]"), as the server shows it.
  std::vector<std::vector<std::string>> snapshot(const std::string& name) {
    const bool pg = GetParam() == Kind::Postgres;
    const std::string sql = fmt::format(
        fmt::runtime(pg ? "SELECT id, label, big, real_value::text, flag::text, at::text, doc::text FROM {} ORDER BY id"
                        : "SELECT id, label, big, real_value, flag, at, doc FROM {} ORDER BY id"),
        table(name));
    const core::ExecutionResult result = db.run(sql);
    std::vector<std::vector<std::string>> rows;
    const auto* page = std::get_if<core::QueryResult>(&result.value);
    if (page == nullptr) return rows;
    for (const core::Row& row : page->rows) {
      std::vector<std::string> texts;
      for (const core::CellValue& cell : row) texts.push_back(cell_text(cell));
      rows.push_back(std::move(texts));
    }
    return rows;
  }

  std::string count(const std::string& name) { return db.scalar("SELECT COUNT(*) FROM " + table(name)); }
};

TEST_P(ImportRoutesTest, ExportedCsvReadsBackIntoTheSameCells) {
  create_export_cases(db, "import_source", false);
  create_export_cases(db, "import_copy", false);
  db.run("DELETE FROM " + table("import_copy"));
  const ClientResponse exported =
      get(fmt::format("/api/export/download?schema={}&table=import_source&format=csv", encode_segment(db.schema())));
  ASSERT_EQ(exported.status, 200u) << exported.body;

  const ClientResponse answer = import(request("import_copy", "CSV", exported.body));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(body_of(answer),
            Json::parse(fmt::format(R"({{"data": {{"rows_imported": {}, "errors": []}}}})", kExportTexts.size())));

  // Texts with commas, quotes and line breaks come back as they were; the
  // export's formula guard stays in the texts it guarded.
  auto expected = snapshot("import_source");
  ASSERT_EQ(expected.size(), kExportTexts.size());
  for (auto& row : expected) {
    const std::string& label = row[1];
    if (!label.empty() && std::string_view("\t\r+-=@").find(label.front()) != std::string_view::npos) {
      row[1] = "'" + label;
    }
  }
  EXPECT_EQ(snapshot("import_copy"), expected);
}

TEST_P(ImportRoutesTest, AnswersAndRefusals) {
  db.run(fmt::format("CREATE TABLE {} (id int PRIMARY KEY, name varchar(20) NOT NULL)", table("import_items")));
  db.run(fmt::format("INSERT INTO {} VALUES (1, 'one')", table("import_items")));

  const ClientResponse appended = import(request("import_items", "csv", "id,name\n2,two\n\n3\n"));
  ASSERT_EQ(appended.status, 200u) << appended.body;
  EXPECT_EQ(appended.body, R"({"data":{"rows_imported":1,"errors":["Line 4: expected 2 columns, got 1"]}})");

  // Refused before anything is touched: the table keeps its two rows.
  const auto confirmation = [&](Json body, const std::string& operation) {
    Json error = api_error(import(body), 409);
    EXPECT_EQ(error.value("code", ""), "CONFIRMATION_REQUIRED");
    EXPECT_EQ(error.value("message", ""), "Confirmation required for dangerous operation");
    EXPECT_EQ(error["operations"], Json::array({operation})) << body.dump();
    EXPECT_EQ(error.value("confirmation_token", "x"), "");
  };
  Json overwrite = request("import_items", "csv", "id,name\n9,nine\n");
  overwrite["mode"] = "Overwrite";
  confirmation(overwrite, "IMPORT_OVERWRITE");
  const std::string insert = "INSERT INTO " + table("import_items") + " VALUES (9, 'nine')";
  confirmation(request("import_items", "SQL", insert), "IMPORT_SQL");
  Json both = request("import_items", "sql", insert);
  both["mode"] = "OVERWRITE";
  both["confirm"] = false;
  confirmation(both, "IMPORT_OVERWRITE");

  const auto failed = [&](const std::string& body) {
    Json error = api_error(post("/api/import", body), 400);
    EXPECT_EQ(error.value("code", ""), "IMPORT_FAILED") << body.substr(0, 100);
    return error.value("message", "");
  };
  EXPECT_EQ(failed(request("import_items", "XML", "").dump()), "Import error: Unsupported format: xml");
  EXPECT_EQ(failed(R"({"schema": "x", "table": "y", "format": "csv"})"),
            "Import error: Invalid request: missing field `data` at line 1 column 46");
  EXPECT_EQ(failed(request("import_items", "json", R"({"id": 5})").dump()).rfind("Import error: Invalid JSON: ", 0),
            0u);
  EXPECT_EQ(failed(request("import_items", "json", R"([{"id": 5, "name": "five"}, 7])").dump()),
            "Import error: Row 1: expected JSON object");
  EXPECT_EQ(count("import_items"), "2");

  // The overwrite that fails on its second row leaves the table as it was.
  overwrite["confirm"] = true;
  overwrite["data"] = "id,name\n7,seven\n8,\n";
  EXPECT_EQ(failed(overwrite.dump()).rfind("Import error: Overwrite rolled back, table unchanged: Line 3: ", 0), 0u);
  EXPECT_EQ(count("import_items"), "2");
  overwrite["data"] = "id,name\n7,seven\n8,eight\n";
  const ClientResponse replaced = import(overwrite);
  ASSERT_EQ(replaced.status, 200u) << replaced.body;
  EXPECT_EQ(db.scalar("SELECT MIN(id) FROM " + table("import_items")), "7");
  EXPECT_EQ(count("import_items"), "2");
}

TEST_P(ImportRoutesTest, BodyCapOfFiftyMebibytes) {
  db.run(fmt::format("CREATE TABLE {} (id int PRIMARY KEY, name varchar(20))", table("import_cap")));
  std::string body = request("import_cap", "csv", "id,name\n1,one\n").dump();
  body.resize(52'428'800, ' ');
  const ClientResponse read = post("/api/import", body);
  EXPECT_EQ(read.status, 200u) << read.body.substr(0, 300);
  body.push_back(' ');
  Json refused = api_error(post("/api/import", body), 400);
  EXPECT_EQ(refused.value("message", ""), "Import error: Request body too large (max 50MB)");
  EXPECT_EQ(count("import_cap"), "1");
}

TEST_P(ImportRoutesTest, SessionsThatMayNotWrite) {
  db.run(fmt::format("CREATE TABLE {} (id int PRIMARY KEY)", table("import_ro")));
  const std::string body = request("import_ro", "csv", "id\n1\n").dump();
  token = env.connect(db.connection(), true);
  Json error = api_error(post("/api/import", body), 403);
  EXPECT_EQ(error.value("code", ""), "READ_ONLY_MODE");
  EXPECT_EQ(error.value("message", ""), "Read-only mode: operation 'IMPORT' is not permitted");
  EXPECT_EQ(count("import_ro"), "0");

  ASSERT_EQ(post("/api/disconnect", "").status, 200u);
  EXPECT_EQ(api_error(post("/api/import", body), 401).value("code", ""), "SESSION_NOT_FOUND");
  EXPECT_EQ(api_error(env.call("POST", "/api/import", "", body), 401).value("code", ""), "AUTH_FAILED");
}

ZEVRINDB_ON_EVERY_DATABASE(ImportRoutesTest);

}  // namespace
}  // namespace zevrindb::server::testing
