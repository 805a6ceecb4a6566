// ImportEngine on the real databases: PostgreSQL and MariaDB from
// scripts/test and a SQLite file. Best-effort appends with their collected
// errors, the confirmation and read-only refusals, and overwrites that either
// replace every row or leave the table exactly as it was.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../support/pipeline_test_support.hpp"
#include "server_drivers.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/ops/data/import_engine.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::ops::data {
namespace {

using query::testing::run_sync;

struct ImportBackend {
  std::string name;
  std::function<std::shared_ptr<const core::DatabaseDriver>(const std::filesystem::path& dir)> open;
  std::string schema;
  std::string begin;  // starts a transaction on a pinned session
};

void PrintTo(const ImportBackend& backend, std::ostream* os) { *os << backend.name; }

std::vector<ImportBackend> import_backends() {
  return {
      {"postgres", [](const std::filesystem::path&) { return testing::open_test_postgres(); }, "public", "BEGIN"},
      {"mariadb", [](const std::filesystem::path&) { return testing::open_test_mariadb(); }, "zevrindb_test",
       "START TRANSACTION"},
      {"sqlite", [](const std::filesystem::path& dir) { return testing::open_test_sqlite_file(dir / "import.db"); },
       "main", "BEGIN"},
  };
}

std::string cell_text(const core::CellValue& cell) {
  return cell.visit([](const auto& value) -> std::string {
    using T = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<T, std::monostate>)
      return "NULL";
    else if constexpr (std::is_same_v<T, bool>)
      return value ? "true" : "false";
    else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>)
      return fmt::format("{}", value);
    else if constexpr (std::is_same_v<T, std::string_view>)
      return std::string(value);
    else if constexpr (std::is_same_v<T, core::json::JsonValue>)
      return core::json::to_compact(value);
    else
      return "<other>";
  });
}

class ImportEngineServersTest : public ::testing::TestWithParam<ImportBackend> {
 protected:
  void SetUp() override {
    driver_ = GetParam().open(dir_.path());
    // Each test process has tables of its own: the cases run in parallel.
    const std::string suffix = std::to_string(::getpid());
    items_ = "imp_items_" + suffix;
    other_ = "imp_other_" + suffix;
    drop();
    run(fmt::format("CREATE TABLE {} (id int PRIMARY KEY, code varchar(20) UNIQUE, name varchar(100) NOT NULL)",
                    items_));
    run(fmt::format("CREATE TABLE {} (id int PRIMARY KEY)", other_));
    run(fmt::format("INSERT INTO {} (id, code, name) VALUES (1, 'a', 'one'), (2, 'b', 'two')", items_));
  }
  void TearDown() override {
    if (driver_) drop();
  }

  void drop() {
    for (const std::string& table : {items_, other_, items_ + "_vals", items_ + "_myisam"}) {
      (void)driver_->execute("DROP TABLE IF EXISTS " + table);
    }
  }
  void run(const std::string& sql) {
    auto done = driver_->execute(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message();
  }
  // Every row of the query, its cells joined with "|".
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    auto result = driver_->execute(sql);
    EXPECT_TRUE(result) << sql << ": " << (result ? "" : result.error().message());
    if (!result) return out;
    const auto* page = std::get_if<core::QueryResult>(&result->value);
    if (page == nullptr) return out;
    for (const core::Row& row : page->rows) {
      std::string text;
      // GCC 12 at -O2 takes std::string's copy of a short text for an overlapping one (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
      for (std::size_t i = 0; i < row.size(); ++i) text += (i > 0 ? "|" : "") + cell_text(row[i]);
#pragma GCC diagnostic pop
      out.push_back(std::move(text));
    }
    return out;
  }
  std::vector<std::string> items() { return rows(fmt::format("SELECT id, code, name FROM {} ORDER BY id", items_)); }

  ImportEngine engine(bool read_only = false) const { return ImportEngine(driver_, read_only); }
  core::DbResult<ImportResult> import(const std::string& data, ImportFormat format, bool overwrite = false,
                                      bool confirm = true, const std::string& table = "") const {
    return run_sync(
        engine().import_data(GetParam().schema, table.empty() ? items_ : table, data, format, overwrite, confirm));
  }

  const std::vector<std::string> kOriginal = {"1|a|one", "2|b|two"};
  zevrindb::testing::TempDir dir_;
  std::shared_ptr<const core::DatabaseDriver> driver_;
  std::string items_;
  std::string other_;
};

TEST_P(ImportEngineServersTest, CsvAppendCollectsLineErrors) {
  auto result = import("id,code,name\n3,c,three\n\n4,d\n5,\"Smith, John\",\"say \"\"hi\"\"\nbye\"\n2,b2,dup\n",
                       ImportFormat::Csv);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->rows_imported, 2u);
  ASSERT_EQ(result->errors.size(), 2u);
  EXPECT_EQ(result->errors[0], "Line 4: expected 3 columns, got 2");
  // The row spans lines 5 and 6, so the duplicate key is on line 7.
  EXPECT_TRUE(result->errors[1].starts_with("Line 7: Query failed: ")) << result->errors[1];
  EXPECT_EQ(items(), (std::vector<std::string>{"1|a|one", "2|b|two", "3|c|three", "5|Smith, John|say \"hi\"\nbye"}));

  // An open quote ends the import at its line; what came before stays.
  result = import("id,code,name\n6,f,six\n7,\"g,seven\n8,h,eight\n", ImportFormat::Csv);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->rows_imported, 1u);
  EXPECT_EQ(result->errors, std::vector<std::string>{"Line 3: unterminated quoted field"});
  EXPECT_EQ(items().size(), 5u);

  auto empty = import("", ImportFormat::Csv);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Import error: CSV is empty");
}

