// The query pipeline over real SQLite database files.

#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>
#include <memory>
#include <string>
#include <vector>

#include "../support/pipeline_test_support.hpp"
#include "sqlite_file_driver.hpp"
#include "zevrindb/core/query_redaction.hpp"
#include "zevrindb/driver_sqlite/driver.hpp"
#include "zevrindb/ops/ai/schema_context.hpp"
#include "zevrindb/ops/query/query_engine.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::ops::query {
namespace {

using namespace std::chrono_literals;
using core::AuditAction;
using core::ExecutionResult;
using testing::RecordingAuditLog;
using testing::run_sync;
using testing::SqliteFileDriver;
using Labels = std::vector<std::string>;

constexpr const char* kInvalid = "Authentication failed: Confirmation token invalid or expired";
// The recursive part has no WHERE and no LIMIT, so it yields rows without end and count(*) never
// comes to its answer. Only an interrupt ends this statement, which makes it fit for the time-out
// tests.
constexpr std::string_view kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

// The members are built in this order: the driver's file lies in dir, so dir must come first, and
// the fixture lets go of the driver before the folder. A test that needs another store or audit
// log must assign it before it calls engine(), because the engine is given the pointers the
// members hold at that moment.
class PipelineSqliteTest : public ::testing::Test {
 protected:
  zevrindb::testing::TempDir dir;
  std::shared_ptr<SqliteFileDriver> driver = std::make_shared<SqliteFileDriver>(dir.path() / "pipeline.db");
  std::shared_ptr<RecordingAuditLog> audit = std::make_shared<RecordingAuditLog>();
  std::shared_ptr<QueryHistory> history = std::make_shared<QueryHistory>(QueryHistory::kSessionCapacity);
  std::shared_ptr<PendingConfirmations> store = std::make_shared<PendingConfirmations>();
  std::shared_ptr<ai::SchemaContextCache> cache = std::make_shared<ai::SchemaContextCache>();

  // The two rows get the ids 1 and 2. Later tests count on exactly two: a count of 2 shows that no
  // refused DELETE ran, and an UPDATE without WHERE reports 2 changed rows.
  void SetUp() override {
    prepare("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t (v) VALUES ('a'), ('b');");
  }

  // A failed ASSERT_TRUE leaves only this helper. From SetUp that still keeps GoogleTest from
  // running the test body, but a body that calls prepare itself goes on after the failure.
  void prepare(std::string_view script) { ASSERT_TRUE(driver->execute(script).has_value()) << script; }

  // Each call builds a new engine over the same history, confirmations and schema cache. Engines
  // with other limits, another session id or another driver can therefore be tried against one
  // shared state, such as a token issued through one engine and presented to another.
  QueryEngine engine(QueryLimits limits = {}, std::string session_id = "session-1",
                     std::shared_ptr<const core::DatabaseDriver> on = nullptr) {
    return QueryEngine::with_history(on ? on : driver, limits, audit, std::move(session_id), history)
        .with_pending_confirmations(store)
        .with_schema_cache(cache);
  }

  // Asks the driver directly and not through an engine, so the check itself adds nothing to the
  // history or the audit log that a test counts. A failed query also gives false. The name goes
  // into the SQL text as it is, so it must hold no quote.
  bool table_exists(std::string_view name) {
    const auto found = driver->execute("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '" +
                                       std::string(name) + "'");
    return found && std::get<core::QueryResult>(found->value).rows.at(0).at(0) == core::CellValue::integer(1);
  }

  // An empty context is enough, since the tests look only at the cache's size: 1 while the entry
  // stands, 0 once a write has cleared it.
  void fill_cache() { cache->insert(ai::SchemaCacheKey("main", std::nullopt), std::make_shared<ai::SchemaContext>()); }

