// The AI engine's schema context over the real PostgreSQL and SQLite drivers:
// its layout, limits, summary and warning, the progress it reports and the
// per-session cache.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../support/pipeline_test_support.hpp"
#include "counting_driver.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/driver_sqlite/factory.hpp"
#include "zevrindb/ops/ai/engine.hpp"
#include "zevrindb/ops/query/query_engine.hpp"
#include "zevrindb/testing/pg_scratch.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::ops::ai {
namespace {

using testing::CountingDriver;
using zevrindb::testing::run_sync;

// Counts matches that do not overlap, since each search resumes behind the last match. `piece`
// must not be empty, or the search would never move on.
std::size_t occurrences(const std::string& text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

// The section of one table: from its heading to the next heading.
std::string section(const std::string& text, const std::string& table) {
  // The space after the name keeps "t1" from matching "t196". It also ties this helper to headings
  // that carry a row estimate, as in "## t196 (~0 rows)"; a SQLite heading ends right after the
  // name and would give "<missing>".
  const std::size_t start = text.find("\n## " + table + " ");
  if (start == std::string::npos) return "<missing>";
  // Starts one past the table's own heading so that it does not find itself. The last table has no
  // next heading, and its section runs to the end of the text.
  const std::size_t end = text.find("\n## ", start + 1);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::shared_ptr<const core::DatabaseDriver> open_sqlite(const std::filesystem::path& file) {
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Sqlite;
  // For SQLite the host field carries the path of the database file.
  info.host = file.string();
  auto driver = driver_sqlite::SqliteDriverFactory().create(info);
  if (!driver) throw std::runtime_error(driver.error().message());
  return std::shared_ptr<const core::DatabaseDriver>(std::move(*driver));
}

// Takes what is queued and returns without waiting, so it works while the engine still holds the
// sender. A second call sees just what was sent since the first.
std::vector<SchemaLoadProgress> drain(core::ChannelReceiver<SchemaLoadProgress>& receiver) {
  std::vector<SchemaLoadProgress> got;
  while (auto item = receiver.try_receive()) got.push_back(std::move(*item));
  return got;
}

using Built = AIResult<std::shared_ptr<const SchemaContext>>;

// Leaving `focus` out passes `nullopt`, which asks for the whole schema.
Built build(const AIQueryEngine& engine, std::string schema, std::optional<std::vector<std::string>> focus = {}) {
  return run_sync(engine.build_schema_context(std::move(schema), std::move(focus)));
}

// Two schemas on a database of the test's own: "shop" with 250 tables, among
// them "orders" with a key into "audit", and a table without columns.
class PostgresSchemaContextTest : public ::testing::Test {
 protected:
  // Creating 250 tables is done once for the suite. The tests share this database and just read
  // it, so they do not depend on their order.
  static void SetUpTestSuite() {
    scratch_ = new zevrindb::testing::PgScratch();
    const std::string database = scratch_->create_database("aictx");
    auto admin = zevrindb::testing::PgConnection::admin(database);
    // The loop makes 247 tables, t000 to t246; with items, orders and empty_one that gives 250.
    // Padding the numbers to three digits makes name order equal number order, which the limit
    // test relies on.
    admin.run(
        "CREATE SCHEMA shop; CREATE SCHEMA audit;"
        "CREATE TABLE audit.users (id integer PRIMARY KEY);"
        "CREATE TABLE shop.items (id integer PRIMARY KEY, name text NOT NULL);"
        "CREATE TABLE shop.orders (id integer PRIMARY KEY, user_id integer REFERENCES audit.users (id),"
        " item_id integer REFERENCES shop.items (id), code text, region text,"
        " CONSTRAINT orders_code_key UNIQUE (code, region));"
        "CREATE INDEX orders_user_idx ON shop.orders (user_id);"
        "CREATE TABLE shop.empty_one ();"
        "DO $$ BEGIN FOR i IN 0..246 LOOP"
        " EXECUTE format('CREATE TABLE shop.t%s (id integer)', lpad(i::text, 3, '0')); END LOOP; END $$;");
    auto driver = driver_postgres::PostgresDriverFactory::build(scratch_->info({}, database), false);
    if (!driver) throw std::runtime_error(driver.error().message());
    driver_ = new std::shared_ptr<const core::DatabaseDriver>(std::move(*driver));
  }
  static void TearDownTestSuite() {
    // The driver is released before the scratch object behind its database. If setup threw early,
    // `driver_` is still null and deleting it does nothing.
    delete driver_;
    delete scratch_;
  }

  static zevrindb::testing::PgScratch* scratch_;
  static std::shared_ptr<const core::DatabaseDriver>* driver_;

  // Wrapper and cache are new for each test although the driver below is shared, so call counts
  // and cache sizes start at zero. `engine` is initialised from both and must stay declared after
  // them.
  std::shared_ptr<CountingDriver> counting = std::make_shared<CountingDriver>(*driver_);
  std::shared_ptr<SchemaContextCache> cache = std::make_shared<SchemaContextCache>();
  AIQueryEngine engine = AIQueryEngine(counting, std::make_shared<AIProviderRegistry>()).with_schema_cache(cache);
};

zevrindb::testing::PgScratch* PostgresSchemaContextTest::scratch_ = nullptr;
std::shared_ptr<const core::DatabaseDriver>* PostgresSchemaContextTest::driver_ = nullptr;

TEST_F(PostgresSchemaContextTest, TableLimitCutsTheListAndWarns) {
  auto [sender, receiver] = core::make_channel<SchemaLoadProgress>(16);
  // The builder is called on the moved engine and its result assigned back, so the fixture's
  // engine reports progress from here on.
  engine = std::move(engine).with_progress_sender(std::move(sender));
  const Built context = build(engine, "shop");
  ASSERT_TRUE(context) << context.error().message();
  const SchemaContext& c = **context;
  EXPECT_TRUE(c.text.starts_with("Database type: PostgreSQL\nSchema: shop\nTables: 250 (showing first 200)\n\n## "));
  EXPECT_EQ(occurrences(c.text, "\n## "), 200u);
  // In name order empty_one, items and orders come first, which leaves 197 of the 200 places for
  // t000 to t196. The next one, t197, is the first to be cut.
  EXPECT_EQ(section(c.text, "t196"), "\n## t196 (~0 rows)\nColumns:\n  id integer NULL\n");
  EXPECT_EQ(section(c.text, "t197"), "<missing>");
  EXPECT_TRUE(c.truncated);
  EXPECT_EQ(c.warning,
            "Schema has 250 tables but AI context is limited to 200. Only the first 200 tables are included. Narrow "
            "your schema selection for better results.");
  // Counts cover the included tables alone: 2 columns of items, 5 of orders, none of empty_one and
  // 197 single ones make 204. The four indexes are two primary keys, the unique constraint and
  // `orders_user_idx`.
  EXPECT_EQ(c.summary, "Loaded 200 tables, 204 columns, 2 FKs, 4 indexes from `shop`");
  EXPECT_EQ(drain(receiver),
            (std::vector<SchemaLoadProgress>{
                {"Listing tables", 10}, {"Fetching columns, keys, and indexes", 40}, {"Building context", 90}}));
}

TEST_F(PostgresSchemaContextTest, FocusDetailsOnlyTheFocusedTables) {
  // Both names mean the same table, since focus names are matched without regard to case. The
  // header repeats them as given, while one table gets details.
  const Built context = build(engine, "shop", std::vector<std::string>{"Orders", "orders"});
  ASSERT_TRUE(context) << context.error().message();
  const SchemaContext& c = **context;
  EXPECT_TRUE(
      c.text.starts_with("Database type: PostgreSQL\nSchema: shop\nTables: 250 (focused on: Orders, orders)\n"));
  EXPECT_EQ(occurrences(c.text, "\n## "), 250u);  // every table keeps its heading
  EXPECT_EQ(occurrences(c.text, "Columns:"), 1u);
  // A key into the same schema is written as items.id, one into another schema with its name in
  // front, as audit.users.id. Keys and indexes are listed by name, not in the order of creation,
  // and the indexes behind the primary key and the unique constraint appear too.
  EXPECT_EQ(section(c.text, "orders"),
            "\n## orders (~0 rows)\n"
            "Columns:\n"
            "  id integer PK NOT NULL\n"
            "  user_id integer NULL\n"
            "  item_id integer NULL\n"
            "  code text NULL\n"
            "  region text NULL\n"
            "Foreign Keys:\n"
            "  orders.item_id -> items.id\n"
            "  orders.user_id -> audit.users.id\n"
            "Indexes:\n"
            "  orders_code_key UNIQUE (code, region)\n"
            "  orders_pkey UNIQUE (id)\n"
            "  orders_user_idx (user_id)\n");
  // A table outside the focus is a bare heading, without even the "Columns:" line.
  EXPECT_EQ(section(c.text, "items"), "\n## items (~0 rows)\n");
  EXPECT_FALSE(c.truncated);
  EXPECT_EQ(c.warning, std::nullopt);
  EXPECT_EQ(c.summary, "Focused on 2 table(s), 5 columns, 2 FKs, 3 indexes from `shop` (250 tables total)");
  ASSERT_EQ(cache->size(), 1u);
  // Looking up the plain lower-case name finds the entry stored for {"Orders", "orders"}, so the
  // key drops case and duplicates. The comparison is of shared pointers: the cache holds the very
  // context that was returned.
  EXPECT_EQ(cache->get(SchemaCacheKey("shop", std::vector<std::string>{"orders"})), *context);
}

TEST_F(PostgresSchemaContextTest, ATableWithoutColumnsStillGetsItsColumnsLine) {
  const Built context = build(engine, "shop", std::vector<std::string>{"empty_one"});
  ASSERT_TRUE(context) << context.error().message();
  // The empty "Columns:" line sets a focused table that has no columns apart from one outside the
  // focus, which has no such line.
  EXPECT_EQ(section((*context)->text, "empty_one"), "\n## empty_one (~0 rows)\nColumns:\n");
}

TEST_F(PostgresSchemaContextTest, RepeatInAnotherCaseAndOrderIsServedFromTheCache) {
  auto [sender, receiver] = core::make_channel<SchemaLoadProgress>(16);
  engine = std::move(engine).with_progress_sender(std::move(sender));
  const Built first = build(engine, "shop", std::vector<std::string>{"items", "orders"});
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(counting->calls(), 4u);  // the list and three batches
  // Three events match the three steps of a build. Draining them now leaves the channel empty for
  // the check after the repeat.
  EXPECT_EQ(drain(receiver).size(), 3u);

  const Built again = build(engine, "shop", std::vector<std::string>{"ORDERS", "Items", "orders"});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);  // the same shared context
  EXPECT_EQ(counting->calls(), 4u);
  // A cached answer reports no progress, so a listener cannot count on seeing any event.
  EXPECT_TRUE(drain(receiver).empty());
  // The text still names the focus as the first request spelled it, because the stored context is
  // handed out unchanged.
  EXPECT_NE((*again)->text.find("(focused on: items, orders)"), std::string::npos);

  // The schema name is compared exactly.
  ASSERT_TRUE(build(engine, "Shop", std::vector<std::string>{"items", "orders"}));
  // Four more calls: "Shop" got a build of its own. No schema of that name exists here, and the
  // build succeeds all the same.
  EXPECT_EQ(counting->calls(), 8u);
}

TEST_F(PostgresSchemaContextTest, AFailedBatchIsReturnedAndNothingIsCached) {
  auto [sender, receiver] = core::make_channel<SchemaLoadProgress>(16);
  engine = std::move(engine).with_progress_sender(std::move(sender));
  // Makes the index batch alone fail, so the table list has been read and progress sent by the
  // time the error appears.
  counting->fail_index_batches("relation is gone");
  const Built context = build(engine, "shop", std::vector<std::string>{"orders"});
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error().message(), "Query failed: relation is gone");
  // With no entry left behind, a later request builds again instead of meeting a half-filled
  // context.
  EXPECT_EQ(cache->size(), 0u);
  // What was sent before the failure stays sent.
  EXPECT_EQ(drain(receiver),
            (std::vector<SchemaLoadProgress>{{"Listing tables", 10}, {"Fetching columns, keys, and indexes", 40}}));
}

class SqliteSchemaContextTest : public ::testing::Test {
 protected:
  zevrindb::testing::TempDir dir;