TEST_P(ImportEngineServersTest, CsvFieldsReachTheServerAsTextItConvertsByColumn) {
  const std::string vals = items_ + "_vals";
  const std::string& name = GetParam().name;
  run(fmt::format("CREATE TABLE {} (id int PRIMARY KEY, t text, n {}, i integer, b boolean)", vals,
                  name == "sqlite" ? "text" : "numeric(20,6)"));
  // Texts that look like numbers, exact decimals, empty quoted and unquoted fields.
  auto result = import(
      "id,t,n,i,b\n1,,,,\n2,\"\",12345678901234.123456,007,TRUE\n3,007,-1.000001,-12,false\n4,1e5,0,1,true\n"
      "5,NaN,1,1,true\n6,401013266745e5661589292315434968,1,1,true\n7,NULL,1,1,true\n8,\"NULL\",1,1,true\n"
      "9,\"=x\",1,1,true\n",
      ImportFormat::Csv, false, true, vals);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->errors.empty()) << result->errors.front();
  EXPECT_EQ(result->rows_imported, 9u);
  const std::string select =
      name == "postgres" ? "SELECT coalesce(t, '<null>') || '|' || coalesce(n::text, '<null>') || '|' || "
                           "coalesce(i::text, '<null>') || '|' || coalesce(b::text, '<null>') FROM {} ORDER BY id"
      : name == "mariadb"
          ? "SELECT concat_ws('|', coalesce(t, '<null>'), coalesce(n, '<null>'), coalesce(i, '<null>'), "
            "coalesce(b, '<null>')) FROM {} ORDER BY id"
          : "SELECT coalesce(t, '<null>') || '|' || coalesce(n, '<null>') || '|' || coalesce(i, "
            "'<null>') || '|' || coalesce(b, '<null>') FROM {} ORDER BY id";
  const std::string yes = name == "postgres" ? "true" : "1";
  const std::string no = name == "postgres" ? "false" : "0";
  const std::string one = name == "sqlite" ? "1" : "1.000000";
  EXPECT_EQ(rows(fmt::format(fmt::runtime(select), vals)),
            (std::vector<std::string>{
                "<null>|<null>|<null>|<null>",
                "|12345678901234.123456|7|" + yes,
                "007|-1.000001|-12|" + no,
                "1e5|" + std::string(name == "sqlite" ? "0" : "0.000000") + "|1|" + yes,
                "NaN|" + one + "|1|" + yes,
                "401013266745e5661589292315434968|" + one + "|1|" + yes,
                "<null>|" + one + "|1|" + yes,
                "NULL|" + one + "|1|" + yes,
                "=x|" + one + "|1|" + yes,
            }));
  if (name == "sqlite") return;  // SQLite stores any text in any column of an ordinary table

  // A field the column cannot take is that line's error, naming the value; the other rows land.
  result = import("id,t,n,i,b\n20,a,abc,1,true\n21,b,2,1,true\n22,c,3,x7,true\n", ImportFormat::Csv, false, true, vals);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->rows_imported, 1u);
  ASSERT_EQ(result->errors.size(), 2u);
  EXPECT_TRUE(result->errors[0].starts_with("Line 2: ")) << result->errors[0];
  EXPECT_NE(result->errors[0].find("abc"), std::string::npos) << result->errors[0];
  EXPECT_TRUE(result->errors[1].starts_with("Line 4: ")) << result->errors[1];
  EXPECT_NE(result->errors[1].find("x7"), std::string::npos) << result->errors[1];
  EXPECT_EQ(rows(fmt::format("SELECT t FROM {} WHERE id >= 20", vals)), std::vector<std::string>{"b"});
}

TEST_P(ImportEngineServersTest, BatchesLandEveryGoodRowAndNameEveryBadOne) {
  // Rows go a batch per transaction: a refused batch is written again row by
  // row, so the rows beside the bad one still land, in batches before and after it.
  std::string csv = "id,code,name\n";
  // GCC 12 at -O2 takes std::string's copy of a short text for an overlapping one (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  for (int id = 100; id < 12600; ++id)
    csv += fmt::format("{},{},n\n", id, id == 11600 ? "a" : "c" + std::to_string(id));
#pragma GCC diagnostic pop
  csv += "1,dup,n\n";  // an existing key and, above, an existing unique code: refused
  const std::string json = R"([{"id": 50000, "code": "j", "name": "n"}, {"id": 50001, "code": "k", "name": "n"}])";
  auto result = import(csv, ImportFormat::Csv);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->rows_imported, 12499u);
  ASSERT_EQ(result->errors.size(), 2u);
  EXPECT_TRUE(result->errors[0].starts_with("Line 11502: ")) << result->errors[0];
  EXPECT_TRUE(result->errors[1].starts_with("Line 12502: ")) << result->errors[1];
  EXPECT_EQ(rows(fmt::format("SELECT count(*) FROM {}", items_)), std::vector<std::string>{"12501"});
  result = import(json, ImportFormat::Json);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->rows_imported, 2u);
  EXPECT_EQ(rows(fmt::format("SELECT code FROM {} WHERE id >= 50000 ORDER BY id", items_)),
            (std::vector<std::string>{"j", "k"}));
}

