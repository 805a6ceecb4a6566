// Table import over HTTP on PostgreSQL, MariaDB and SQLite: the export's CSV
// read back into an empty copy, the answer's shape, the body cap, and the
// refusals that leave the table untouched. Then imports that end before
// their input does: the page that started one goes away (the import stops
// before its next batch and the log says so), and a SQLite file another
// program keeps locked (the import ends once the busy wait runs out, saying
// what was stored). Either way the table keeps what the import had
// committed and nothing more.

#include <sqlite3.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "integration/export_fixture.hpp"
#include "integration/route_test_base.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::server::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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
  EXPECT_EQ(error.value("message", ""), "Refused: IMPORT changes data, and this connection is read-only");
  EXPECT_EQ(count("import_ro"), "0");

  ASSERT_EQ(post("/api/disconnect", "").status, 200u);
  EXPECT_EQ(api_error(post("/api/import", body), 401).value("code", ""), "SESSION_NOT_FOUND");
  EXPECT_EQ(api_error(env.call("POST", "/api/import", "", body), 401).value("code", ""), "AUTH_FAILED");
}

ZEVRINDB_ON_EVERY_DATABASE(ImportRoutesTest);

constexpr std::uint64_t kBatchRows = 10'000;  // the import engine's rows per transaction
constexpr std::string_view kImportLog = "zevrindb_ops::data::import_engine";

std::string csv_of(std::size_t rows) {
  std::string csv = "id,name\n";
  csv.reserve(rows * 48);
  for (std::size_t id = 1; id <= rows; ++id) csv += fmt::format("{},name of row {} padded to be wider\n", id, id);
  return csv;
}

