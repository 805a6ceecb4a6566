// The catalogue lookups against a schema whose names hold quotes, capitals,
// blanks, commas, braces and backslashes.

#include <algorithm>
#include <future>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pg_test_support.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/driver_postgres/factory.hpp"

namespace zevrindb::driver_postgres {
namespace {

using test::ident;

// The backslashes are C++ escapes: the name itself is Parent "P", ten characters long. Its capital
// P sorts before the lower-case b, c and v of the other names in byte order, which is why the
// table list expects it first.
constexpr std::string_view kParent = "Parent \"P\"";
// The braces look like a format field, so this name must reach fmt as an argument. Pasted into a
// format string, {1} would be read as a reference to the second argument.
constexpr std::string_view kChild = "child, {1}";
constexpr std::string_view kView = "v \"q\"";
// The name holds one backslash. The batch test also asks for it with two, to show that both
// spellings are told apart.
constexpr std::string_view kBackslash = "back\\slash";

// One schema serves the whole suite, so a test has to leave its tables as it found them. Tests
// that lock tables or need others work in a scratch schema or a role of their own, and the view
// test, which drops kView, puts it back from its definition.
class Catalogue : public test::DriverSuite {
 protected:
  // The base suite is set up first, then the admin session, then the schema made through it. The
  // search path belongs to the admin session alone: it makes the unqualified names in the
  // statements below land in the scratch schema, while the driver's lookups are given the schema
  // by name.
  static void SetUpTestSuite() {
    DriverSuite::SetUpTestSuite();
    admin_ = std::make_unique<test::Admin>();
    schema_ = std::make_unique<test::ScratchSchema>(*admin_);
    admin_->exec("SET search_path TO " + schema_->quoted());
    // The foreign key lists (pb, pa) against ({bc}, a), the reverse of the order in which both
    // tables declare those columns, so a lookup that pairs columns by table position gives a wrong
    // answer. The three named indexes cover plain columns, an expression alone, and a mix of both.
    // The names go in through ident because they are not valid unquoted identifiers.
    admin_->exec(fmt::format(
        "CREATE TYPE \"Mood\" AS ENUM ('sad', 'ok');"
        "CREATE TABLE {parent} (a int, {bc} text, PRIMARY KEY (a, {bc}));"
        "CREATE TABLE {child} (id serial PRIMARY KEY, pa int NOT NULL, pb text NOT NULL, mood \"Mood\", tags int[], "
        "  code text UNIQUE, qty int DEFAULT 1 CHECK (qty > 0), "
        "  CONSTRAINT {fk} FOREIGN KEY (pb, pa) REFERENCES {parent} ({bc}, a) ON DELETE CASCADE);"
        "CREATE INDEX mood_pa_idx ON {child} (mood, pa);"
        "CREATE INDEX lower_code_idx ON {child} (lower(code));"
        "CREATE INDEX mixed_idx ON {child} (qty, lower(code), pb);"
        "CREATE VIEW {view} AS SELECT id, mood FROM {child} WHERE qty > 1;"
        "CREATE MATERIALIZED VIEW mv AS SELECT count(*) AS n FROM {child};"
        "CREATE TABLE {backslash} (x int);",
        fmt::arg("parent", ident(kParent)), fmt::arg("bc", ident("b, \\c")), fmt::arg("child", ident(kChild)),
        fmt::arg("fk", ident("fk \"two\"")), fmt::arg("view", ident(kView)), fmt::arg("backslash", ident(kBackslash))));
    // Only the suite's own tables: a database-wide ANALYZE waits on, and shows
    // up behind, the locks other tests hold on theirs.
    admin_->exec(fmt::format("ANALYZE {}, {}, mv, {}", ident(kParent), ident(kChild), ident(kBackslash)));
  }

  // The schema object was built on a reference to the admin session, so it has to be destroyed
  // before that session is.
  static void TearDownTestSuite() {
    DriverSuite::TearDownTestSuite();
    schema_.reset();
    admin_.reset();
  }

  const std::string& schema() const { return schema_->name(); }