// A binary column takes CSV's \x hex and JSON's base64 as the bytes they
// stand for; a text column keeps the same text as it is; a cell that is
// neither names its line, column and value while the other rows land.
TEST_P(ImportEngineServersTest, BinaryColumnsTakeHexInCsvAndBase64InJson) {
  const std::string bin = items_ + "_vals";
  const std::string& name = GetParam().name;
  run(fmt::format("CREATE TABLE {} (id int PRIMARY KEY, data {}, label text)", bin,
                  name == "postgres"  ? "bytea"
                  : name == "mariadb" ? "varbinary(16)"
                                      : "BLOB"));
  const std::string hex = name == "postgres" ? "encode(data, 'hex')" : "lower(hex(data))";
  const auto stored = [&] {
    // SQLite's hex() of NULL is the empty text.
    return rows(fmt::format("SELECT id, CASE WHEN data IS NULL THEN '<null>' ELSE {} END, label FROM {} ORDER BY id",
                            hex, bin));
  };

  auto result =
      import("id,data,label\n1,\\x00FF41,\\x41\n2,,plain\n3,\\xZZ,bad\n4,\"\\x0a\",q\n5,00ff,odd\n7,\\x,empty\n",
             ImportFormat::Csv, false, true, bin);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->rows_imported, 4u);
  EXPECT_EQ(result->errors, (std::vector<std::string>{
                                R"(Line 4: column "data": "\xZZ" is not \x and hexadecimal digits)",
                                R"(Line 6: column "data": "00ff" is not \x and hexadecimal digits)",
                            }));
  EXPECT_EQ(stored(), (std::vector<std::string>{"1|00ff41|\\x41", "2|<null>|plain", "4|0a|q", "7||empty"}));

  // PostgreSQL's \x hex text is read as well.
  result = import(R"([{"id": 10, "data": "AP9B", "label": "AP9B"}, {"id": 11, "data": "!!", "label": "x"},
                      {"id": 12, "data": null, "label": "n"}, {"id": 13, "data": 7, "label": "x"},
                      {"id": 14, "data": "\\x0B0c", "label": "\\x0B"}])",
                  ImportFormat::Json, false, true, bin);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->rows_imported, 3u);
  EXPECT_EQ(result->errors, (std::vector<std::string>{R"(Row 1: column "data": "!!" is not base64)",
                                                      R"(Row 3: column "data": "7" is not base64)"}));
  const std::vector<std::string> all = stored();
  EXPECT_EQ(std::vector<std::string>(all.begin() + 4, all.end()),
            (std::vector<std::string>{"10|00ff41|AP9B", "12|<null>|n", "14|0b0c|\\x0B"}));

  // Overwrite stores the same bytes, or names the bad cell and keeps the table.
  auto failed = import("id,data,label\n20,\\x01,a\n21,\\x1,b\n", ImportFormat::Csv, true, true, bin);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "Import error: Overwrite rolled back, table unchanged: Line 3: column \"data\": "
            "\"\\x1\" is not \\x and hexadecimal digits");
  EXPECT_EQ(stored().size(), 7u);
  auto replaced = import("id,data,label\n20,\\x01,a\n", ImportFormat::Csv, true, true, bin);
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_EQ(stored(), std::vector<std::string>{"20|01|a"});
}