  // Newest first, so front() is the statement recorded last.
  std::vector<std::string> history_texts() const {
    std::vector<std::string> out;
    for (const QueryHistoryEntry& entry : history->newest()) out.push_back(entry.sql);
    return out;
  }
};

// The fixed start is 12 bytes long and ends inside a comment, so the added x's change the length
// and not the statement. A size below 12 would cut into the start itself.
std::string padded_select(std::size_t bytes) {
  std::string sql = "SELECT 1 -- ";
  sql.resize(bytes, 'x');
  return sql;
}

TEST_F(PipelineSqliteTest, LengthLimitIsInclusive) {
  const QueryEngine e = engine();
  EXPECT_TRUE(run_sync(e.execute(padded_select(1'000'000))).has_value());
  const auto too_long = run_sync(e.execute(padded_select(1'000'001)));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().message(), "Query too long: 1000001 bytes, max 1000000 bytes");
  // Only the text of exactly 1,000,000 bytes was recorded; the one refused for its length leaves
  // no history entry.
  EXPECT_EQ(history->size(), 1u);
}

TEST_F(PipelineSqliteTest, ReadOnlyRail) {
  QueryLimits limits;
  limits.read_only_rail = true;
  const QueryEngine e = engine(limits);
  // The first text only reads, yet it is refused as well: the rail looks at the number of
  // statements, not just at what each one does. The other two stand for a change of data and a
  // change of schema, each with its own sentence.
  const std::pair<const char*, const char*> refused[] = {
      {"SELECT 1; SELECT 2",
       "Refused: the text holds more than one statement, and this read-only connection runs one statement per query"},
      {"INSERT INTO t (v) VALUES ('c')", "Refused: INSERT changes data, and this connection is read-only"},
      {"DROP TABLE t", "Refused: DROP changes the schema, and this connection is read-only"},
  };
  for (const auto& [sql, sentence] : refused) {
    const auto result = run_sync(e.execute(sql));
    ASSERT_FALSE(result.has_value()) << sql;
    EXPECT_EQ(result.error().message(), sentence);
  }
  EXPECT_TRUE(table_exists("t"));
  EXPECT_TRUE(run_sync(e.execute("SELECT v FROM t ORDER BY id")).has_value());

  // The rail guards approved statements too.
  const auto confirmed = run_sync(e.run_confirmed_pipeline(nullptr, "DELETE FROM t", ConfirmationSource::ai_chat()));
  ASSERT_FALSE(confirmed.has_value());
  EXPECT_TRUE(confirmed.error().is<core::errors::ReadOnlyMode>());
  // The one entry is the SELECT that ran. None of the four refusals, the approved DELETE among
  // them, is audited.
  EXPECT_EQ(audit->entries().size(), 1u);
}

// Follows one DROP through its whole course: held with a token, run with that token, then refused
// when the token comes a second time. The cache is filled beforehand so that its emptying can be
// seen.
TEST_F(PipelineSqliteTest, DangerousStatementWaitsForItsTokenThenRunsOnce) {
  fill_cache();
  core::McpAuditInfo mcp;
  mcp.client_name = "agent";
  const QueryEngine e = engine().with_mcp_audit(mcp);
  const auto session = driver->open_file_session();

  const auto held = run_sync(e.run_pipeline(session, "DROP TABLE t"));
  ASSERT_FALSE(held.has_value());
  const auto* required = held.error().get_if<core::errors::ConfirmationRequired>();
  ASSERT_NE(required, nullptr);
  EXPECT_EQ(held.error().message(), "Confirmation required for dangerous operation");
  EXPECT_EQ(required->operations, Labels{"DROP"});
  EXPECT_EQ(required->confirmation_token.size(), 32u);
  EXPECT_TRUE(table_exists("t"));
  // Holding a statement is not running it, so neither the history nor the audit log knows of it
  // yet. This is why exactly one entry can be expected in each after the confirmed run.
  EXPECT_TRUE(history->newest().empty());
  EXPECT_TRUE(audit->entries().empty());

  const std::string token = required->confirmation_token;
  const auto ran = run_sync(e.run_confirmed_pipeline(session, "DROP TABLE t", ConfirmationSource::token(token)));
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_FALSE(table_exists("t"));
  EXPECT_EQ(cache->size(), 0u);
  EXPECT_EQ(history_texts(), std::vector<std::string>{"DROP TABLE t"});
  const auto entries = audit->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].action, AuditAction::QueryConfirmed);
  EXPECT_EQ(entries[0].details, "DROP TABLE t");
  EXPECT_EQ(entries[0].session_id, "session-1");
  EXPECT_TRUE(entries[0].success);
  EXPECT_EQ(entries[0].mcp, mcp);

  // The table is gone by now, so a second run would fail with SQLite's "no such table". The token
  // message shows that the statement was stopped before it reached the driver.
  const auto again = run_sync(e.run_confirmed_pipeline(session, "DROP TABLE t", ConfirmationSource::token(token)));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), kInvalid);
}

