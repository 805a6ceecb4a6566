// What reaches the server, read from the server's own statement log
// (log_statement = all for the driver's role on a server of the test's own).

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pg_test_support.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/driver_postgres/factory.hpp"

namespace zevrindb::driver_postgres {
namespace {

using core::CellValue;
using core::Filter;
using core::FilterOperator;
using core::json::JsonObject;
using core::json::JsonValue;

using test::json;

struct Logged {
  std::string statement;
  std::string parameters;  // the DETAIL text after "parameters: ", if any

  // Compares both fields, so expecting an empty parameters text also checks that none were logged.
  friend bool operator==(const Logged&, const Logged&) = default;
};

// Lets GoogleTest print readable entries when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Logged& logged) {
  return os << "{" << logged.statement << " | " << logged.parameters << "}";
}

class StatementLog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("LC_MESSAGES", "C", 1);
    // One server serves the whole suite; offset_ keeps the tests apart within its single log.
    instance_ = test::PgInstance::fresh();
    test::Admin admin(instance_->address());
    // The log setting belongs to the role and takes effect at login, so it must be in place before
    // the driver connects. The admin's own statements are not covered by it.
    admin.exec(
        "CREATE ROLE logged LOGIN PASSWORD 'logged-pw'; ALTER ROLE logged SET log_statement = 'all';"
        "CREATE TABLE public.t (id int PRIMARY KEY, name text, n int DEFAULT 0);"
        "CREATE TABLE public.c (id int REFERENCES public.t (id));"
        "GRANT ALL ON ALL TABLES IN SCHEMA public TO logged; GRANT CREATE ON SCHEMA public TO logged");
    test::ServerAddress address = instance_->address();
    address.user = "logged";
    address.password = "logged-pw";
    driver_ = test::build_driver(test::connection_to(address));
    ASSERT_TRUE(driver_);
  }
  // The driver closes its connections before the server they lead to is taken down.
  static void TearDownTestSuite() {
    driver_.reset();
    instance_.reset();
  }

  // Marks the end of the log as it stands, so sent() reads only what the test itself adds.
  void SetUp() override { offset_ = log_size(); }

  // Falls back to 0 if the file cannot be read, which makes sent() start at the beginning of the
  // log.
  static std::uintmax_t log_size() {
    std::error_code ec;
    const auto size = std::filesystem::file_size(instance_->dir() / "server.log", ec);
    return ec ? 0 : size;
  }

  // The statements logged since the test began (empty ones, the pool's
  // liveness checks, left out).
  std::vector<Logged> sent() const {
    // Opens the file anew on each call, so a polling test sees lines written since the last look.
    std::ifstream log(instance_->dir() / "server.log");
    log.seekg(static_cast<std::streamoff>(offset_));
    std::vector<Logged> out;
    std::string line;
    while (std::getline(log, line)) {
      // The server words the two protocols differently: plain queries are logged as "statement:",
      // those with bound parameters as "execute <unnamed>:". Only the first line of a statement is
      // kept, so one spanning lines is cut there.
      for (std::string_view marker : {"LOG:  statement: ", "LOG:  execute <unnamed>: "}) {
        if (const auto at = line.find(marker); at != std::string::npos) {
          out.push_back({line.substr(at + marker.size()), ""});
        }
      }
      constexpr std::string_view kParameters = "DETAIL:  parameters: ";
      // The DETAIL line follows the statement it belongs to, so it is joined to the newest entry;
      // one found before any statement is skipped.
      if (const auto at = line.find(kParameters); at != std::string::npos && !out.empty()) {
        out.back().parameters = line.substr(at + kParameters.size());
      }
    }
    // Done after the loop, so that a DETAIL line is never joined to the statement before an empty
    // one.
    std::erase_if(out, [](const Logged& logged) { return logged.statement.empty(); });
    return out;
  }

  static inline std::unique_ptr<test::PgInstance> instance_;
  static inline std::unique_ptr<PostgresDriver> driver_;
  std::uintmax_t offset_ = 0;
};

