// Table export over HTTP on PostgreSQL, MariaDB and SQLite, judged by
// independent readers: Python's csv and json modules read the files, and the
// servers' own command-line clients replay the SQL into the emptied table,
// which must then hold exactly the rows it held before.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "integration/export_fixture.hpp"
#include "integration/route_test_base.hpp"

namespace zevrindb::server::testing {
namespace {

const std::vector<std::string>& kTexts = kExportTexts;

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

// Runs a shell command; its standard output, and a test failure when it fails.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

class ExportRoutesTest : public RouteTest {
 protected:
  void SetUp() override {
    create_export_cases(db, "export_cases", true);
    db.run(fmt::format("CREATE TABLE {} (id integer PRIMARY KEY)", table("export_empty")));
  }

  std::string download(const std::string& format, const std::string& table_name = "export_cases",
                       const std::string& extra = "") {
    const ClientResponse answer = get(fmt::format("/api/export/download?schema={}&table={}&format={}{}",
                                                  encode_segment(db.schema()), table_name, format, extra));
    EXPECT_EQ(answer.status, 200u) << format << ": " << answer.body.substr(0, 300);
    return answer.body;
  }

  // Every row as text, in key order, as the server itself shows it.
  std::vector<std::vector<std::string>> snapshot() {
    std::string sql;
    switch (GetParam()) {
      case Kind::Postgres:
      case Kind::Redshift:
        sql =
            "SELECT id, label, big, real_value::text, flag::text, at::text, doc::text, encode(raw, 'hex') "
            "FROM app.export_cases ORDER BY id";
        break;
      case Kind::MariaDb:
        sql = "SELECT id, label, big, real_value, flag, at, doc, HEX(raw) FROM export_cases ORDER BY id";
        break;
      case Kind::Sqlite:
        sql = "SELECT id, label, big, real_value, flag, at, doc, hex(raw) FROM export_cases ORDER BY id";
        break;
    }
    const core::ExecutionResult result = db.run(sql);
    std::vector<std::vector<std::string>> rows;
    const auto* rows_result = std::get_if<core::QueryResult>(&result.value);
    if (rows_result == nullptr) return rows;
    for (const core::Row& row : rows_result->rows) {
      std::vector<std::string> texts;
      for (const core::CellValue& cell : row) texts.push_back(cell_text(cell));
      rows.push_back(std::move(texts));
    }
    return rows;
  }

  std::vector<std::string> tables() {
    const std::string sql =
        GetParam() == Kind::Postgres  ? "SELECT string_agg(table_name, ',' ORDER BY table_name) FROM "
                                        "information_schema.tables WHERE table_schema = 'app'"
        : GetParam() == Kind::MariaDb ? "SELECT GROUP_CONCAT(table_name ORDER BY table_name) FROM "
                                        "information_schema.tables WHERE table_schema = DATABASE()"
                                      : "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master "
                                        "WHERE type = 'table' ORDER BY name)";
    return {db.scalar(sql)};
  }

  // Replays the file with the server's command-line client.
  void replay(const std::string& file, const std::string& sql_mode = "") {
    const core::ConnectionInfo info = db.connection();
    const std::string port = std::to_string(info.port.value_or(0));
    const std::string password(info.password.expose_secret());
    switch (GetParam()) {
      case Kind::Postgres:
      case Kind::Redshift:
        run(fmt::format("PGPASSWORD={} psql -X -q -v ON_ERROR_STOP=1 -h {} -p {} -U {} -d {} -f {} 2>&1",
                        shell_quote(password), shell_quote(info.host), port, shell_quote(info.username),
                        shell_quote(info.database), shell_quote(file)));
        break;
      case Kind::MariaDb:
        run(fmt::format("MYSQL_PWD={} mariadb --protocol=TCP -h {} -P {} -u {} {} {} < {} 2>&1", shell_quote(password),
                        shell_quote(info.host), port, shell_quote(info.username),
                        sql_mode.empty() ? "" : shell_quote("--init-command=SET SESSION sql_mode='" + sql_mode + "'"),
                        shell_quote(info.database), shell_quote(file)));
        break;
      case Kind::Sqlite:
        run(fmt::format("sqlite3 -bail {} < {} 2>&1", shell_quote(info.database), shell_quote(file)));
        break;
    }
  }