  // Static because GoogleTest builds a new fixture object for each test, while the schema and its
  // session must last from the first test to the last.
  static inline std::unique_ptr<test::Admin> admin_;
  static inline std::unique_ptr<test::ScratchSchema> schema_;
};

// Turns a whole record into one string, so that a single comparison covers all the fields the JSON
// writer puts out, and a mismatch prints readably.
template <typename T>
std::string json_of(const T& value) {
  return core::json::to_compact(value);
}

TEST_F(Catalogue, SchemasDatabasesAndTables) {
  const auto schemas = driver_->list_schemas();
  ASSERT_TRUE(schemas) << schemas.error().message();
  EXPECT_NE(std::find(schemas->begin(), schemas->end(), schema()), schemas->end());
  EXPECT_NE(std::find(schemas->begin(), schemas->end(), "public"), schemas->end());
  // The system schemas exist in the server but must be left out of the list, unlike public, which
  // is checked above.
  for (const char* hidden : {"pg_catalog", "information_schema", "pg_toast"}) {
    EXPECT_EQ(std::find(schemas->begin(), schemas->end(), hidden), schemas->end()) << hidden;
  }
  // std::string compares by bytes, so the list has to come in byte order, not in the order of a
  // language's collation.
  EXPECT_TRUE(std::is_sorted(schemas->begin(), schemas->end()));

  const auto databases = driver_->list_databases();
  ASSERT_TRUE(databases) << databases.error().message();
  EXPECT_NE(std::find(databases->begin(), databases->end(), test::test_server().database), databases->end());
  EXPECT_EQ(std::find(databases->begin(), databases->end(), "template1"), databases->end());

  const auto tables = driver_->list_tables(schema());
  ASSERT_TRUE(tables) << tables.error().message();
  std::vector<std::string> names;
  for (const auto& table : *tables) names.push_back(table.name);
  // Ordered by name; the materialized view is not an information_schema table.
  EXPECT_EQ(names, (std::vector<std::string>{std::string(kParent), std::string(kBackslash), std::string(kChild),
                                             std::string(kView)}));
  // The tables are empty and analyzed, so the estimate is 0 rather than unknown. The view passes
  // the same two checks: it too reports 0 rows and has a size value.
  for (const auto& table : *tables) {
    EXPECT_EQ(table.table_type, table.name == kView ? core::TableType::View : core::TableType::Table) << table.name;
    EXPECT_EQ(table.row_count_estimate, 0) << table.name;
    EXPECT_TRUE(table.size_bytes.has_value()) << table.name;
  }

  // The schema name must hold a capital letter for this to ask for a different name; otherwise the
  // list would not be empty. An unknown schema is a success with no tables, not an error.
  auto other_case = schema();
  std::transform(other_case.begin(), other_case.end(), other_case.begin(), ::tolower);
  const auto none = driver_->list_tables(other_case);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// Another session's open transaction that holds a table (or its index)
// exclusively: the list answers at once with every table, the held one
// without its size, while the lookups of that table give up with a clear
// error instead of waiting for the transaction to end.
TEST_F(Catalogue, TablesLockedByAnotherSessionDoNotHoldUpTheBrowser) {
  // This test has its own session and schema, because the exclusive locks below would hold up
  // lookups on the shared tables.
  test::Admin owner;
  test::ScratchSchema scratch(owner, "locked while listed");
  const std::string held = scratch.qualify("held");
  // The default on x matters: reading a column default locks its table, which is what makes the
  // column lookup wait. The primary key gives the table the index held_pkey, which the REINDEX
  // case needs.
  owner.exec(fmt::format("CREATE TABLE {} (x int PRIMARY KEY DEFAULT 1, t text); CREATE TABLE {} (x int)", held,
                         scratch.qualify("keep")));
  const std::string locked_out =
      "Query failed: another session holds a lock on a table this needs; try again once that session's transaction "
      "ends";
  // The first three statements take an ACCESS EXCLUSIVE lock on the table itself. REINDEX INDEX
  // takes that lock on the index and only a SHARE lock on the table, which lets readers through,
  // so the column lookup still succeeds there although the size is missing.
  const struct {
    std::string hold;
    bool columns_wait;  // the column lookup reads the held relation
  } holds[] = {
      {"LOCK TABLE " + held + " IN ACCESS EXCLUSIVE MODE", true},
      {"ALTER TABLE " + held + " ADD COLUMN y int", true},
      {"DROP TABLE " + held, true},
      {"REINDEX INDEX " + scratch.qualify("held_pkey"), false},
  };
  // Gives one word pair per table, such as "held unsized". A failed list becomes a single "error:
  // ..." entry, so the comparison below prints the reason instead of reading an absent value.
  const auto sizes = [&] {
    std::vector<std::string> out;
    auto tables = driver_->list_tables(scratch.name());
    if (!tables) return std::vector<std::string>{"error: " + tables.error().message()};
    for (const auto& table : *tables) out.push_back(table.name + (table.size_bytes ? " sized" : " unsized"));
    return out;
  };
  // Each case runs in a session of its own and is rolled back, so the next one finds the table
  // unlocked and with its first two columns.
  for (const auto& c : holds) {
    test::Admin holder;
    holder.exec("BEGIN; " + c.hold);
    // The launch policy must be async: a deferred call would not start until get(), and wait_for
    // would report it as deferred, never as ready. Running on other threads also lets the test
    // notice a blocked lookup instead of blocking with it.
    auto listing = std::async(std::launch::async, sizes);
    auto naming = std::async(std::launch::async, [&] { return driver_->get_column_names(scratch.name()); });
    const bool answered = listing.wait_for(std::chrono::seconds(60)) == std::future_status::ready &&
                          naming.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The column lookup runs on this thread, so it is tried only when the two listings got
    // through. Otherwise a default-made result of the same type stands in; the call inside
    // decltype is not evaluated and sends no query.
    auto columns = answered ? driver_->get_columns(scratch.name(), "held") : decltype(driver_->get_columns("", "")){};
    auto other = driver_->get_columns(scratch.name(), "keep");
    // The lock has to go before the first ASSERT. A failed ASSERT returns from the test, and the
    // destructor of a future from std::async waits for its thread; the futures are destroyed
    // before holder, so a lookup still waiting for the lock would hang the test.
    holder.exec("ROLLBACK");
    ASSERT_TRUE(answered) << c.hold << ": the list waited for the lock";
    // The held table stays in the list and lacks just its size, while its neighbour is complete.
    EXPECT_EQ(listing.get(), (std::vector<std::string>{"held unsized", "keep sized"})) << c.hold;
    const auto names = naming.get();
    ASSERT_TRUE(names) << c.hold << ": " << names.error().message();
    // Names need no lock on the table: both columns of held are listed even when another session
    // has dropped it, since that transaction has not committed.
    EXPECT_EQ(*names, (core::TableBatch<std::string>{{"held", {"x", "t"}}, {"keep", {"x"}}})) << c.hold;
    if (c.columns_wait) {
      ASSERT_FALSE(columns) << c.hold;
      EXPECT_EQ(columns.error().message(), locked_out) << c.hold;
    } else {
      EXPECT_TRUE(columns) << c.hold << ": " << columns.error().message();
    }
    // A lock on one table must not spoil the lookup of another in the same schema.
    EXPECT_TRUE(other && other->size() == 1) << c.hold;
  }
  // With the locks gone the size is back, and two columns show that the ADD COLUMN was rolled
  // back.
  EXPECT_EQ(sizes(), (std::vector<std::string>{"held sized", "keep sized"}));
  EXPECT_EQ(driver_->get_columns(scratch.name(), "held").value().size(), 2u);
  // The bounded wait ended with its transaction on the pooled connections.
  EXPECT_EQ(test::one_cell(*driver_, "SHOW lock_timeout"), core::CellValue::text("0"));
}

// A lookup whose server session ends while it waits inside its bounded
// transaction fails instead of hanging, and the pool lends a sound
// connection for the next one.
TEST_F(Catalogue, ALookupWhoseSessionEndsMidWayFailsAndThePoolCarriesOn) {
  // A role of its own lets the query below pick out this lookup's session by user name, so that no
  // other test's session is ended.
  const test::TestRole role;
  test::give_own_schema(*admin_, role);
  // Reading a column default locks its table.
  admin_->exec("ALTER TABLE " + role.name() + ".items ALTER COLUMN id SET DEFAULT 1");
  // The driver logs in as that role and has its own pool, so ending a session here does not touch
  // the suite's driver_.
  const auto driver = test::build_driver(role.info());
  ASSERT_TRUE(driver);
  // The lock is taken before the lookup starts, so the lookup is sure to meet it.
  test::Admin holder;
  holder.exec("BEGIN; LOCK TABLE " + role.name() + ".items IN ACCESS EXCLUSIVE MODE");
  auto lookup = std::async(std::launch::async, [&] { return driver->get_columns(role.name(), "items"); });
  // Ends the lookup's session once it waits for the lock (or stops trying
  // when the bound ran out first: the pool's part is checked either way).
  const std::string waiting = fmt::format(
      "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE usename = '{}' AND wait_event_type = "
      "'Lock'",
      role.name());
  // Each poll ends the role's sessions that wait for a lock at that moment and counts them. It
  // gives "0" until the lookup is blocked and "1" once its session was ended; a lookup that
  // finished by itself ends the polling too.
  EXPECT_TRUE(test::eventually([&] {
    return admin_->scalar(waiting) == "1" || lookup.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  const bool answered = lookup.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Rolled back before the assertion for the same reason as above: leaving the test early would
  // wait for a lookup that may still be waiting for this lock.
  holder.exec("ROLLBACK");
  ASSERT_TRUE(answered) << "the lookup hung on its ended session";
  const auto ended = lookup.get();
  // The lookup must fail either way, by its ended session or by its lock bound, and both count as
  // a Query error.
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().is<core::errors::Query>()) << ended.error().debug();

  // The same driver answers again, so the broken connection was not lent out as it was. The
  // setting checked after it shows that no lock bound is left on the session.
  const auto again = driver->get_columns(role.name(), "items");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->size(), 1u);
  EXPECT_EQ(test::one_cell(*driver, "SHOW lock_timeout"), core::CellValue::text("0"));
}

TEST_F(Catalogue, ColumnsOfEveryKind) {
  const auto columns = driver_->get_columns(schema(), kChild);
  ASSERT_TRUE(columns) << columns.error().message();
  std::vector<std::string> rendered;
  for (const auto& column : *columns) rendered.push_back(json_of(column));
  // PostgreSQL names a serial column's sequence after table and column, here child, {1}_id_seq.
  // The default's text carries the schema as well, because the schema is not on the search path of
  // the session that reads it.
  const std::string sequence = fmt::format("nextval('{}'::regclass)", schema_->qualify("child, {1}_id_seq"));
  // The default goes into a JSON string, where a quote or backslash needs a backslash before it:
  // "child becomes \"child. The expected text is built here because the schema's name is known
  // only at run time.
  std::string escaped_sequence;
  for (char c : sequence) {
    if (c == '"' || c == '\\') escaped_sequence += '\\';
    escaped_sequence += c;
  }
  // The rows come in declaration order. NOT NULL on pa and pb and the implied one on the key give
  // nullable false, the enum of the table's own schema appears quoted but unqualified, and the
  // UNIQUE and CHECK constraints leave no trace in a column's record.
  EXPECT_EQ(
      rendered,
      (std::vector<std::string>{
          R"({"name":"id","data_type":"integer","nullable":false,"default_value":")" + escaped_sequence +
              R"(","is_primary_key":true})",
          R"({"name":"pa","data_type":"integer","nullable":false,"default_value":null,"is_primary_key":false})",
          R"({"name":"pb","data_type":"text","nullable":false,"default_value":null,"is_primary_key":false})",
          R"({"name":"mood","data_type":"\"Mood\"","nullable":true,"default_value":null,"is_primary_key":false})",
          R"({"name":"tags","data_type":"integer[]","nullable":true,"default_value":null,"is_primary_key":false})",
          R"({"name":"code","data_type":"text","nullable":true,"default_value":null,"is_primary_key":false})",
          R"({"name":"qty","data_type":"integer","nullable":true,"default_value":"1","is_primary_key":false})",
      }));

  // Both columns of the two-column key carry the flag, not just the first.
  const auto parent = driver_->get_columns(schema(), kParent);
  ASSERT_TRUE(parent);
  ASSERT_EQ(parent->size(), 2u);
  EXPECT_TRUE((*parent)[0].is_primary_key);
  EXPECT_EQ((*parent)[1].name, "b, \\c");
  EXPECT_TRUE((*parent)[1].is_primary_key);

  const auto view = driver_->get_columns(schema(), kView);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->size(), 2u);

  // A name that differs in case, an unknown table and an unknown schema each give a success
  // without columns, so a caller can't tell a missing table from one with no columns by the
  // result.
  for (const auto& [s, t] : {std::pair{schema(), std::string("CHILD, {1}")}, std::pair{schema(), std::string("nope")},
                             std::pair{std::string("nope"), std::string(kChild)}}) {
    const auto missing = driver_->get_columns(s, t);
    ASSERT_TRUE(missing) << missing.error().message();
    EXPECT_TRUE(missing->empty()) << t;
  }
}