// A JSON column takes a JSON row's member as that JSON value, a string as
// the string; JSON's one null is SQL NULL where the column allows it, else the
// JSON null. CSV tells them apart: an empty field is SQL NULL, "null" the JSON
// null. SQLite's REAL columns take the texts of infinities as the numbers and
// NaN as the NULL SQLite keeps for it; its TEXT column keeps every text.
TEST_P(ImportEngineServersTest, JsonColumnsAndSqliteInfinitiesTakeValuesNotTexts) {
  const std::string vals = items_ + "_vals";
  const std::string& name = GetParam().name;
  run(fmt::format("CREATE TABLE {} (id int PRIMARY KEY, j {}, k {} NOT NULL, f {}, t text)", vals,
                  name == "postgres"  ? "jsonb"
                  : name == "mariadb" ? "json"
                                      : "TEXT",
                  name == "postgres"  ? "json"
                  : name == "mariadb" ? "json"
                                      : "TEXT",
                  name == "postgres"  ? "float8"
                  : name == "mariadb" ? "double"
                                      : "REAL"));
  const std::string f = name == "sqlite" ? "typeof(f) || ':' || coalesce(f, '')" : "coalesce(f, 0)";
  const std::string select =
      name == "postgres"  ? "SELECT id, coalesce(j::text, '<null>'), k::text, {}, t FROM {} ORDER BY id"
      : name == "mariadb" ? "SELECT id, coalesce(JSON_COMPACT(j), '<null>'), JSON_COMPACT(k), {}, t FROM {} ORDER BY id"
                          : "SELECT id, coalesce(j, '<null>'), k, {}, t FROM {} ORDER BY id";
  const bool sqlite = name == "sqlite";
  // SQLite's TEXT columns keep the texts as they are; SQLite has no JSON type.
  const std::vector<std::string> json_rows = {
      sqlite ? "1|text|null|real:Inf|Inf" : R"(1|"text"|null|0|Inf)",
      sqlite ? "2|<null>|-1.5|real:-Inf|-Infinity" : "2|<null>|-1.5|0|-Infinity",
      sqlite ? "3|1|true|null:|NaN" : "3|1|true|0|NaN",
      sqlite               ? R"(4|{"a":"b"}|["x"]|real:2.5|2.5)"
      : name == "postgres" ? R"(4|{"a": "b"}|["x"]|0|2.5)"  // jsonb's own spacing
                           : R"(4|{"a":"b"}|["x"]|0|2.5)",
  };
  auto result = import(sqlite ? R"([{"id": 1, "j": "text", "k": "null", "f": "Inf", "t": "Inf"},
                   {"id": 2, "j": null, "k": "-1.5", "f": "-Infinity", "t": "-Infinity"},
                   {"id": 3, "j": "1", "k": "true", "f": "NaN", "t": "NaN"},
                   {"id": 4, "j": "{\"a\":\"b\"}", "k": "[\"x\"]", "f": 2.5, "t": "2.5"}])"
                              : R"([{"id": 1, "j": "text", "k": null, "f": null, "t": "Inf"},
                   {"id": 2, "j": null, "k": -1.5, "f": null, "t": "-Infinity"},
                   {"id": 3, "j": 1, "k": true, "f": null, "t": "NaN"},
                   {"id": 4, "j": {"a": "b"}, "k": ["x"], "f": null, "t": "2.5"}])",
                       ImportFormat::Json, false, true, vals);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->errors, std::vector<std::string>{});
  EXPECT_EQ(rows(fmt::format(fmt::runtime(select), f, vals)), json_rows);

  // CSV carries the JSON value's text, and its quotes tell a JSON string from SQL NULL.
  result = import(sqlite ? "id,j,k,f,t\n5,,\"null\",inf,-inf\n6,\"null\",\"\"\"x\"\"\",\"-INF\",inf\n"
                         : "id,j,k,f,t\n5,,\"null\",,-inf\n6,\"null\",\"\"\"x\"\"\",,inf\n",
                  ImportFormat::Csv, false, true, vals);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->errors, std::vector<std::string>{});
  const std::vector<std::string> all = rows(fmt::format(fmt::runtime(select), f, vals));
  EXPECT_EQ(std::vector<std::string>(all.begin() + 4, all.end()),
            (std::vector<std::string>{sqlite ? "5|<null>|null|real:Inf|-inf" : "5|<null>|null|0|-inf",
                                      sqlite ? R"(6|null|"x"|real:-Inf|inf)" : R"(6|null|"x"|0|inf)"}));
}

TEST_P(ImportEngineServersTest, JsonChecksEveryElementFirst) {
  auto refused = import(R"([{"id": 3, "code": "c", "name": "three"}, 42])", ImportFormat::Json);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Import error: Row 1: expected JSON object");
  EXPECT_EQ(items(), kOriginal);

  auto object = import(R"({"id": 3})", ImportFormat::Json);
  ASSERT_FALSE(object);
  EXPECT_TRUE(object.error().message().starts_with("Import error: Invalid JSON: ")) << object.error().message();

  auto result = import(R"([{"id": 3, "code": "c", "name": "three"}, {"id": 4, "code": "d"}])", ImportFormat::Json);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->rows_imported, 1u);
  ASSERT_EQ(result->errors.size(), 1u);
  EXPECT_TRUE(result->errors[0].starts_with("Row 1: Query failed: ")) << result->errors[0];
}

TEST_P(ImportEngineServersTest, SqlRunsEveryConfirmedStatementOrNoneWhenOneWritesElsewhere) {
  // A statement that would touch another table refuses the whole script: nothing of it runs.
  auto refused = import(fmt::format("INSERT INTO {0} (id, code, name) VALUES (3, 'c', 'three');\n"
                                    "DROP TABLE {1};\n"
                                    "INSERT INTO {0} (id, code, name) VALUES (4, 'd', 'four');",
                                    items_, other_),
                        ImportFormat::Sql);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with(
      "Import error: SQL refused, nothing was run: Statement 2: DROP is not imported"))
      << refused.error().message();
  refused = import(fmt::format("INSERT INTO {0} (id, code, name) VALUES (3, 'c', 'three');\n"
                               "INSERT INTO {1} (id) VALUES (5);",
                               items_, other_),
                   ImportFormat::Sql);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("Statement 2: INSERT into " + other_ + ", another table"), std::string::npos)
      << refused.error().message();
  EXPECT_EQ(items(), kOriginal);
  EXPECT_EQ(rows("SELECT id FROM " + other_), std::vector<std::string>{});

  // Words the query rail labels (a text holding "Call", "DROP") run when confirmed;
  // a failing statement does not stop the next one.
  auto result = import(fmt::format("INSERT INTO {0} (id, code, name) VALUES (5, 'e', 'The Call Of Ktulu');\n"
                                   "INSERT INTO {0} (id, code, name) VALUES (1, 'z', 'dup');\n"
                                   "INSERT INTO {0} (id, code, name) VALUES (6, 'f', 'DROP TABLE x; EXEC y')",
                                   items_),
                       ImportFormat::Sql);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->rows_imported, 2u);
  ASSERT_EQ(result->errors.size(), 1u);
  EXPECT_TRUE(result->errors[0].starts_with("Statement 2: Query failed: ")) << result->errors[0];
  EXPECT_EQ(items(),
            (std::vector<std::string>{"1|a|one", "2|b|two", "5|e|The Call Of Ktulu", "6|f|DROP TABLE x; EXEC y"}));

  // UPDATE and DELETE of the chosen table, named as schema.table, run; the same aimed elsewhere do not.
  const std::string chosen = GetParam().schema + "." + items_;
  result = import(fmt::format("UPDATE {0} SET name = 'five' WHERE id = 5;\nDELETE FROM {0} WHERE id = 6;", chosen),
                  ImportFormat::Sql);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(items(), (std::vector<std::string>{"1|a|one", "2|b|two", "5|e|five"}));
  refused = import(fmt::format("DELETE FROM {}.{}", GetParam().schema, other_), ImportFormat::Sql);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("Statement 1: DELETE names"), std::string::npos)
      << refused.error().message();
}