  // Runs the script on the bare driver, so a test that wraps the result in a `CountingDriver` does
  // not count the setup.
  std::shared_ptr<const core::DatabaseDriver> database(const std::string& name, const std::string& script) {
    const auto file = dir.path() / name;
    auto driver = open_sqlite(file);
    auto run = driver->execute(script);
    if (!run) throw std::runtime_error(run.error().message());
    return driver;
  }

  // `tables` tables of 100 columns each: about 3 kB of context apiece.
  std::shared_ptr<const core::DatabaseDriver> wide(const std::string& name, int tables) {
    auto driver = open_sqlite(dir.path() / name);
    for (int t = 0; t < tables; ++t) {
      std::string sql = fmt::format("CREATE TABLE wide_{:02} (", t);
      // Fixed-width numbers keep the tables equal in size. A line such as "  column_number_000
      // TEXT NULL" takes 30 bytes with its newline, so 100 of them make 3000, and the headings add
      // 21.
      for (int c = 0; c < 100; ++c) sql += fmt::format("{}column_number_{:03} text", c ? ", " : "", c);
      auto made = driver->execute(sql + ")");
      if (!made) throw std::runtime_error(made.error().message());
    }
    return driver;
  }
};

// SQLite lets a key column hold NULL (PostgreSQL never does); the driver
// reports declared types in capitals.
TEST_F(SqliteSchemaContextTest, NullablePrimaryKeyColumn) {
  auto driver = database("keys.db", "CREATE TABLE accounts (id integer PRIMARY KEY, owner text NOT NULL)");
  const AIQueryEngine engine(driver, std::make_shared<AIProviderRegistry>());
  const Built context = build(engine, "main");
  ASSERT_TRUE(context) << context.error().message();
  // This heading has no row estimate, unlike the "(~0 rows)" of the PostgreSQL tests.
  EXPECT_EQ((*context)->text,
            "Database type: SQLite\nSchema: main\nTables: 1\n\n## accounts\nColumns:\n  id INTEGER PK NULL\n  owner "
            "TEXT NOT NULL\n");
  EXPECT_EQ((*context)->summary, "Loaded 1 tables, 2 columns, 0 FKs, 0 indexes from `main`");
}

TEST_F(SqliteSchemaContextTest, SizeLimitWritesTheTruncationLineOnlyBeforeATable) {
  // Thirty tables are far below the limit of 200 but come to about 90 kB of text, so it is the
  // size limit that cuts here.
  const AIQueryEngine over(wide("over.db", 30), std::make_shared<AIProviderRegistry>());
  const Built cut = build(over, "main");
  ASSERT_TRUE(cut) << cut.error().message();
  const std::string& text = (*cut)->text;
  constexpr std::string_view kLine = "\n... (context truncated due to size limit)\n";
  ASSERT_EQ(kLine.size(), 43u);
  EXPECT_TRUE(text.ends_with(kLine));
  // Even without the closing line the text is over the limit: a table is written whole and the
  // size is looked at between tables. The limit can thus be passed by part of one table.
  EXPECT_GT(text.size() - kLine.size(), AIQueryEngine::kMaxContextBytes);
  EXPECT_TRUE((*cut)->truncated);
  EXPECT_EQ((*cut)->warning,
            "Schema has 30 tables but AI context is limited to 200. Only the first 30 tables are included. Narrow "
            "your schema selection for better results.");
  // The number of tables that went in sizes the second database. The two guards make sure that it
  // is a real cut, with more than one table written and fewer than 30.
  const std::size_t written = occurrences(text, "\n## ");
  ASSERT_GT(written, 1u);
  ASSERT_LT(written, 30u);

  // Exactly as many tables as fit: the last one passes the limit, and no
  // table is left for the line to stand before.
  const AIQueryEngine exact(wide("exact.db", static_cast<int>(written)), std::make_shared<AIProviderRegistry>());
  const Built full = build(exact, "main");
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ((*full)->text.find("context truncated"), std::string::npos);
  EXPECT_GT((*full)->text.size(), AIQueryEngine::kMaxContextBytes);
  // Passing the limit sets the flag and the warning even though no table was left out, so the line
  // in the text is not the sign to test for.
  EXPECT_TRUE((*full)->truncated);
  EXPECT_TRUE((*full)->warning);
}

TEST_F(SqliteSchemaContextTest, EmptyFocusSharesTheEntryOfNoFocusAndThe33rdKeyEmptiesTheCache) {
  auto counting = std::make_shared<CountingDriver>(database("few.db", "CREATE TABLE a (id integer)"));
  auto cache = std::make_shared<SchemaContextCache>();
  const AIQueryEngine engine = AIQueryEngine(counting, std::make_shared<AIProviderRegistry>()).with_schema_cache(cache);
  const Built none = build(engine, "main");
  const Built empty = build(engine, "main", std::vector<std::string>{});
  ASSERT_TRUE(none && empty);
  // Same pointer, not just equal text: the second request was served from the entry of the first.
  EXPECT_EQ(*none, *empty);
  EXPECT_EQ(counting->calls(), 4u);

  // Adds 31 keys, t1 to t31, to the one entry without focus, which fills the cache to 32. None of
  // these tables exists, yet each name is built and cached under its own key.
  for (int i = 1; i < 32; ++i) ASSERT_TRUE(build(engine, "main", std::vector<std::string>{fmt::format("t{}", i)}));
  EXPECT_EQ(cache->size(), 32u);
  ASSERT_TRUE(build(engine, "main", std::vector<std::string>{"t32"}));
  // The cache does not push out single entries. A new key on a full cache drops all 32, and the
  // new context is then stored alone.
  EXPECT_EQ(cache->size(), 1u);
  EXPECT_NE(cache->get(SchemaCacheKey("main", std::vector<std::string>{"t32"})), nullptr);
}

TEST_F(SqliteSchemaContextTest, AConfirmedWriteClearsTheSessionCache) {
  auto driver = database("writes.db", "CREATE TABLE a (id integer)");
  // The AI engine alone goes through the counting wrapper; the query engine below uses the bare
  // driver, so its statements do not disturb the counts.
  auto counting = std::make_shared<CountingDriver>(driver);
  auto cache = std::make_shared<SchemaContextCache>();
  const AIQueryEngine ai = AIQueryEngine(counting, std::make_shared<AIProviderRegistry>()).with_schema_cache(cache);
  // Both engines hold the same cache object. That is the link by which a write through the query
  // engine reaches the contexts of the AI engine.
  const auto queries = query::QueryEngine::with_history(driver, query::QueryLimits{},
                                                        std::make_shared<query::testing::RecordingAuditLog>(), "s1",
                                                        std::make_shared<query::QueryHistory>(10))
                           .with_schema_cache(cache);
  ASSERT_TRUE(build(ai, "main"));
  ASSERT_TRUE(run_sync(queries.run_pipeline(nullptr, "SELECT * FROM a")));
  ASSERT_TRUE(build(ai, "main"));
  EXPECT_EQ(counting->calls(), 4u);  // a read leaves the context cached

  auto written = run_sync(
      queries.run_confirmed_pipeline(nullptr, "CREATE TABLE b (id integer)", query::ConfirmationSource::ai_chat()));
  ASSERT_TRUE(written) << written.error().message();
  // Checked before the next build, which would fill the cache again.
  EXPECT_EQ(cache->size(), 0u);
  const Built after = build(ai, "main");
  ASSERT_TRUE(after);
  // A second full build: four calls before the write and four after it.
  EXPECT_EQ(counting->calls(), 8u);
  // Searched for directly because `section` expects a space after the name, and a SQLite heading
  // has none.
  EXPECT_NE((*after)->text.find("\n## b\n"), std::string::npos);
}

}  // namespace
}  // namespace zevrindb::ops::ai