long long ms_since(Clock::time_point from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

class ImportStopRoutesTest : public ImportRoutesTest {
 protected:
  void create(const std::string& name) {
    db.run(fmt::format("CREATE TABLE {} (id int PRIMARY KEY, name varchar(60) NOT NULL)", table(name)));
  }
  std::string import_body(const std::string& name, std::size_t rows) const {
    return request(name, "csv", csv_of(rows)).dump();
  }
  std::uint64_t rows_in(const std::string& name) { return std::stoull(count(name)); }
  // After an import ended early, the same session imports one more row into
  // the table: its answer shows the session free again, and the count then
  // shows that the ended import added nothing after it stopped.
  void one_more_row_lands_alone(const std::string& name, std::uint64_t stored) {
    const ClientResponse next = import(request(name, "csv", "id,name\n0,after\n"));
    ASSERT_EQ(next.status, 200u) << next.body;
    EXPECT_EQ(body_of(next)["data"]["rows_imported"], 1);
    EXPECT_EQ(rows_in(name), stored + 1);
  }
};

class ImportClientGoneTest : public ImportStopRoutesTest {};

TEST_P(ImportClientGoneTest, ImportStopsAtABatchBoundaryWhenItsPageGoesAway) {
  constexpr std::size_t kRows = 500'000;
  create("import_gone");
  const std::string body = import_body("import_gone", kRows);
  core::logging::LogCapture capture;

  std::optional<HttpClient> page(std::in_place, env.port());
  page->write_raw("POST /api/import HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(env.port()) +
                  "\r\ncookie: zevrindb_session=" + token + "\r\ncontent-type: application/json\r\ncontent-length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
  // The first batch is in, seen through a connection of the test's own.
  ASSERT_TRUE(zevrindb::testing::wait_until([&] { return rows_in("import_gone") != 0; }, 120s));
  const auto closed = Clock::now();
  page.reset();  // the page aborts: its connection closes

  std::optional<core::logging::CapturedEvent> stopped;
  ASSERT_TRUE(zevrindb::testing::wait_until(
      [&] {
        for (auto& event : capture.events(kImportLog)) {
          if (event.message == "import cancelled: its request went away") stopped = std::move(event);
        }
        return stopped.has_value();
      },
      60s))
      << "the import did not stop";
  const long long took = ms_since(closed);
  ASSERT_TRUE(stopped->field("stored").has_value());
  const std::uint64_t stored = std::stoull(*stopped->field("stored"));
  std::cout << kind_name(GetParam()) << ": stopped " << took << " ms after the page closed, " << stored << " of "
            << kRows << " rows stored\n";
  EXPECT_EQ(stopped->level, core::logging::Level::Warn);
  EXPECT_EQ(stopped->field("unit"), "rows");

  // The line is written once the import has returned: the table holds
  // exactly the whole batches it reported, and no more come.
  EXPECT_GT(stored, 0u);
  EXPECT_LT(stored, kRows);
  EXPECT_EQ(stored % kBatchRows, 0u) << stored;
  EXPECT_EQ(rows_in("import_gone"), stored);
  one_more_row_lands_alone("import_gone", stored);
}

INSTANTIATE_TEST_SUITE_P(Servers, ImportClientGoneTest, ::testing::Values(Kind::Postgres, Kind::MariaDb), test_name);

// Another program's connection to the session's SQLite file.
class OtherProgram {
 public:
  explicit OtherProgram(const std::string& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << path;
    // Long enough to get past any one commit of the import's.
    sqlite3_busy_timeout(db_, 60'000);
  }
  ~OtherProgram() { sqlite3_close(db_); }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  void run(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }
  std::uint64_t count(const std::string& name) {
    sqlite3_stmt* stmt = nullptr;
    std::uint64_t rows = 0;
    if (sqlite3_prepare_v2(db_, ("SELECT COUNT(*) FROM " + name).c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      rows = static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 0));
    } else {
      ADD_FAILURE() << name << ": " << sqlite3_errmsg(db_);
    }
    sqlite3_finalize(stmt);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

class ImportLockedFileTest : public ImportStopRoutesTest {};

TEST_P(ImportLockedFileTest, LockedFileEndsTheImportWithWhatWasStored) {
  struct Case {
    const char* name;
    std::size_t rows;
    // Whether the lock is taken once the first batch is in (else before the
    // import starts), and the statement that takes it.
    bool once_rows_are_in;
    const char* lock;
    // The commit the lock cut off: the answer cannot know whether it landed.
    bool commit_cut_off;
  };
  // A write lock held from the start: no batch can begin. A read lock taken
  // mid-way: the next batch is written but cannot commit.
  const Case cases[] = {
      {"import_write_locked", 50'000, false, "BEGIN IMMEDIATE", false},
      {"import_read_locked", 200'000, true, "BEGIN DEFERRED; SELECT COUNT(*) FROM sqlite_schema", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    create(c.name);
    OtherProgram other(db.connection().database);
    const std::string body = import_body(c.name, c.rows);
    std::uint64_t held = 0;  // rows in the table when the lock was taken
    Clock::time_point locked;
    ClientResponse answer;
    if (c.once_rows_are_in) {
      std::thread user([&] { answer = post("/api/import", body); });
      ASSERT_TRUE(zevrindb::testing::wait_until(
          [&] {
            other.run(c.lock);
            held = other.count(c.name);
            if (held == 0) other.run("COMMIT");
            return held != 0;
          },
          120s));
      locked = Clock::now();
      user.join();
    } else {
      other.run(c.lock);
      locked = Clock::now();
      answer = post("/api/import", body);
    }
    const long long took = ms_since(locked);
    Json error = api_error(answer, 400);
    const std::string message = error.value("message", "");
    std::smatch stored;
    ASSERT_TRUE(std::regex_search(message, stored,
                                  std::regex("Import stopped, the database went away \\(.*database is locked.*\\): "
                                             "(\\d+) rows were stored before it did")))
        << message;
    std::cout << c.name << ": answered " << took << " ms after the lock, " << stored[1] << " of " << c.rows
              << " rows stored: " << message << "\n";
    EXPECT_EQ(std::stoull(stored[1]), held);
    EXPECT_EQ(held % kBatchRows, 0u);
    const std::string cut_off =
        fmt::format("whether the {} rows being committed then were stored is not known", kBatchRows);
    EXPECT_EQ(message.find(cut_off) != std::string::npos, c.commit_cut_off) << message;
    EXPECT_NE(message.find("nothing was written after"), std::string::npos) << message;

    other.run("COMMIT");
    EXPECT_EQ(rows_in(c.name), held);
    one_more_row_lands_alone(c.name, held);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ImportLockedFileTest, ::testing::Values(Kind::Sqlite), test_name);

}  // namespace
}  // namespace zevrindb::server::testing