// Types as the table declares them: lengths, precisions, arrays, and the
// types of the table's own schema by name, those of another qualified.
TEST_F(Catalogue, ColumnTypesAsDeclared) {
  // The quote and backslash in this schema's name put the lookup's handling of the schema argument
  // to the test, as the suite's names do for tables.
  test::ScratchSchema scratch(*admin_, "types \"T\", \\x");
  test::ScratchSchema elsewhere(*admin_, "elsewhere");
  // The level type lives in the other schema, so its name has to come back qualified; Mood and qty
  // live beside the table and come back bare.
  admin_->exec(fmt::format(
      "CREATE TYPE {mood} AS ENUM ('sad', 'ok'); CREATE DOMAIN {qty} AS numeric(8,3) CHECK (VALUE >= 0); "
      "CREATE TYPE {level} AS ENUM ('low', 'high'); "
      "CREATE TABLE {t} (name varchar(70) NOT NULL, price numeric(10,2) DEFAULT 0, plain numeric, seen "
      "timestamptz(3), at time(0), stamp timestamp, bits bit(8), letter char(2), ids integer[], codes varchar(20)[], "
      "mood {mood}, moods {mood}[], amount {qty}, level {level}, doc jsonb); "
      "CREATE VIEW {v} AS SELECT name, price, codes, amount FROM {t}",
      fmt::arg("mood", scratch.qualify("Mood")), fmt::arg("qty", scratch.qualify("qty")),
      fmt::arg("level", elsewhere.qualify("level")), fmt::arg("t", scratch.qualify("t")),
      fmt::arg("v", scratch.qualify("v"))));

  const auto columns = driver_->get_columns(scratch.name(), "t");
  ASSERT_TRUE(columns) << columns.error().message();
  std::vector<std::pair<std::string, std::string>> types;
  for (const auto& column : *columns) types.emplace_back(column.name, column.data_type);
  // Short forms come back spelled out with their modifiers in place: timestamptz(3) reads
  // timestamp(3) with time zone. The domain qty keeps its own name instead of the numeric(8,3)
  // under it.
  EXPECT_EQ(types, (std::vector<std::pair<std::string, std::string>>{
                       {"name", "character varying(70)"},
                       {"price", "numeric(10,2)"},
                       {"plain", "numeric"},
                       {"seen", "timestamp(3) with time zone"},
                       {"at", "time(0) without time zone"},
                       {"stamp", "timestamp without time zone"},
                       {"bits", "bit(8)"},
                       {"letter", "character(2)"},
                       {"ids", "integer[]"},
                       {"codes", "character varying(20)[]"},
                       {"mood", "\"Mood\""},
                       {"moods", "\"Mood\"[]"},
                       {"amount", "qty"},
                       {"level", elsewhere.quoted() + ".level"},
                       {"doc", "jsonb"},
                   }));
  // The raw string needs the delimiter j, because the text holds a closing parenthesis followed by
  // a quote, in numeric(10,2)", which would end a plain raw string early.
  EXPECT_EQ(
      json_of((*columns)[1]),
      R"j({"name":"price","data_type":"numeric(10,2)","nullable":true,"default_value":"0","is_primary_key":false})j");

  // A view keeps its columns' modifiers; the batch reads the same types.
  const std::vector<std::string> request = {"v", "t"};
  // The view is requested before the table, so its columns must be in the first entry.
  const auto batch = driver_->get_columns_batch(scratch.name(), request);
  ASSERT_TRUE(batch) << batch.error().message();
  ASSERT_EQ(batch->size(), 2u);
  std::vector<std::string> view_types;
  for (const auto& column : (*batch)[0].second) view_types.push_back(column.data_type);
  EXPECT_EQ(view_types,
            (std::vector<std::string>{"character varying(70)", "numeric(10,2)", "character varying(20)[]", "qty"}));
  EXPECT_EQ(json_of((*batch)[1].second), json_of(*columns));
}