// A script of many statements goes a batch per transaction, sent many at a
// time: every statement lands exactly, texts that hold the separators
// included; a refused one is named with the server's own message while all
// the others land, early or late in the batch; one aimed elsewhere runs nothing.
TEST_P(ImportEngineServersTest, SqlBatchesLandEveryStatementAndNameTheRefusedOne) {
  constexpr int kStatements = 10000;
  constexpr int kFirstId = 100;
  const auto insert = [&](int id, std::string_view name) {
    return fmt::format("INSERT INTO {} (id, code, name) VALUES ({}, 'c{}', '{}')", items_, id, id, name);
  };
  // The refused statement and the server's message for it, as a statement of its own gets it.
  const std::string duplicate = fmt::format("INSERT INTO {} (id, code, name) VALUES (1, 'dup', 'dup')", items_);
  const std::string no_name = fmt::format("INSERT INTO {} (id, code, name) VALUES (0, 'none', NULL)", items_);
  const auto message_of = [&](const std::string& sql) {
    auto refused = driver_->execute(sql);
    EXPECT_FALSE(refused) << sql << " was stored";
    return refused ? std::string() : refused.error().message();
  };
  const std::string server_message = message_of(duplicate);
  const auto stored = [&] {
    return rows(fmt::format("SELECT count(*), sum(id) FROM {} WHERE id >= {}", items_, kFirstId)).at(0);
  };
  const auto clear = [&] { run(fmt::format("DELETE FROM {} WHERE id >= {}", items_, kFirstId)); };

  // Statement n (from 1) is id kFirstId + n - 1, but for the refused ones.
  const auto script = [&](const std::vector<int>& refused, const std::string& bad) {
    std::string sql;
    for (int n = 1; n <= kStatements; ++n) {
      const int id = kFirstId + n - 1;
      if (std::ranges::find(refused, n) != refused.end()) {
        sql += bad + ";\n";
      } else if (n == 2) {
        sql += insert(id, "semi;colon\n;newline -- not a comment") + ";\n";
      } else if (n == 3) {
        sql += insert(id, "before a line comment") + " -- trailing comment\n;\n";
      } else if (n == 4) {
        sql += insert(id, "it''s /* not */ a comment") + " /* block */;\n";
      } else {
        sql += insert(id, "n") + ";\n";
      }
    }
    return sql;
  };
  const auto sum_of = [&](const std::vector<int>& refused) {
    std::int64_t count = 0;
    std::int64_t sum = 0;
    for (int n = 1; n <= kStatements; ++n) {
      if (std::ranges::find(refused, n) != refused.end()) continue;
      ++count;
      sum += kFirstId + n - 1;
    }
    return fmt::format("{}|{}", count, sum);
  };

  auto result = import(script({}, duplicate), ImportFormat::Sql);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->rows_imported, std::uint64_t{kStatements});
  EXPECT_EQ(result->errors, std::vector<std::string>{});
  EXPECT_EQ(stored(), sum_of({}));
  EXPECT_EQ(rows(fmt::format("SELECT name FROM {} WHERE id BETWEEN {} AND {} ORDER BY id", items_, kFirstId + 1,
                             kFirstId + 3)),
            (std::vector<std::string>{"semi;colon\n;newline -- not a comment", "before a line comment",
                                      "it's /* not */ a comment"}));
  EXPECT_EQ(rows(fmt::format("SELECT name FROM {} WHERE id = {}", items_, kFirstId + kStatements - 1)),
            std::vector<std::string>{"n"});

  struct Case {
    const char* what;
    std::vector<int> refused;  // statement numbers
  };
  const std::vector<Case> cases = {
      {"early in the batch", {5}},
      {"late in the batch", {kStatements - 1}},
      {"the last of the batch", {kStatements}},
      {"early and late", {5, kStatements - 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    result = import(script(c.refused, duplicate), ImportFormat::Sql);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->rows_imported, kStatements - c.refused.size());
    std::vector<std::string> expected;
    for (const int n : c.refused) expected.push_back(fmt::format("Statement {}: {}", n, server_message));
    EXPECT_EQ(result->errors, expected);
    EXPECT_EQ(stored(), sum_of(c.refused));
    EXPECT_EQ(rows(fmt::format("SELECT count(*) FROM {} WHERE id < {}", items_, kFirstId)),
              std::vector<std::string>{"2"});
  }

  // Overwrite is all or nothing: a late refusal leaves the table as it was.
  clear();
  auto failed = import(script({kStatements - 1}, no_name), ImportFormat::Sql, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            fmt::format("Import error: Overwrite rolled back, table unchanged: Statement {}: {}", kStatements - 1,
                        message_of(no_name)));
  EXPECT_EQ(items(), kOriginal);

  // The last statement aims at another table: nothing of the script runs.
  std::string elsewhere = script({}, duplicate);
  elsewhere += fmt::format("INSERT INTO {} (id) VALUES (5);\n", other_);
  failed = import(elsewhere, ImportFormat::Sql);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find(fmt::format("Statement {}: INSERT into {}", kStatements + 1, other_)),
            std::string::npos)
      << failed.error().message();
  EXPECT_EQ(items(), kOriginal);
  EXPECT_EQ(rows("SELECT id FROM " + other_), std::vector<std::string>{});
}