// Each refused attempt is followed by a check of what it cost: a wrong session uses the token up
// as surely as a run does. The statements are all DELETEs, so the row count at the end tells
// whether one slipped through.
TEST_F(PipelineSqliteTest, TokenChecks) {
  const QueryEngine mine = engine();
  const QueryEngine other = engine({}, "session-2");
  // Takes only SQL that the engine holds for confirmation: the pointer from get_if is followed at
  // once, without a check for null.
  const auto token_for = [&](std::string_view sql) {
    const auto held = run_sync(mine.execute(std::string(sql)));
    return held.error().get_if<core::errors::ConfirmationRequired>()->confirmation_token;
  };
  const auto confirm = [&](const QueryEngine& e, std::string sql, std::string token) {
    return run_sync(e.run_confirmed_pipeline(nullptr, std::move(sql), ConfirmationSource::token(std::move(token))));
  };

  const std::string foreign = token_for("DELETE FROM t");
  EXPECT_EQ(confirm(other, "DELETE FROM t", foreign).error().message(),
            "Authentication failed: Confirmation token does not belong to this session");
  // Now the right session presents the token with the right text, and still fails: the attempt
  // from session-2 has already spent it.
  EXPECT_EQ(confirm(mine, "DELETE FROM t", foreign).error().message(), kInvalid);

  // One blank at the end is enough for a mismatch. The text is compared as written, not by its
  // meaning.
  const std::string spaced = token_for("DELETE FROM t");
  EXPECT_EQ(confirm(mine, "DELETE FROM t ", spaced).error().message(),
            "Authentication failed: Confirmation SQL does not match the pending prompt");

  // A token is used up even when a later step refuses the statement.
  const std::string long_text = "DELETE FROM t -- " + std::string(2000, 'x');
  // Issued straight from the store, under the session id that engine() uses by default. The text
  // is 17 + 2000 = 2017 bytes, above the 1000 of the strict engine but within the default limit of
  // the other one, so the second refusal can come only from the spent token.
  const std::string issued = store->issue("session-1", long_text).value();
  QueryLimits short_limit;
  short_limit.max_query_bytes = 1000;
  const QueryEngine strict = engine(short_limit);
  EXPECT_TRUE(confirm(strict, long_text, issued).error().is<core::errors::QueryTooLong>());
  EXPECT_EQ(confirm(mine, long_text, issued).error().message(), kInvalid);

  // Both rows are still there, so none of the refused DELETEs ran.
  EXPECT_EQ(std::get<core::QueryResult>(run_sync(mine.execute("SELECT count(*) FROM t"))->value).rows[0][0],
            core::CellValue::integer(2));
}

TEST_F(PipelineSqliteTest, TokensExpireAfterFiveMinutes) {
  // The store's clock reads this shared value, so the test moves time by adding to it and need not
  // wait. The store is replaced before engine() is called; an engine built earlier would keep the
  // fixture's first store.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  store = std::make_shared<PendingConfirmations>([now] { return *now; });
  const QueryEngine e = engine();
  const auto token = [&] {
    return run_sync(e.execute("DELETE FROM t"))
        .error()
        .get_if<core::errors::ConfirmationRequired>()
        ->confirmation_token;
  };
  // Both tokens are issued at the same clock reading, so they reach the limit together. One is
  // used at 299 seconds and accepted; the other is tried at 300 and refused, so a token is already
  // invalid at the full five minutes.
  const std::string late = token();
  const std::string in_time = token();
  *now += 299s;
  EXPECT_TRUE(run_sync(e.run_confirmed_pipeline(nullptr, "DELETE FROM t", ConfirmationSource::token(in_time))));
  *now += 1s;
  const auto expired = run_sync(e.run_confirmed_pipeline(nullptr, "DELETE FROM t", ConfirmationSource::token(late)));
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().message(), kInvalid);
}