TEST_F(StatementLog, EachBatchIsOneStatement) {
  // Holds a duplicate and a name made of the characters that array text must escape, to show that
  // the list arrives whole and in order.
  const std::vector<std::string> request = {"t", "c", "t", "z\"{,}\\"};
  ASSERT_TRUE(driver_->get_columns_batch("public", request));
  ASSERT_TRUE(driver_->get_indexes_batch("public", request));
  ASSERT_TRUE(driver_->get_foreign_keys_batch("public", request));
  // An empty request succeeds without reaching the server, so these three calls add nothing to the
  // count below.
  ASSERT_TRUE(driver_->get_columns_batch("public", {}));
  ASSERT_TRUE(driver_->get_indexes_batch("public", {}));
  ASSERT_TRUE(driver_->get_foreign_keys_batch("public", {}));
  ASSERT_TRUE(driver_->get_column_names("public"));
  // Each in a read-only transaction that bounds its wait for locks, sent as
  // one pipeline.
  const auto logged = sent();
  // Four calls reach the server, the three batches and the names read, with four statements each:
  // 4 x 4 = 16.
  ASSERT_EQ(logged.size(), 16u) << ::testing::PrintToString(logged);
  // Each step covers one call: i is 0, 4 and 8 for the batches and 12 for the names read, which
  // binds no array.
  for (std::size_t i = 0; i < logged.size(); i += 4) {
    EXPECT_EQ(logged[i], (Logged{"BEGIN READ ONLY", ""}));
    EXPECT_EQ(logged[i + 1], (Logged{"SET LOCAL lock_timeout = 2000", ""}));
    // The server's own text of the array a batch read: four names, the last
    // one whole; the names read binds only the schema.
    EXPECT_EQ(logged[i + 2].parameters, i < 12 ? R"($1 = 'public', $2 = '{t,c,t,"z\"{,}\\"}')" : "$1 = 'public'")
        << logged[i + 2].statement;
    EXPECT_EQ(logged[i + 3], (Logged{"ROLLBACK", ""}));
  }
}