TEST_P(ImportEngineServersTest, RefusalsTouchNothing) {
  const auto confirmation = [](const core::DbResult<ImportResult>& result) {
    const auto* required = result ? nullptr : result.error().get_if<core::errors::ConfirmationRequired>();
    return required ? fmt::format("{}:{}", fmt::join(required->operations, ","), required->confirmation_token)
                    : std::string("none");
  };
  const std::string csv = "id,code,name\n9,z,nine\n";
  EXPECT_EQ(confirmation(import(csv, ImportFormat::Csv, true, false)), "IMPORT_OVERWRITE:");
  EXPECT_EQ(confirmation(import("INSERT INTO x VALUES (1)", ImportFormat::Sql, false, false)), "IMPORT_SQL:");
  EXPECT_EQ(confirmation(import("DELETE FROM x", ImportFormat::Sql, true, false)), "IMPORT_OVERWRITE:");

  auto read_only = run_sync(engine(true).import_data(GetParam().schema, items_, csv, ImportFormat::Csv, false, true));
  ASSERT_FALSE(read_only);
  EXPECT_EQ(read_only.error().message(), "Refused: IMPORT changes data, and this connection is read-only");
  EXPECT_EQ(items(), kOriginal);
}

TEST_P(ImportEngineServersTest, OverwriteReplacesEveryRowOrNone) {
  const auto rolled_back = [](const core::DbResult<ImportResult>& result, const std::string& first) {
    const std::string prefix = "Import error: Overwrite rolled back, table unchanged: " + first;
    return !result && result.error().message().starts_with(prefix);
  };
  // The third row repeats a unique code: nothing of the overwrite stays.
  auto failed = import("id,code,name\n7,x,seven\n8,x,eight\n", ImportFormat::Csv, true);
  EXPECT_TRUE(rolled_back(failed, "Line 3: Query failed: ")) << (failed ? "imported" : failed.error().message());
  EXPECT_EQ(items(), kOriginal);

  // A line refused by the reader fails the whole before anything is deleted.
  failed = import("id,code,name\n7,x,seven\n8\n", ImportFormat::Csv, true);
  EXPECT_TRUE(rolled_back(failed, "Line 3: expected 3 columns, got 1"));
  EXPECT_EQ(items(), kOriginal);

  // A NOT NULL column left out of one JSON row.
  failed = import(R"([{"id": 7, "code": "x", "name": "seven"}, {"id": 8, "code": "y"}])", ImportFormat::Json, true);
  EXPECT_TRUE(rolled_back(failed, "Row 1: Query failed: ")) << (failed ? "imported" : failed.error().message());
  EXPECT_EQ(items(), kOriginal);

  const std::string insert = "INSERT INTO " + items_ + " (id, code, name) VALUES ";
  failed = import(insert + "(7, 'x', 'seven');\n" + insert + "(8, NULL, NULL);\n" + insert + "(9, 'z', 'nine');",
                  ImportFormat::Sql, true);
  EXPECT_TRUE(rolled_back(failed, "Statement 2: Query failed: ")) << (failed ? "imported" : failed.error().message());
  EXPECT_EQ(items(), kOriginal);

  // A statement that would commit midway is refused before anything runs.
  failed = import(insert + "(7, 'x', 'seven');\nCOMMIT;\n" + insert + "(8, 'y', 'eight');", ImportFormat::Sql, true);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with(
      "Import error: SQL refused, nothing was run: Statement 2: COMMIT is not imported"))
      << failed.error().message();
  EXPECT_EQ(items(), kOriginal);

  auto replaced = import("id,code,name\n7,x,seven\n8,y,eight\n", ImportFormat::Csv, true);
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_EQ(replaced->rows_imported, 2u);
  EXPECT_EQ(items(), (std::vector<std::string>{"7|x|seven", "8|y|eight"}));

  replaced = import(insert + "(9, 'z', 'nine');", ImportFormat::Sql, true);
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_EQ(replaced->rows_imported, 1u);
  EXPECT_EQ(items(), (std::vector<std::string>{"9|z|nine"}));
}

// An editor's transaction on a pinned session survives an overwrite of
// another table: the import neither commits nor rolls it back. SQLite's one
// connection carries the editor's transaction, so there the overwrite is
// refused instead of joining it.
TEST_P(ImportEngineServersTest, PinnedTransactionIsLeftAlone) {
  auto session = driver_->open_session();
  ASSERT_TRUE(session) << session.error().message();
  const auto on_session = [&](const std::string& sql) {
    auto done = (*session)->execute_with_max_rows(sql, 100);
    ASSERT_TRUE(done) << sql << ": " << done.error().message();
  };
  on_session(GetParam().begin);
  on_session(fmt::format("INSERT INTO {} (id) VALUES (7)", other_));

  auto result = import("id,code,name\n3,c,three\n", ImportFormat::Csv, true);
  if (GetParam().name == "sqlite") {
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message().find("a transaction is open"), std::string::npos) << result.error().message();
    EXPECT_EQ(items(), kOriginal);
  } else {
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(items(), (std::vector<std::string>{"3|c|three"}));
    EXPECT_EQ(rows("SELECT id FROM " + other_), std::vector<std::string>{}) << "the editor's insert was committed";
  }
  on_session("COMMIT");
  EXPECT_EQ(rows("SELECT id FROM " + other_), std::vector<std::string>{"7"}) << "the editor's insert was rolled back";
}