TEST_F(PipelineSqliteTest, AiConfirmationsAuditTheirActions) {
  const QueryEngine e = engine();
  struct Case {
    ConfirmationSource source;
    AuditAction action;
  };
  const Case cases[] = {
      {ConfirmationSource::ai_chat(), AuditAction::QueryConfirmed},
      {ConfirmationSource::panel_grant(), AuditAction::AiPanelWriteApprovalQuery},
  };
  // The first DELETE removes both rows and the second finds none, yet both are audited and both
  // clear the cache: a write counts by its kind, not by the rows it touched. The cache is filled
  // again in each round, because the round before emptied it.
  for (const Case& c : cases) {
    fill_cache();
    const auto before = audit->entries().size();
    ASSERT_TRUE(run_sync(e.run_confirmed_pipeline(nullptr, "DELETE FROM t", c.source)).has_value());
    const auto entries = audit->entries();
    ASSERT_EQ(entries.size(), before + 1);
    EXPECT_EQ(entries.back().action, c.action);
    // Approvals of this kind leave a fixed sentence in the audit log, whereas a run confirmed by
    // token leaves its SQL text there.
    EXPECT_EQ(entries.back().details, "ZevrinAI confirmed executed query");
    EXPECT_EQ(cache->size(), 0u);
  }
}

// Two cases that must leave the cache alone: a statement that succeeds but only reads, and a write
// that fails. Both take the confirmed path, so the approval alone is not what clears it.
TEST_F(PipelineSqliteTest, OnlySuccessfulWritesClearTheSchemaCache) {
  const QueryEngine e = engine();
  fill_cache();
  ASSERT_TRUE(run_sync(e.run_confirmed_pipeline(nullptr, "SELECT * FROM t", ConfirmationSource::ai_chat())));
  EXPECT_EQ(cache->size(), 1u);

  const auto failed = run_sync(e.run_confirmed_pipeline(nullptr, "DROP TABLE missing", ConfirmationSource::ai_chat()));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Query failed: no such table: missing");
  EXPECT_EQ(cache->size(), 1u);
  // The history keeps the failed DROP beside the SELECT, while the audit log holds the successful
  // SELECT only.
  EXPECT_EQ(history->size(), 2u);
  EXPECT_EQ(audit->entries().size(), 1u);
}

TEST_F(PipelineSqliteTest, DriverErrorsPassUnchangedAndAreHistoryAsFailures) {
  const QueryEngine e = engine();
  const auto result = run_sync(e.execute("SELECT * FROM missing"));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<core::errors::Query>());
  EXPECT_EQ(result.error().message(), "Query failed: no such table: missing");
  const auto entries = history->newest();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].sql, "SELECT * FROM missing");
  EXPECT_FALSE(entries[0].success);
  // A failure has no row count at all, which keeps it apart from a statement that succeeded with
  // zero rows.
  EXPECT_EQ(entries[0].row_count, std::nullopt);
  EXPECT_TRUE(audit->entries().empty());
}

TEST_F(PipelineSqliteTest, AFailingAuditSinkDoesNotFailTheStatement) {
  // Replaced before engine() is called, since the engine takes the log that the member points to
  // at that time.
  audit = std::make_shared<RecordingAuditLog>(true);
  EXPECT_TRUE(run_sync(engine().execute("SELECT v FROM t")).has_value());
  EXPECT_EQ(history->size(), 1u);
}