TEST_F(StatementLog, RefusedRequestsSendNothing) {
  // The length is given because building from the literal alone would stop at the NUL and leave
  // just "a".
  const std::string nul("a\0b", 3);
  const core::PrimaryKey single{CellValue::integer(1)};
  // A key without columns would give a WHERE clause nothing to compare, so update and delete must
  // refuse it.
  const core::PrimaryKey empty{core::PrimaryKey::Composite{}};
  const core::PrimaryKey nul_key{core::PrimaryKey::Composite{{"name", CellValue::text(nul)}}};
  // In needs a list and gets a single number; the Between filter below needs two bounds and gets
  // one.
  const std::vector<Filter> bad_in = {{"id", FilterOperator::In, json("1")}};
  const std::vector<Filter> bad_between = {{"id", FilterOperator::Between, json("[1]")}};
  const std::vector<Filter> nul_filter = {{"name", FilterOperator::Eq, JsonValue(nul)}};
  // The column type carries a second statement. A type cannot be bound as a parameter, so it has
  // to be refused before any SQL is sent.
  const std::vector<core::ColumnDefinition> hostile = {{"a", "int); DROP TABLE t; --", std::nullopt, true, false}};

  EXPECT_FALSE(driver_->update_row("public", "t", single, JsonObject{{"n", 1}}));
  EXPECT_FALSE(driver_->delete_row("public", "t", single));
  EXPECT_FALSE(driver_->update_row("public", "t", empty, JsonObject{{"n", 1}}));
  EXPECT_FALSE(driver_->delete_row("public", "t", empty));
  EXPECT_FALSE(driver_->delete_row("public", "t", nul_key));
  EXPECT_FALSE(driver_->update_row("public", "t",
                                   core::PrimaryKey{core::PrimaryKey::Composite{{"id", CellValue::integer(1)}}},
                                   JsonObject{{"name", nul}}));
  EXPECT_FALSE(driver_->insert_row("public", "t", JsonObject{{"id", 5}, {"name", nul}}));
  EXPECT_FALSE(driver_->get_rows("public", "t", {1, 50, {}, bad_in, false}));
  EXPECT_FALSE(driver_->count_rows("public", "t", bad_between));
  EXPECT_FALSE(driver_->create_table("public", "x", hostile));
  EXPECT_FALSE(driver_->get_columns("public", nul));
  // Not even a BEGIN may appear: each refusal above is made before the server is contacted.
  EXPECT_EQ(sent(), std::vector<Logged>{});
  // A NUL filter value is refused once the columns and indexes that give the
  // class map and the page order have been read.
  EXPECT_FALSE(driver_->get_rows("public", "t", {1, 50, {}, nul_filter, false}));
  // The two are the column read and the index read; the page's own SELECT is never sent.
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(StatementLog, ValuesTravelOnlyAsParameters) {
  const core::PrimaryKey key{
      core::PrimaryKey::Composite{{"id", CellValue::integer(1)}, {"name", CellValue::text("O'Brien")}}};
  ASSERT_TRUE(driver_->insert_row("public", "t", JsonObject{{"id", 1}, {"name", "O'Brien"}}));
  // The key still names O'Brien, the value before this update. The new name holds a quote and a
  // statement, and must arrive as plain text.
  ASSERT_TRUE(driver_->update_row("public", "t", key, JsonObject{{"n", 2}, {"name", "x'; DROP TABLE t; --"}}));
  core::RowQueryOptions options;
  // The JSON text decodes to \' OR 1=1 --, with one backslash. The log doubles the quote, which
  // gives the '\'' OR 1=1 --' expected below.
  options.filters = {{"name", FilterOperator::Eq, json(R"("\\' OR 1=1 --")")}};
  ASSERT_TRUE(driver_->get_rows("public", "t", options));
  ASSERT_TRUE(driver_->get_rows("public", "t", {}));
  ASSERT_TRUE(driver_->count_rows("public", "t", {}));
  // The update changed the name, so the row is now found by id alone.
  const core::PrimaryKey renamed{core::PrimaryKey::Composite{{"id", CellValue::integer(1)}}};
  ASSERT_TRUE(driver_->delete_row("public", "t", renamed));

  const auto logged = sent();
  // One insert, one update, three statements for each of the two pages, one count and one delete
  // make 10.
  ASSERT_EQ(logged.size(), 10u) << ::testing::PrintToString(logged);
  EXPECT_EQ(logged[0],
            (Logged{R"(INSERT INTO "public"."t" ("id", "name") VALUES ($1, $2))", "$1 = '1', $2 = 'O''Brien'"}));
  // Numbering runs on from SET into WHERE: $1 and $2 are the new values, $3 and $4 the key.
  EXPECT_EQ(logged[1], (Logged{R"(UPDATE "public"."t" SET "n" = $1, "name" = $2 WHERE "id" = $3 AND "name" = $4)",
                               "$1 = '2', $2 = 'x''; DROP TABLE t; --', $3 = '1', $4 = 'O''Brien'"}));
  // Each page reads the columns (class map, empty page) and the indexes (page order) first.
  EXPECT_TRUE(logged[2].statement.starts_with("SELECT c.table_name, c.column_name, ")) << logged[2];
  EXPECT_TRUE(logged[3].statement.starts_with("SELECT i.relname as index_name")) << logged[3];
  EXPECT_EQ(logged[4], (Logged{R"(SELECT * FROM "public"."t" WHERE "name" = $1 ORDER BY "id" ASC LIMIT 50 OFFSET 0)",
                               R"($1 = '\'' OR 1=1 --')"}));
  EXPECT_EQ(logged[5].statement, logged[2].statement);
  EXPECT_EQ(logged[6].statement, logged[3].statement);
  // Without filters the WHERE text is empty, which leaves the two spaces before ORDER BY; the
  // comparison is exact, so they count.
  EXPECT_EQ(logged[7], (Logged{R"(SELECT * FROM "public"."t"  ORDER BY "id" ASC LIMIT 50 OFFSET 0)", ""}));
  EXPECT_EQ(logged[8], (Logged{R"(SELECT COUNT(*) as cnt FROM "public"."t" )", ""}));
  EXPECT_EQ(logged[9], (Logged{R"(DELETE FROM "public"."t" WHERE "id" = $1)", "$1 = '1'"}));
}

// The engine calls drivers through its blocking pool: a call that is built
// and dropped without being awaited sends nothing.
TEST_F(StatementLog, CallsNeverAwaitedSendNothing) {
  // A plain pointer is enough, since the suite's driver outlives the calls made here.
  const PostgresDriver* pg = driver_.get();
  {
    // Both calls are destroyed unawaited at the end of this block. Either one, had it run, would
    // add entries to the log and break the count of one at the end.
    auto dropped = core::run_blocking([pg] { return pg->list_schemas(); });
    auto also_dropped = core::run_blocking([pg] { return pg->get_columns_batch("public", {{"t"}}); });
  }
  // Had they started, they would have run to their end by now; the awaited
  // call below then reaches the log after them.
  ASSERT_TRUE(core::BlockingPool::shared().wait_idle(std::chrono::seconds(10)));

  boost::asio::io_context io;
  // Stays empty if the coroutine never finishes, so the check after run() tests both that it
  // finished and that the call succeeded.
  std::optional<core::DbResult<std::vector<std::string>>> answer;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto call = core::run_blocking([pg] { return pg->list_schemas(); });
        answer = co_await std::move(call);
      },
      boost::asio::detached);
  // Returns once the coroutine is done, so its references to the locals here stay valid
  // throughout.
  io.run();
  ASSERT_TRUE(answer && *answer);
  // Polls because the entry may reach the file slightly after the answer reaches the client.
  ASSERT_TRUE(test::eventually([&] { return !sent().empty(); }));
  const auto logged = sent();
  ASSERT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
}

}  // namespace
}  // namespace zevrindb::driver_postgres