INSTANTIATE_TEST_SUITE_P(Servers, ImportEngineServersTest, ::testing::ValuesIn(import_backends()),
                         [](const ::testing::TestParamInfo<ImportBackend>& info) { return info.param.name; });

// MyISAM keeps every write at once: a rollback could not give back deleted rows.
TEST(ImportEngineMariaDbTest, OverwriteOfTableThatCannotRollBackIsRefused) {
  const auto driver = testing::open_test_mariadb();
  const std::string table = "imp_myisam_" + std::to_string(::getpid());
  const auto run = [&](const std::string& sql) {
    auto done = driver->execute(sql);
    EXPECT_TRUE(done) << sql << ": " << (done ? "" : done.error().message());
    return done ? std::get_if<core::QueryResult>(&done->value) != nullptr
                      ? std::get<core::QueryResult>(done->value).rows.size()
                      : 0u
                : 0u;
  };
  (void)driver->execute("DROP TABLE IF EXISTS " + table);
  run(fmt::format("CREATE TABLE {} (id int PRIMARY KEY, code varchar(20), name varchar(100)) ENGINE=MyISAM", table));
  run(fmt::format("INSERT INTO {} VALUES (1, 'a', 'one'), (2, 'b', 'two')", table));
  for (const auto& [data, format] :
       {std::pair<std::string, ImportFormat>{"id,code,name\n3,c,three\n", ImportFormat::Csv},
        {"INSERT INTO " + table + " VALUES (3, 'c', 'three')", ImportFormat::Sql}}) {
    auto refused = run_sync(ImportEngine(driver).import_data("zevrindb_test", table, data, format, true, true));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<core::errors::NotSupported>()) << refused.error().message();
    EXPECT_NE(refused.error().message().find("MyISAM"), std::string::npos) << refused.error().message();
  }
  EXPECT_EQ(run("SELECT id FROM " + table), 2u);
  (void)driver->execute("DROP TABLE IF EXISTS " + table);
}

// Rows of a table without transactions go in one by one; a binary column
// still stores the bytes of CSV's \x hex and JSON's base64, not their text.
TEST(ImportEngineMariaDbTest, TableThatCannotRollBackStoresBinaryCellsAsBytes) {
  const auto driver = testing::open_test_mariadb();
  const std::string table = "imp_myisam_bytes_" + std::to_string(::getpid());
  (void)driver->execute("DROP TABLE IF EXISTS " + table);
  ASSERT_TRUE(
      driver->execute(fmt::format("CREATE TABLE {} (id int PRIMARY KEY, raw varbinary(16)) ENGINE=MyISAM", table)));
  for (const auto& [data, format] :
       {std::pair<std::string, ImportFormat>{"id,raw\n1,\\x00ff0a\n2,\\x\n", ImportFormat::Csv},
        {R"([{"id": 3, "raw": "AP8K"}])", ImportFormat::Json}}) {
    auto imported = run_sync(ImportEngine(driver).import_data("zevrindb_test", table, data, format, false, true));
    ASSERT_TRUE(imported) << imported.error().message();
    EXPECT_EQ(imported->errors, std::vector<std::string>{});
  }
  auto shown = driver->execute(fmt::format("SELECT id, HEX(raw) FROM {} ORDER BY id", table));
  ASSERT_TRUE(shown) << shown.error().message();
  std::vector<std::string> hex;
  for (const auto& row : std::get<core::QueryResult>(shown->value).rows) {
    const auto text = row[1].if_text();
    hex.push_back(text ? std::string(*text) : "?");
  }
  EXPECT_EQ(hex, (std::vector<std::string>{"00FF0A", "", "00FF0A"}));
  (void)driver->execute("DROP TABLE IF EXISTS " + table);
}