// Table n holds 1 to 1001, one row above the cap, and m holds 1 to 1000, exactly the cap. The pair
// shows that a full result counts as truncated only if a further row exists: n gives 1000 rows
// with truncated set and no total, m gives 1000 rows with a total of 1000.
TEST_F(PipelineSqliteTest, RowCapKeepsSelectLimitRows) {
  prepare(
      "CREATE TABLE n (x INTEGER);"
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1001) INSERT INTO n SELECT x FROM c;"
      "CREATE TABLE m AS SELECT x FROM n WHERE x <= 1000;");
  const QueryEngine e = engine();

  const auto capped = run_sync(e.execute("SELECT x FROM n ORDER BY x"));
  ASSERT_TRUE(capped.has_value());
  const auto& kept = std::get<core::QueryResult>(capped->value);
  EXPECT_EQ(kept.rows.size(), 1000u);
  // With the rows in order, the last one kept is 1000, so it is the 1001st that was dropped.
  EXPECT_EQ(kept.rows.back()[0], core::CellValue::integer(1000));
  EXPECT_TRUE(kept.truncated);
  EXPECT_EQ(kept.total_rows, std::nullopt);
  EXPECT_EQ(history->newest()[0].row_count, 1000u);

  const auto exact = run_sync(e.execute("SELECT x FROM m"));
  const auto& all = std::get<core::QueryResult>(exact->value);
  EXPECT_EQ(all.rows.size(), 1000u);
  EXPECT_FALSE(all.truncated);
  EXPECT_EQ(all.total_rows, 1000u);

  EXPECT_EQ(kept.row_cap, 1000u);

  // Where the driver writes no limit, it reads one row more instead; a text
  // with a limit of its own keeps every row it asks for.
  const auto unlimited_driver = std::make_shared<SqliteFileDriver>(dir.path() / "pipeline.db", false);
  // The second driver opens the same database file, so it sees the table n filled above.
  const QueryEngine plain = engine({}, "session-1", unlimited_driver);
  // The text opens with a comment, and the cap must still find the SELECT behind it.
  const auto fetched = run_sync(plain.execute("-- every x\nSELECT x FROM n"));
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(std::get<core::QueryResult>(fetched->value).rows.size(), 1000u);
  EXPECT_TRUE(std::get<core::QueryResult>(fetched->value).truncated);
  EXPECT_EQ(std::get<core::QueryResult>(fetched->value).row_cap, 1000u);
  // The text's own limit lies above the cap, yet all 1001 rows come back and no cap is reported.
  const auto own = run_sync(plain.execute("SELECT x FROM n LIMIT 1001"));
  EXPECT_EQ(std::get<core::QueryResult>(own->value).rows.size(), 1001u);
  EXPECT_FALSE(std::get<core::QueryResult>(own->value).truncated);
  EXPECT_EQ(std::get<core::QueryResult>(own->value).row_cap, std::nullopt);
}

// SQLite would run only "DELETE FROM t", deleting every row. Every entry
// point refuses the text before it classifies it: no token, no trace.
TEST_F(PipelineSqliteTest, ANulByteIsRefusedBeforeAnythingElse) {
  // The length must be given. Built from the bare literal, the string would end at the NUL byte
  // and hold only its first 13 bytes; with it, the text is 13 + 1 + 12 = 26 bytes and the NUL sits
  // at offset 13.
  const std::string sql("DELETE FROM t\0 WHERE 1 = 0", 26);
  const QueryEngine e = engine();
  const std::string expected =
      "SQL text contains a NUL byte (0x00) at byte offset 13; remove it and run the statement again";
  std::vector<core::DbResult<ExecutionResult>> outcomes;
  outcomes.push_back(run_sync(e.execute(sql)));
  outcomes.push_back(run_sync(e.run_confirmed_pipeline(nullptr, sql, ConfirmationSource::ai_chat())));
  // The store never issued "x", yet the NUL message is expected and not the one about an invalid
  // token, so the text is checked before the token.
  outcomes.push_back(run_sync(e.run_confirmed_pipeline(nullptr, sql, ConfirmationSource::token("x"))));
  outcomes.push_back(run_sync(e.run_with_timeout(nullptr, sql)));
  for (const auto& outcome : outcomes) {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), core::ErrorKind::BadRequest);
    EXPECT_EQ(outcome.error().message(), expected);
  }
  EXPECT_TRUE(history->newest().empty());
  EXPECT_TRUE(audit->entries().empty());
  const auto left = driver->execute("SELECT count(*) FROM t");
  EXPECT_EQ(std::get<core::QueryResult>(left->value).rows.at(0).at(0), core::CellValue::integer(2));
}