TEST_F(Catalogue, ConstraintsForeignKeysAndIndexes) {
  auto constraints = driver_->get_constraints(schema(), kChild);
  ASSERT_TRUE(constraints) << constraints.error().message();
  // Sorted here so that the comparison does not depend on the order in which the lookup gives the
  // constraints.
  std::sort(constraints->begin(), constraints->end(), [](auto& a, auto& b) { return a.name < b.name; });
  std::vector<std::string> rendered;
  for (const auto& constraint : *constraints) rendered.push_back(json_of(constraint));
  // The CHECK constraint has no key columns, so no row.
  EXPECT_EQ(rendered, (std::vector<std::string>{
                          R"({"name":"child, {1}_code_key","constraint_type":"unique","columns":["code"]})",
                          R"({"name":"child, {1}_pkey","constraint_type":"primary_key","columns":["id"]})",
                          R"({"name":"fk \"two\"","constraint_type":"foreign_key","columns":["pb","pa"]})",
                      }));

  // A foreign key gives one row for each column, so the single two-column key makes two rows. They
  // follow the constraint's order: pb pairs with "b, \c" first, then pa with a.
  const auto keys = driver_->get_foreign_keys(schema(), kChild);
  ASSERT_TRUE(keys) << keys.error().message();
  ASSERT_EQ(keys->size(), 2u);
  // The names pass through the JSON writer to get their outer quotes and escapes, so they can be
  // joined into the expected text as they are.
  const std::string referenced = core::json::to_compact(std::string(kParent));
  const std::string in_schema = core::json::to_compact(schema());
  EXPECT_EQ(json_of((*keys)[0]), R"({"name":"fk \"two\"","column":"pb","referenced_table":)" + referenced +
                                     R"(,"referenced_column":"b, \\c","referenced_schema":)" + in_schema +
                                     R"(,"on_delete":"CASCADE","on_update":"NO ACTION"})");
  EXPECT_EQ((*keys)[1].column, "pa");
  EXPECT_EQ((*keys)[1].referenced_column, "a");

  auto indexes = driver_->get_indexes(schema(), kChild);
  ASSERT_TRUE(indexes) << indexes.error().message();
  std::sort(indexes->begin(), indexes->end(), [](auto& a, auto& b) { return a.name < b.name; });
  rendered.clear();
  for (const auto& index : *indexes) rendered.push_back(json_of(index));
  // An index made only of expressions has no row; expression parts are not listed.
  EXPECT_EQ(rendered, (std::vector<std::string>{
                          R"({"name":"child, {1}_code_key","columns":["code"],"is_unique":true})",
                          R"({"name":"child, {1}_pkey","columns":["id"],"is_unique":true})",
                          R"({"name":"mixed_idx","columns":["qty","pb"],"is_unique":false})",
                          R"({"name":"mood_pa_idx","columns":["mood","pa"],"is_unique":false})",
                      }));
}