  std::string write_file(const std::string& name, const std::string& content) {
    const std::string path = (dir.path() / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  zevrindb::testing::TempDir dir;
};

TEST_P(ExportRoutesTest, SqlReplaysIntoTheEmptiedTableAsTheSameRows) {
  const auto before = snapshot();
  ASSERT_EQ(before.size(), kTexts.size());
  const auto tables_before = tables();
  const std::string file = write_file("export.sql", download("sql"));

  std::vector<std::string> sql_modes = {""};
  if (GetParam() == Kind::MariaDb) sql_modes.push_back("NO_BACKSLASH_ESCAPES");
  for (const std::string& mode : sql_modes) {
    db.run("DELETE FROM " + table("export_cases"));
    replay(file, mode);
    EXPECT_EQ(snapshot(), before) << "replayed with sql_mode " << mode;
    EXPECT_EQ(tables(), tables_before);
  }
}

TEST_P(ExportRoutesTest, CsvAndJsonReadBackWithPython) {
  const std::string csv_file = write_file("export.csv", download("csv"));
  const std::string json_file = write_file("export.json", download("json"));
  const std::string script = write_file("read.py", R"(import csv, json, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f))
with open(sys.argv[2], encoding='utf-8') as f:
    text = f.read()
# The export keeps the server's row order; the checks go by id.
rows = rows[:1] + sorted(rows[1:], key=lambda r: int(r[0]))
print(json.dumps({"csv": rows, "json": sorted(json.loads(text), key=lambda o: o["id"]),
                  "indented": text.startswith('[\n  {\n    "id": ')}))
)");
  const Json read =
      Json::parse(run("python3 " + shell_quote(script) + " " + shell_quote(csv_file) + " " + shell_quote(json_file)));
  const Json& csv = read["csv"];
  ASSERT_EQ(csv.size(), kTexts.size() + 1);
  EXPECT_EQ(csv[0], Json::parse(R"(["id","label","big","real_value","flag","at","doc","raw"])"));
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    const std::string& text = kTexts[i];
    const bool formula = std::string_view("\t\r+-=@").find(text.front()) != std::string_view::npos;
    EXPECT_EQ(csv[i + 1][1], (formula ? "'" : "") + text) << i;
  }
  EXPECT_EQ(csv[1][2], "9007199254740993");
  EXPECT_EQ(csv[2][2], "-5");  // an integer keeps its sign; the text "-5" got its quote above
  EXPECT_EQ(csv[1][3], "1");
  EXPECT_EQ(csv[2][3], "0.1");
  EXPECT_EQ(Json::parse(csv[1][6].get<std::string>()), Json::parse(R"({"k": "v \"q\""})"));
  // Every server's bytes in one form, the one PostgreSQL's COPY reads back.
  EXPECT_EQ(csv[1][7], "\\x00ff0a41");
  EXPECT_EQ(csv[2][7], "\\x6869");
  EXPECT_EQ(csv[3][7], "");
  if (GetParam() == Kind::Postgres) {
    // The driver shows the doubles JSON cannot hold as the server's text.
    EXPECT_EQ(csv[3][3], "NaN");
    EXPECT_EQ(csv[4][3], "-Infinity");
  }

  const Json& json = read["json"];
  EXPECT_TRUE(read["indented"].get<bool>());
  ASSERT_EQ(json.size(), kTexts.size());
  EXPECT_EQ(json[0]["big"].get<std::int64_t>(), 9007199254740993);
  EXPECT_EQ(json[5]["label"], "=SUM(A1:A3)");
  EXPECT_EQ(json[4]["label"], "crlf\r\nend");
  EXPECT_TRUE(json[0]["real_value"].is_number());
}

TEST_P(ExportRoutesTest, FormatsLimitsAndEmptyTables) {
  const std::string csv = download("csv");
  EXPECT_EQ(download("CSV"), csv);
  EXPECT_EQ(download("Csv"), csv);
  const std::string limited = download("json", "export_cases", "&max_rows=2");
  EXPECT_EQ(Json::parse(limited).size(), 2u);
  // The page learns that the file holds fewer rows than the table.
  const ClientResponse counted = get(fmt::format(
      "/api/export/download?schema={}&table=export_cases&format=csv&max_rows=3", encode_segment(db.schema())));
  EXPECT_EQ(counted.header("x-exported-rows").value_or(""), "3");
  EXPECT_EQ(counted.header("x-total-rows").value_or(""), std::to_string(kTexts.size()));

  const ClientResponse answer =
      get(fmt::format("/api/export/download?schema={}&table=export_cases&format=csv%20", encode_segment(db.schema())));
  Json refused = api_error(answer, 500);
  EXPECT_EQ(refused.value("code", ""), "EXPORT_FAILED");
  EXPECT_EQ(refused.value("message", ""), "Export error: Unsupported format: csv . Use csv, json, or sql");

  EXPECT_EQ(download("sql", "export_empty"), "");
  EXPECT_EQ(download("csv", "export_empty"), "id\n");
  EXPECT_EQ(download("json", "export_empty"), "[]");
}

TEST_P(ExportRoutesTest, CsvGuardsTextCellsButNeverNumbersOrDates) {
  const std::string types = GetParam() == Kind::Sqlite ? "amount NUMERIC, price DECIMAL(20,6), day DATE, label TEXT"
                            : GetParam() == Kind::MariaDb
                                ? "amount decimal(38,10), price decimal(20,6), day date, label varchar(20)"
                                : "amount numeric(38,10), price numeric(20,6), day date, label varchar(20)";
  db.run(fmt::format("CREATE TABLE {} (id integer PRIMARY KEY, {})", table("signed_cells"), types));
  db.run(
      fmt::format("INSERT INTO {} VALUES (1, -1234567890123456789012345678.1234567890, -1.000001, '2024-01-02', "
                  "'-1.000001')",
                  table("signed_cells")));
  const std::string csv = download("csv", "signed_cells");
  if (GetParam() == Kind::Sqlite) {
    // SQLite keeps a NUMERIC of that size as a double; the sign stays unguarded.
    EXPECT_TRUE(csv.find(",-1.000001,2024-01-02,'-1.000001\n") != std::string::npos) << csv;
  } else {
    EXPECT_EQ(csv,
              "id,amount,price,day,label\n1,-1234567890123456789012345678.1234567890,-1.000001,2024-01-02,"
              "'-1.000001\n");
  }
}

// Every common type exported by the program and imported by the program into
// an empty copy comes back identical, as the server's own client shows both.
// In CSV a text the formula guard prefixed keeps its quote. JSON scalars stay
// JSON values: j takes SQL NULL, and the JSON null sits in k, which takes no
// SQL NULL, since the JSON format has one null for both.
TEST_P(ExportRoutesTest, ExportThenImportIntoAnEmptyCopyKeepsEveryValue) {
  const Kind kind = GetParam();
  const std::string ddl =
      kind == Kind::Postgres ? "(id int PRIMARY KEY, big bigint, amount numeric(38,10), f float8, t text, j jsonb, "
                               "k json NOT NULL DEFAULT 'null', d date, ts timestamp(6), flag boolean, raw bytea)"
      : kind == Kind::MariaDb
          ? "(id int PRIMARY KEY, big bigint, amount decimal(38,10), f double, t text, j json, "
            "k json NOT NULL DEFAULT 'null', d date, ts datetime(6), flag boolean, raw varbinary(16)) "
            "DEFAULT CHARSET=utf8mb4"
          : "(id INTEGER PRIMARY KEY, big INTEGER, amount DECIMAL(38,10), f REAL, t TEXT, j TEXT, "
            "k JSON NOT NULL DEFAULT 'null', d TEXT, ts TEXT, flag BOOLEAN, raw BLOB)";
  const std::string special = kind == Kind::Postgres ? "'NaN'" : "NULL";
  const std::string inf = kind == Kind::Postgres ? "'-Infinity'" : kind == Kind::Sqlite ? "-9e999" : "NULL";
  const std::string plus_inf = kind == Kind::Postgres ? "'Infinity'" : kind == Kind::Sqlite ? "9e999" : "NULL";
  db.run(fmt::format("CREATE TABLE {} {}", table("trip"), ddl));
  const std::vector<std::string> texts = {"007",    "1e5",  "NaN",         "401013266745e5661589292315434968",
                                          "=1+1",   "+x",   "-5",          "@x",
                                          "",       "NULL", "crlf\r\nend", "Zürich ünïcödé 東京",
                                          "a,\"b\""};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    db.run(fmt::format("INSERT INTO {} (id, t) VALUES ({}, {})", table("trip"), i + 1, text_literal(kind, texts[i])));
  }
  // The MySQL driver keeps milliseconds of a time; SQLite keeps a decimal as a double.
  db.run(
      fmt::format("UPDATE {} SET big = 9007199254740993, amount = -1234567890123456789012345678.1234567890, "
                  "f = 1.7976931348623157e308, j = {}, d = '2024-02-29', ts = '2024-05-06 07:08:09.{}', "
                  "flag = TRUE WHERE id = 1",
                  table("trip"), text_literal(kind, R"({"a": [1, "x"]})"), kind == Kind::MariaDb ? "123" : "123456"));
  db.run(
      fmt::format("UPDATE {} SET big = -9223372036854775808, amount = -0.0000000001, f = 2.2250738585072014e-308, "
                  "flag = FALSE, ts = '1999-12-31 23:59:59' WHERE id = 2",
                  table("trip")));
  db.run(fmt::format("UPDATE {} SET f = {} WHERE id = 3", table("trip"), special));
  db.run(fmt::format("UPDATE {} SET f = {}, big = 0, amount = 0 WHERE id = 4", table("trip"), inf));
  db.run(fmt::format("UPDATE {} SET f = {} WHERE id = 5", table("trip"), plus_inf));
  // JSON scalars: a string (one with quotes and a backslash too), numbers, true and false.
  const std::vector<std::pair<int, std::string>> j_values = {
      {5, R"("text")"}, {6, "12.5"}, {7, "true"}, {8, R"("say \"hi\" \\ end")"}};
  const std::vector<std::pair<int, std::string>> k_values = {
      {1, R"([1,"x",null])"}, {2, R"("text")"}, {3, "-7"}, {4, "false"}};
  for (const auto& [id, value] : j_values) {
    db.run(fmt::format("UPDATE {} SET j = {} WHERE id = {}", table("trip"), text_literal(kind, value), id));
  }
  for (const auto& [id, value] : k_values) {
    db.run(fmt::format("UPDATE {} SET k = {} WHERE id = {}", table("trip"), text_literal(kind, value), id));
  }
  // Bytes that are not UTF-8, a line feed and a quote, and the empty value beside NULL.
  db.run(fmt::format("UPDATE {} SET raw = {} WHERE id = 1", table("trip"),
                     kind == Kind::Postgres ? "'\\x00ff0a2741'::bytea" : "X'00ff0a2741'"));
  db.run(fmt::format("UPDATE {} SET raw = {} WHERE id = 2", table("trip"),
                     kind == Kind::Postgres ? "'\\x'::bytea" : "X''"));

  const auto shown = [&](const std::string& name, bool unguard) {
    const std::string t = unguard ? "CASE WHEN substr(t, 1, 1) = '''' AND substr(t, 2, 1) IN ('=', '+', '-', '@') "
                                    "THEN substr(t, 2) ELSE t END"
                                  : "t";
    // MariaDB keeps a JSON column's text as written; the export writes it compact.
    const std::string raw = kind == Kind::Postgres
                                ? "CASE WHEN raw IS NULL THEN 'null' ELSE 'x' || encode(raw, 'hex') END"
                            : kind == Kind::MariaDb ? "CASE WHEN raw IS NULL THEN 'null' ELSE concat('x', hex(raw)) END"
                                                    : "CASE WHEN raw IS NULL THEN 'null' ELSE 'x' || hex(raw) END";
    // SQLite's shell shows an infinity and the text "Inf" alike: the storage class tells them apart.
    const std::string f = kind == Kind::Sqlite ? "typeof(f) || ':' || coalesce(f, '')" : "f";
    const std::string k = kind == Kind::MariaDb  ? "JSON_COMPACT(k)"
                          : kind == Kind::Sqlite ? "typeof(k) || ':' || k"
                                                 : "k";
    const std::string sql = fmt::format(
        "SELECT id, big, amount, {}, {}, {}, {}, d, ts, flag, lower({}) FROM {} ORDER BY id", f, t,
        kind == Kind::MariaDb ? "JSON_COMPACT(j)" : "j", k, raw, kind == Kind::Postgres ? "app." + name : name);
    const core::ConnectionInfo info = db.connection();
    const std::string port = std::to_string(info.port.value_or(0));
    const std::string password(info.password.expose_secret());
    switch (kind) {
      case Kind::Postgres:
      case Kind::Redshift:
        return run(fmt::format("PGPASSWORD={} psql -X -A -t -F '|' -h {} -p {} -U {} -d {} -c {} 2>&1",
                               shell_quote(password), shell_quote(info.host), port, shell_quote(info.username),
                               shell_quote(info.database), shell_quote(sql)));
      case Kind::MariaDb:
        return run(fmt::format("MYSQL_PWD={} mariadb --protocol=TCP -h {} -P {} -u {} -N -B -e {} {} 2>&1",
                               shell_quote(password), shell_quote(info.host), port, shell_quote(info.username),
                               shell_quote(sql), shell_quote(info.database)));
      case Kind::Sqlite:
        return run(fmt::format("sqlite3 -separator '|' {} {} 2>&1", shell_quote(info.database), shell_quote(sql)));
    }
    return std::string();
  };
  ASSERT_NE(shown("trip", false).find("9007199254740993"), std::string::npos) << shown("trip", false);

  for (const std::string format : {"csv", "json"}) {
    const std::string original = shown("trip", false);
    ASSERT_NE(original.find("x00ff0a2741"), std::string::npos) << original;
    ASSERT_NE(original.find(R"("text")"), std::string::npos) << original;
    if (kind == Kind::Sqlite) {
      ASSERT_NE(original.find("|real:Inf|"), std::string::npos) << original;
    }
    const std::string copy = "trip_" + format;
    db.run(fmt::format("CREATE TABLE {} {}", table(copy), ddl));
    const Json body = {{"schema", db.schema()},
                       {"table", copy},
                       {"format", format},
                       {"data", download(format, "trip")},
                       {"confirm", true}};
    const ClientResponse imported = post("/api/import", body.dump());
    ASSERT_EQ(imported.status, 200u) << imported.body;
    const Json answer = body_of(imported)["data"];
    EXPECT_EQ(answer["errors"], Json::array()) << format;
    EXPECT_EQ(answer["rows_imported"], texts.size()) << format;
    EXPECT_EQ(shown(copy, format == "csv"), original) << format;
  }

  // The script names the exported table: that one is moved aside and an empty
  // copy takes its name.
  const std::string script = download("sql", "trip");
  db.run(fmt::format("ALTER TABLE {} RENAME TO trip_source", table("trip")));
  db.run(fmt::format("CREATE TABLE {} {}", table("trip"), ddl));
  const Json body = {
      {"schema", db.schema()}, {"table", "trip"}, {"format", "sql"}, {"data", script}, {"confirm", true}};
  const ClientResponse imported = post("/api/import", body.dump());
  ASSERT_EQ(imported.status, 200u) << imported.body;
  const Json answer = body_of(imported)["data"];
  EXPECT_EQ(answer["errors"], Json::array()) << script;
  EXPECT_EQ(answer["rows_imported"], texts.size());
  EXPECT_EQ(shown("trip", false), shown("trip_source", false)) << script;
}

TEST_P(ExportRoutesTest, PostAnswersAsGetDoes) {
  const std::string request =
      fmt::format(R"({{"schema": "{}", "table": "export_cases", "format": "sql"}})", db.schema());
  const ClientResponse posted = post("/api/export", request);
  ASSERT_EQ(posted.status, 200u) << posted.body;
  const ClientResponse got =
      get(fmt::format("/api/export/download?schema={}&table=export_cases&format=sql", encode_segment(db.schema())));
  EXPECT_EQ(posted.body, got.body);
  EXPECT_EQ(posted.header("content-type"), "application/sql");
  EXPECT_EQ(got.header("content-type"), "application/sql");
  const std::string disposition(posted.header("content-disposition").value_or(""));
  EXPECT_TRUE(disposition.starts_with("attachment; filename=\"export_cases_")) << disposition;
  EXPECT_TRUE(disposition.ends_with(".sql")) << disposition;

  // A body of exactly 1 MiB is read; one byte more is refused.
  std::string padded = request;
  padded.resize(1'048'576, ' ');
  EXPECT_EQ(post("/api/export", padded).status, 200u);
  padded.push_back(' ');
  EXPECT_EQ(api_error(post("/api/export", padded), 413).value("message", ""),
            "Request body too large: 1048577 bytes, max 1048576 bytes");
  Json invalid = api_error(post("/api/export", R"({"schema": "x", "table": "y"})"), 400);
  EXPECT_TRUE(invalid.value("message", "").starts_with("Invalid request: ")) << invalid.dump();

  // A closed session gets 401, never an empty file.
  ASSERT_EQ(post("/api/disconnect", "").status, 200u);
  EXPECT_EQ(api_error(post("/api/export", request), 401).value("code", ""), "SESSION_NOT_FOUND");
}

// A table of more rows than one read holds (PostgreSQL's cursor pages, the
// numbered pages of the others) comes out whole, each row once and in order,
// in every format; the limit cuts it at the row asked.
TEST_P(ExportRoutesTest, ATableOfManyPagesComesOutWholeInOrder) {
  constexpr int kRows = 100'003;
  const std::string fill =
      GetParam() == Kind::Postgres ? "INSERT INTO {0} SELECT g, 'row ' || g FROM generate_series(1, {1}) g"
      : GetParam() == Kind::MariaDb
          ? "INSERT INTO {0} SELECT seq, CONCAT('row ', seq) FROM seq_1_to_{1}"
          : "INSERT INTO {0} WITH RECURSIVE n(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM n WHERE g < {1}) "
            "SELECT g, 'row ' || g FROM n";
  db.run(fmt::format("CREATE TABLE {} (id integer PRIMARY KEY, label varchar(20))", table("many_rows")));
  db.run(fmt::format(fmt::runtime(fill), table("many_rows"), kRows));

  const auto lines_of = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  const auto in_order = [&](const std::vector<std::string>& lines, std::size_t first, int rows, auto line_of) {
    if (lines.size() != first + static_cast<std::size_t>(rows)) return ::testing::AssertionFailure() << lines.size();
    for (int id = 1; id <= rows; ++id) {
      if (lines[first + id - 1] != line_of(id)) return ::testing::AssertionFailure() << lines[first + id - 1];
    }
    return ::testing::AssertionSuccess();
  };
  const std::string target =
      fmt::format("/api/export/download?schema={}&table=many_rows&max_rows=", encode_segment(db.schema()));
  for (const int limit : {kRows, kRows - 2}) {
    const ClientResponse csv = get(target + std::to_string(limit) + "&format=csv");
    ASSERT_EQ(csv.status, 200u) << csv.body.substr(0, 300);
    EXPECT_EQ(csv.header("x-exported-rows").value_or(""), std::to_string(limit));
    EXPECT_EQ(csv.header("x-total-rows").value_or(""), std::to_string(kRows));
    const auto lines = lines_of(csv.body);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "id,label");
    EXPECT_TRUE(in_order(lines, 1, limit, [](int id) { return fmt::format("{0},row {0}", id); })) << limit;

    const ClientResponse sql = get(target + std::to_string(limit) + "&format=sql");
    ASSERT_EQ(sql.status, 200u);
    const std::string quoted = GetParam() == Kind::MariaDb ? "`" : "\"";
    const std::string head = GetParam() == Kind::Postgres
                                 ? R"(INSERT INTO "app"."many_rows" ("id", "label") VALUES ()"
                                 : fmt::format("INSERT INTO {0}{1}{0}.{0}many_rows{0} ({0}id{0}, {0}label{0}) VALUES (",
                                               quoted, db.schema());
    EXPECT_TRUE(in_order(lines_of(sql.body), 0, limit, [&](int id) {
      return fmt::format("{}{}, 'row {}');", head, id, id);
    })) << sql.body.substr(0, 200);
  }
  const ClientResponse json = get(target + std::to_string(kRows) + "&format=json");
  ASSERT_EQ(json.status, 200u);
  const Json rows = Json::parse(json.body);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
  bool ordered = true;
  for (int id = 1; id <= kRows && ordered; ++id) {
    ordered = rows[id - 1] == Json{{"id", id}, {"label", fmt::format("row {}", id)}};
  }
  EXPECT_TRUE(ordered);
}

// The page's download of a table: the server parks the export itself, from
// any connection tab, and the browser's navigation (its cookie alone)
// fetches the same file the direct answer holds, as often as it asks.
TEST_P(ExportRoutesTest, AStashedExportIsTheFileTheBrowserFetches) {
  const std::string other = env.connect_into_group(token, db.connection());
  const std::string request = fmt::format(
      R"({{"schema": "{}", "table": "export_cases", "format": "csv", "max_rows": 3, "stash": true}})", db.schema());
  const ClientResponse stashed = post("/api/export", request, {{"x-connection-id", other}});
  ASSERT_EQ(stashed.status, 200u) << stashed.body;
  const Json data = body_of(stashed)["data"];
  EXPECT_EQ(keys_of(data), (std::vector<std::string>{"id", "file_name", "exported_rows", "total_rows"}));
  EXPECT_EQ(data["exported_rows"], 3);
  EXPECT_EQ(data["total_rows"], kTexts.size());
  EXPECT_TRUE(data["file_name"].get<std::string>().starts_with("export_cases_")) << data.dump();
  const std::string id = data["id"].get<std::string>();

  const ClientResponse direct = get(fmt::format(
      "/api/export/download?schema={}&table=export_cases&format=csv&max_rows=3", encode_segment(db.schema())));
  ASSERT_EQ(direct.status, 200u);
  const ClientResponse probe = send("HEAD", "/api/download/" + id);
  EXPECT_EQ(probe.status, 200u);
  EXPECT_EQ(probe.header("content-length").value_or(""), std::to_string(direct.body.size()));
  for (int round = 0; round < 2; ++round) {
    const ClientResponse file = get("/api/download/" + id);
    EXPECT_EQ(file.status, 200u);
    EXPECT_EQ(file.body, direct.body);
    EXPECT_TRUE(file.header("content-disposition").value_or("").starts_with("attachment; filename=\"export_cases_"));
  }
  // Another browser session never reads it.
  EXPECT_EQ(env.call("GET", "/api/download/" + id, env.app_session()).status, 404u);

  // The page may name the file; the name is made safe for the header.
  const ClientResponse named = post(
      "/api/export",
      fmt::format(
          R"({{"schema": "{}", "table": "export_cases", "format": "json", "stash": true, "file_name": "r\u00e9sum\u00e9\r\n.json"}})",
          db.schema()));
  ASSERT_EQ(named.status, 200u) << named.body;
  const ClientResponse renamed = get("/api/download/" + body_of(named)["data"]["id"].get<std::string>());
  EXPECT_EQ(renamed.header("content-disposition").value_or(""),
            "attachment; filename=\"r__sum____.json\"; filename*=UTF-8''r%C3%A9sum%C3%A9%0D%0A.json");
  EXPECT_EQ(Json::parse(renamed.body).size(), kTexts.size());
}

ZEVRINDB_ON_EVERY_DATABASE(ExportRoutesTest);

}  // namespace
}  // namespace zevrindb::server::testing