TEST_F(PipelineSqliteTest, HistoryAndAuditOfSuccessfulStatements) {
  const QueryEngine e = engine();
  for (const char* sql : {"SELECT 1", "SELECT 1", "SELECT v FROM t", "SELECT 1"}) {
    ASSERT_TRUE(run_sync(e.execute(sql)).has_value()) << sql;
  }
  // Four runs make three history entries: the second "SELECT 1" directly follows its like and adds
  // none, while the last one comes after another statement and gets its own. The audit log does
  // not merge and keeps all four.
  EXPECT_EQ(history_texts(), (std::vector<std::string>{"SELECT 1", "SELECT v FROM t", "SELECT 1"}));
  EXPECT_EQ(e.history_entries().size(), 3u);
  ASSERT_EQ(audit->entries().size(), 4u);
  EXPECT_EQ(audit->entries()[0].action, AuditAction::Query);
  EXPECT_EQ(audit->entries()[0].details, "SELECT 1");

  // A statement that may carry a credential is kept nowhere in clear.
  const auto secret = run_sync(e.execute("SELECT 'password' AS p"));
  ASSERT_TRUE(secret.has_value());
  EXPECT_EQ(history_texts().front(), core::kWithheldQueryText);
  EXPECT_EQ(audit->entries().back().details, core::kWithheldQueryText);

  // Every write waits for an approval; its history entry counts the rows it changed.
  const auto affected =
      run_sync(e.run_confirmed_pipeline(nullptr, "UPDATE t SET v = 'z'", ConfirmationSource::ai_chat()));
  ASSERT_TRUE(affected.has_value());
  EXPECT_EQ(history->newest()[0].row_count, 2u);

  e.clear_history();
  EXPECT_TRUE(e.history_entries().empty());
}

// A temporary table exists only in the connection that made it, so it serves as a mark: if the
// time-out had led to a new connection, the last SELECT would find no such table.
TEST_F(PipelineSqliteTest, PinnedStatementIsInterruptedAtItsTimeoutAndTheSessionStaysUsable) {
  QueryLimits limits;
  limits.timeout = 500ms;
  const QueryEngine e = engine(limits);
  const auto session = driver->open_file_session();
  ASSERT_TRUE(run_sync(e.run_confirmed_pipeline(session, "CREATE TEMP TABLE mine (x)", ConfirmationSource::ai_chat())));

  const auto timed_out = run_sync(e.run_pipeline(session, std::string(kEndless)));
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_TRUE(timed_out.error().is<core::errors::QueryTimeout>());
  EXPECT_TRUE(session->is_alive());

  // The same connection: its temporary table is still there.
  const auto next = run_sync(e.run_pipeline(session, "SELECT count(*) FROM mine"));
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_EQ(history->size(), 3u);  // the time-out among them, as a failure
  // The CREATE and the final SELECT; the statement that timed out is in the history but not in the
  // audit log.
  EXPECT_EQ(audit->entries().size(), 2u);
}