TEST_F(Catalogue, ViewDefinitionsRecreateTheirViews) {
  const auto definition = driver_->get_view_definition(schema(), kView);
  ASSERT_TRUE(definition) << definition.error().message();
  ASSERT_TRUE(definition->has_value());
  // The definition begins with a full CREATE VIEW on the qualified, quoted name, so it can be run
  // from a session with another search path.
  EXPECT_TRUE((*definition)->starts_with("CREATE VIEW " + schema_->qualify(kView) + " AS\n")) << **definition;

  const auto materialized = driver_->get_view_definition(schema(), "mv");
  ASSERT_TRUE(materialized);
  EXPECT_TRUE(materialized->has_value());

  // A table, an unknown name and the view's name in another case all give a success without a
  // value; an error is kept for lookups that fail.
  for (std::string_view name : {kChild, std::string_view("nope"), std::string_view("V \"Q\"")}) {
    const auto none = driver_->get_view_definition(schema(), name);
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_FALSE(none->has_value()) << name;
  }

  // Run the definition after the view is gone: the same view comes back.
  admin_->exec("DROP VIEW " + schema_->qualify(kView));
  // This puts back the view the other tests share, so a definition that did not recreate it would
  // break their table lists too. The text was read before the drop and is still held here.
  admin_->exec(**definition);
  const auto again = driver_->get_view_definition(schema(), kView);
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ(**again, **definition);
}