// MariaDB takes appended CSV rows through LOAD DATA LOCAL INFILE fed from
// memory, and through bound INSERTs when the server refuses that
// (local_infile OFF): either way every byte of a field lands as it was, NULL
// and the empty text stay apart, and a field the column cannot take, or can
// only take cut short, is named by its line.
TEST(ImportEngineMariaDbTest, CsvLandsExactlyWithAndWithoutLoadData) {
  const auto driver = testing::open_test_mariadb();
  // A name of this run alone: the server's statement statistics are kept by table.
  const std::string table =
      fmt::format("imp_exact_{}_{}", ::getpid(), std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
  const auto text_of = [&](const std::string& sql) {
    std::vector<std::string> out;
    auto done = driver->execute(sql);
    EXPECT_TRUE(done) << sql << ": " << (done ? "" : done.error().message());
    if (!done) return out;
    for (const auto& row : std::get<core::QueryResult>(done->value).rows) {
      const auto text = row.back().if_text();
      out.emplace_back(text ? std::string(*text) : "?");
    }
    return out;
  };
  // This table's LOAD DATA statements so far: rows stored, warnings, errors.
  const auto loads = [&] {
    const auto found = text_of(
        fmt::format("SELECT CONCAT_WS('|', SUM(SUM_ROWS_AFFECTED), SUM(SUM_WARNINGS), SUM(SUM_ERRORS)) FROM "
                    "performance_schema.events_statements_summary_by_digest WHERE DIGEST_TEXT LIKE 'LOAD DATA %`{}`%'",
                    table));
    return found.empty() ? std::string() : found.front();
  };
  const auto hex = [](std::string_view bytes) {
    std::string out;
    for (const char c : bytes) out += fmt::format("{:02X}", static_cast<unsigned char>(c));
    return out;
  };

  std::string long_text;
  // Backslashes, tabs, newlines, quotes and NUL bytes throughout 200 KB.
  for (int i = 0; i < 20000; ++i) long_text += std::string("x\\\t\n\"\0", 6) + std::to_string(i);
  struct Row {
    std::string csv;                          // the line's fields after the id
    std::optional<std::string> t, v, raw, n;  // what the row stores
  };
  const std::string tricky = "a\tb\nc\r\nd\\e \\N \\t \\0 \"q\" 'x'";
  const std::vector<Row> cases = {
      {",\"\",,", std::nullopt, "", std::nullopt, std::nullopt},
      {"\"a\tb\nc\r\nd\\e \\N \\t \\0 \"\"q\"\" 'x'\",\"NULL\",\\x,0", tricky, "NULL", "", "0"},
      {"\"" +
           [&] {
             std::string quoted;
             for (const char c : long_text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
             return quoted;
           }() +
           "\",\\N,\\x00ff5c0a090d4e,-7",
       long_text, "\\N", std::string("\0\xff\\\n\t\rN", 7), "-7"},
      {"Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x80\x94 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8d\xa3 e\xcc\x81,\\,,2147483647",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x80\x94 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8d\xa3 e\xcc\x81",
       "\\", std::nullopt, "2147483647"},
  };
  std::string csv = "id,t,v,raw,n\n";
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    csv += fmt::format("{},{}\n", i + 1, cases[i].csv);
    const auto shown = [&](const std::optional<std::string>& value, bool as_hex) {
      return value ? (as_hex ? hex(*value) : *value) : std::string("<null>");
    };
    expected.push_back(fmt::format("{}|{}|{}|{}|{}", i + 1, shown(cases[i].t, true), shown(cases[i].v, true),
                                   shown(cases[i].raw, true), shown(cases[i].n, false)));
  }
  const std::string stored = fmt::format(
      "SELECT CONCAT_WS('|', id, COALESCE(HEX(t), '<null>'), COALESCE(HEX(v), '<null>'), COALESCE(HEX(raw), "
      "'<null>'), COALESCE(n, '<null>')) FROM {} ORDER BY id",
      table);
  const auto import = [&](const std::string& data) {
    return run_sync(ImportEngine(driver).import_data("zevrindb_test", table, data, ImportFormat::Csv, false, true));
  };
  const auto fresh = [&] {
    (void)driver->execute("DROP TABLE IF EXISTS " + table);
    ASSERT_TRUE(
        driver->execute(fmt::format("CREATE TABLE {} (id int PRIMARY KEY, t mediumtext, v varchar(10), "
                                    "raw varbinary(32), n int) CHARACTER SET utf8mb4",
                                    table)));
  };
  const std::string bad = "id,t,v,raw,n\n10,ok,ok,,1\n11,bad,ok,,x7\n12,long,abcdefghijk,,1\n13,fine,,,2\n";
  const auto bad_rows_are_named = [&] {
    auto result = import(bad);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->rows_imported, 2u);
    ASSERT_EQ(result->errors.size(), 2u);
    EXPECT_TRUE(result->errors[0].starts_with("Line 3: ")) << result->errors[0];
    EXPECT_NE(result->errors[0].find("x7"), std::string::npos) << result->errors[0];
    EXPECT_TRUE(result->errors[1].starts_with("Line 4: ")) << result->errors[1];
    EXPECT_NE(result->errors[1].find("'v'"), std::string::npos) << result->errors[1];
    EXPECT_EQ(text_of(fmt::format("SELECT CONCAT_WS('|', id, t) FROM {} WHERE id >= 10 ORDER BY id", table)),
              (std::vector<std::string>{"10|ok", "13|fine"}));
  };

  fresh();
  auto result = import(csv);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->errors, std::vector<std::string>{});
  EXPECT_EQ(result->rows_imported, cases.size());
  EXPECT_EQ(loads(), "4|0|0") << "the rows did not go through LOAD DATA alone";
  EXPECT_EQ(text_of(stored), expected);
  bad_rows_are_named();

  const std::string loaded_before = loads();
  const std::string was = text_of("SELECT CONCAT(@@GLOBAL.local_infile)").at(0);
  ASSERT_TRUE(driver->execute("SET GLOBAL local_infile = 0"));
  struct Restore {
    const std::shared_ptr<const core::DatabaseDriver>& driver;
    std::string was;
    ~Restore() { (void)driver->execute("SET GLOBAL local_infile = " + was); }
  } restore{driver, was};
  fresh();
  result = import(csv);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->errors, std::vector<std::string>{});
  EXPECT_EQ(text_of(stored), expected);
  bad_rows_are_named();
  // Every LOAD DATA was refused: none stored a row or warned.
  const auto refused = loads();
  const auto errors = [](const std::string& figures) { return std::stoull(figures.substr(figures.rfind('|') + 1)); };
  EXPECT_EQ(refused.substr(0, refused.rfind('|')), loaded_before.substr(0, loaded_before.rfind('|')));
  EXPECT_GT(errors(refused), errors(loaded_before)) << refused;
  (void)driver->execute("DROP TABLE IF EXISTS " + table);
}

}  // namespace
}  // namespace zevrindb::ops::data