TEST_F(PipelineSqliteTest, WithoutAPinnedSessionTheCallerIsAnsweredAtTheDeadline) {
  QueryLimits limits;
  limits.timeout = 300ms;
  const QueryEngine e = engine(limits);
  const auto started = std::chrono::steady_clock::now();
  const auto timed_out = run_sync(e.execute(std::string(kEndless)));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_TRUE(timed_out.error().is<core::errors::QueryTimeout>());
  // The bound is far above the 300 ms limit so that a slow machine does not fail the test. It only
  // has to show that the caller was not kept waiting for a statement without end.
  EXPECT_LT(waited, 10s);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_FALSE(history->newest()[0].success);
  EXPECT_TRUE(audit->entries().empty());

  // The abandoned call still runs on the pool; stopping it frees the driver.
  driver->interrupt();
  // A wide limit for the next statement, so that it is not itself cut off while the interrupted
  // call winds down.
  limits.timeout = 30s;
  EXPECT_TRUE(run_sync(engine(limits).execute("SELECT 1")).has_value());
}

// The SQLite driver's pinned sessions run short reads on the caller's thread
// and longer ones on the pool; either way the caps, history, audit and the
// time-out hold as for every statement.
TEST_F(PipelineSqliteTest, ThePinnedSessionsOfTheSqliteDriverKeepEveryRule) {
  auto opened = driver_sqlite::SqliteDriver::open(
      {.path = (dir.path() / "real.db").string(), .read_only = false, .pool = {}, .create = true});
  ASSERT_TRUE(opened) << opened.error().message();
  const std::shared_ptr<const core::DatabaseDriver> real(std::move(*opened));
  ASSERT_TRUE(real->seed_from_sql(
      "CREATE TABLE n (x INTEGER);"
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1001) INSERT INTO n SELECT x FROM c;"));
  auto pinned = real->open_session();
  ASSERT_TRUE(pinned) << pinned.error().message();
  const std::shared_ptr<const core::DbSession> session(std::move(*pinned));
  QueryLimits limits;
  limits.timeout = 500ms;
  const QueryEngine e = engine(limits, "session-1", real);

  // The cases lie around the cap of 1000: far below it, one row above it, below it by a WHERE (996
  // to 1001 are 6 rows), and above it by the text's own LIMIT. Only the second is truncated and
  // reports a cap.
  const struct {
    const char* sql;
    std::size_t rows;
    bool truncated;
    std::optional<std::uint32_t> row_cap;
  } reads[] = {
      {"SELECT 1", 1, false, std::nullopt},
      {"SELECT x FROM n ORDER BY x", 1000, true, 1000},
      {"SELECT x FROM n WHERE x > 995", 6, false, std::nullopt},
      {"SELECT x FROM n LIMIT 1001", 1001, false, std::nullopt},
  };
  for (const auto& read : reads) {
    const auto result = run_sync(e.run_pipeline(session, read.sql));
    ASSERT_TRUE(result.has_value()) << read.sql << ": " << result.error();
    const auto& rows = std::get<core::QueryResult>(result->value);
    EXPECT_EQ(rows.rows.size(), read.rows) << read.sql;
    EXPECT_EQ(rows.truncated, read.truncated) << read.sql;
    EXPECT_EQ(rows.row_cap, read.row_cap) << read.sql;
    EXPECT_EQ(history_texts().front(), read.sql);
    EXPECT_EQ(audit->entries().back().details, read.sql);
  }

  const auto timed_out = run_sync(e.run_pipeline(session, std::string(kEndless)));
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_TRUE(timed_out.error().is<core::errors::QueryTimeout>());
  // Goes through the session that has just timed out, to show that the session still takes writes
  // as well as reads.
  const auto written =
      run_sync(e.run_confirmed_pipeline(session, "INSERT INTO n VALUES (0)", ConfirmationSource::ai_chat()));
  ASSERT_TRUE(written.has_value()) << written.error();
  const auto counted = run_sync(e.run_pipeline(session, "SELECT count(*) FROM n"));
  ASSERT_TRUE(counted.has_value()) << counted.error();
  // The 1001 seeded rows and the one just inserted.
  EXPECT_EQ(std::get<core::QueryResult>(counted->value).rows.at(0).at(0), core::CellValue::integer(1002));
  // The reads of the table above, the INSERT and the count; the time-out adds no entry.
  EXPECT_EQ(audit->entries().size(), std::size(reads) + 2);
}

}  // namespace
}  // namespace zevrindb::ops::query