TEST_F(Catalogue, BatchesAnswerInRequestOrder) {
  // The request names the child twice and ends with a table that doesn't exist; the answer must
  // keep all four places.
  const std::vector<std::string> request = {std::string(kChild), std::string(kParent), std::string(kChild), "z"};
  const auto columns = driver_->get_columns_batch(schema(), request);
  ASSERT_TRUE(columns) << columns.error().message();
  ASSERT_EQ(columns->size(), 4u);
  const auto single_child = driver_->get_columns(schema(), kChild);
  const auto single_parent = driver_->get_columns(schema(), kParent);
  EXPECT_EQ((*columns)[0].first, kChild);
  EXPECT_EQ(json_of((*columns)[0].second), json_of(*single_child));
  EXPECT_EQ((*columns)[1].first, kParent);
  EXPECT_EQ(json_of((*columns)[1].second), json_of(*single_parent));
  EXPECT_EQ((*columns)[2].first, kChild);
  // A repeated name has its rows at its first place only; the later place is kept but empty, just
  // like that of the unknown table.
  EXPECT_TRUE((*columns)[2].second.empty());
  EXPECT_EQ((*columns)[3].first, "z");
  EXPECT_TRUE((*columns)[3].second.empty());

  const auto indexes = driver_->get_indexes_batch(schema(), request);
  ASSERT_TRUE(indexes) << indexes.error().message();
  ASSERT_EQ(indexes->size(), 4u);
  std::vector<std::string> names;
  for (const auto& index : (*indexes)[0].second) names.push_back(index.name);
  // Nothing is sorted here: the batch itself must give the indexes by name.
  EXPECT_EQ(names, (std::vector<std::string>{"child, {1}_code_key", "child, {1}_pkey", "mixed_idx", "mood_pa_idx"}));
  EXPECT_EQ((*indexes)[1].second.size(), 1u);
  EXPECT_TRUE((*indexes)[2].second.empty());

  const auto keys = driver_->get_foreign_keys_batch(schema(), request);
  ASSERT_TRUE(keys) << keys.error().message();
  ASSERT_EQ(keys->size(), 4u);
  EXPECT_EQ(json_of((*keys)[0].second), json_of(*driver_->get_foreign_keys(schema(), kChild)));
  EXPECT_TRUE((*keys)[1].second.empty());

  // Names with a backslash, and names that differ only in case, are matched exactly.
  const std::vector<std::string> exact = {std::string(kBackslash), "BACK\\SLASH", "back\\\\slash"};
  // The third name holds two backslashes where the table has one. If the lookup dropped a level of
  // escaping, it would match the table.
  const auto matched = driver_->get_columns_batch(schema(), exact);
  ASSERT_TRUE(matched);
  EXPECT_EQ((*matched)[0].second.size(), 1u);
  EXPECT_TRUE((*matched)[1].second.empty());
  EXPECT_TRUE((*matched)[2].second.empty());

  // An empty request is a success with an empty list.
  const auto empty = driver_->get_indexes_batch(schema(), {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// Autocomplete's one-statement read gives what list_tables and get_columns
// give, names with quotes, commas, braces and backslashes included.
TEST_F(Catalogue, ColumnNamesAreTheTablesListAndTheirColumns) {
  const auto names = driver_->get_column_names(schema());
  ASSERT_TRUE(names) << names.error().message();
  // The expected value is built the long way, with one list and then one column lookup for each
  // table, so the two paths check each other.
  core::TableBatch<std::string> expected;
  const auto tables = driver_->list_tables(schema());
  ASSERT_TRUE(tables) << tables.error().message();
  for (const auto& table : *tables) {
    const auto columns = driver_->get_columns(schema(), table.name);
    ASSERT_TRUE(columns) << columns.error().message();
    expected.emplace_back(table.name, std::vector<std::string>{});
    for (const auto& column : *columns) expected.back().second.push_back(column.name);
  }
  // Guards against two empty answers passing as equal: the three tables and the view must be
  // there.
  ASSERT_EQ(expected.size(), 4u);
  EXPECT_EQ(*names, expected);

  // A dropped column is gone and an added one comes last.
  test::ScratchSchema scratch(*admin_, "names");
  admin_->exec(
      fmt::format("CREATE TABLE {0} (a int, b int, c int); ALTER TABLE {0} DROP COLUMN b; ALTER TABLE {0} "
                  "ADD COLUMN b text; CREATE TABLE {1} ()",
                  scratch.qualify("t"), scratch.qualify("empty")));
  // Columns come in the order they were added, not by name: b was dropped and added again, so it
  // follows c. The table without columns keeps its entry with an empty list.
  EXPECT_EQ(driver_->get_column_names(scratch.name()).value(),
            (core::TableBatch<std::string>{{"empty", {}}, {"t", {"a", "c", "b"}}}));

  auto other_case = schema();
  std::transform(other_case.begin(), other_case.end(), other_case.begin(), ::tolower);
  EXPECT_TRUE(driver_->get_column_names(other_case).value().empty());

  // A driver of its own is closed here, since disconnecting the shared one would fail the tests
  // that follow.
  const auto closed = test::build_driver();
  ASSERT_TRUE(closed && closed->disconnect());
  const auto refused = closed->get_column_names(schema());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<core::errors::Query>());
}

TEST_F(Catalogue, FailuresCarryTheClientTextAndNoList) {
  const auto closed = test::build_driver();
  ASSERT_TRUE(closed);
  ASSERT_TRUE(closed->disconnect());
  const auto tables = closed->list_tables(schema());
  ASSERT_FALSE(tables);
  EXPECT_TRUE(tables.error().is<core::errors::Query>());
  // The expected text comes from the driver's own conversion of a closed-pool error, so this
  // checks that the list passes that text on, not how it is worded.
  EXPECT_EQ(tables.error().message(),
            "Query failed: " + pool_error_to_sql(PgPool::Error{pool::PoolErrorKind::Closed, std::nullopt}).display());

  // The length 3 keeps the NUL and the b in the string; made from the bare literal, it would stop
  // at "a" and ask for an ordinary table name.
  const auto nul = driver_->get_columns(schema(), std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message(), "Query failed: text values cannot contain NUL (0x00) characters");
}

}  // namespace
}  // namespace zevrindb::driver_postgres
