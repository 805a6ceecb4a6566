// The pipeline over drivers that need no server: a driver that only reports
// its paradigm and a parsed document command (classification, no wire), and
// a scripted pinned session whose statement ignores its cancel, which no
// real server does on demand. Everything else runs against SQLite files and
// PostgreSQL in the integration tests.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/pipeline_test_support.hpp"
#include "zevrindb/core/query_redaction.hpp"
#include "zevrindb/ops/query/query_engine.hpp"

namespace zevrindb::ops::query {
namespace {

using namespace std::chrono_literals;
using core::DbResult;
using core::DocumentCommand;
using core::ExecutionResult;
using testing::RecordingAuditLog;
using testing::run_sync;
using Labels = std::vector<std::string>;

// Reports a paradigm and a parsed command; every statement gives two documents.
class ParadigmDriver final : public core::DatabaseDriver {
 public:
  // The paradigm is a plain number so that a test can also pass one that the engine does not know,
  // such as 9.
  ParadigmDriver(std::uint8_t paradigm, std::optional<DocumentCommand> command = std::nullopt)
      : paradigm_(paradigm), command_(std::move(command)) {}

  core::DbParadigm db_paradigm() const override { return static_cast<core::DbParadigm>(paradigm_); }
  // Ignores the text and returns the fixed command, which lets a test make the parsed command and
  // the text disagree.
  std::optional<DocumentCommand> document_command(std::string_view) const override { return command_; }
  DbResult<ExecutionResult> execute_with_max_rows(std::string_view, std::uint32_t) const override {
    // The two empty documents are what the history's row count of 2 is checked against.
    return ExecutionResult{core::DocumentResult{{core::json::JsonValue(), core::json::JsonValue()}, false, 4}};
  }

  core::DatabaseType database_type() const override { return core::DatabaseType::MongoDb; }
  DbResult<void> test_connection() const override { return {}; }
  DbResult<void> disconnect() const override { return {}; }
  DbResult<std::vector<std::string>> list_schemas() const override { return refuse(); }
  DbResult<std::vector<core::Table>> list_tables(std::string_view) const override { return refuse(); }
  DbResult<std::vector<core::Column>> get_columns(std::string_view, std::string_view) const override {
    return refuse();
  }
  DbResult<std::vector<core::Constraint>> get_constraints(std::string_view, std::string_view) const override {
    return refuse();
  }
  DbResult<std::vector<core::ForeignKey>> get_foreign_keys(std::string_view, std::string_view) const override {
    return refuse();
  }
  DbResult<std::vector<core::Index>> get_indexes(std::string_view, std::string_view) const override { return refuse(); }
  DbResult<core::QueryResult> get_rows(std::string_view, std::string_view,
                                       const core::RowQueryOptions&) const override {
    return refuse();
  }
  DbResult<std::uint64_t> count_rows(std::string_view, std::string_view, std::span<const core::Filter>) const override {
    return refuse();
  }
  DbResult<void> insert_row(std::string_view, std::string_view, const core::json::JsonObject&) const override {
    return refuse();
  }
  DbResult<void> update_row(std::string_view, std::string_view, const core::PrimaryKey&,
                            const core::json::JsonObject&) const override {
    return refuse();
  }
  DbResult<void> delete_row(std::string_view, std::string_view, const core::PrimaryKey&) const override {
    return refuse();
  }
  DbResult<void> create_table(std::string_view, std::string_view,
                              std::span<const core::ColumnDefinition>) const override {
    return refuse();
  }
  core::DatabaseMetadata database_metadata() const override { return {}; }
  std::string quote_identifier(std::string_view name) const override { return std::string(name); }
  std::string_view default_schema() const override { return "db"; }

 private:
  // std::unexpected converts to a DbResult of whatever value type, so one helper serves methods
  // with different results.
  static std::unexpected<core::ZevrinDbError> refuse() {
    return std::unexpected(core::ZevrinDbError::not_supported("not in this test"));
  }
  std::uint8_t paradigm_;
  std::optional<DocumentCommand> command_;
};

// Keeps its own pointers to the audit log and the history it gives the engine, so that a test can
// look at what a run recorded.
struct Fixture {
  std::shared_ptr<RecordingAuditLog> audit = std::make_shared<RecordingAuditLog>();
  std::shared_ptr<QueryHistory> history = std::make_shared<QueryHistory>(QueryHistory::kSessionCapacity);

  QueryEngine engine(std::shared_ptr<const core::DatabaseDriver> driver, QueryLimits limits = {}) {
    return QueryEngine::with_history(std::move(driver), limits, audit, "session-1", history);
  }
};

DocumentCommand shell(std::string name, std::vector<std::string> chain = {}) {
  return {.name = std::move(name), .chain = std::move(chain), .keys = {}};
}

TEST(QueryEngineParadigmTest, EachParadigmHasItsClassifier) {
  struct Case {
    const char* what;
    std::uint8_t paradigm;
    std::optional<DocumentCommand> command;
    std::string text;
    Labels dangers;
    bool read_only;
  };
  // Paradigm 1 with no command is judged by the raw text. With one, the command decides: forEach
  // after find makes it NON_READ_ONLY, limit does not, and a text that is no shell syntax still
  // counts as a read.
  const Case cases[] = {
      {"document, raw text", 1, std::nullopt, "db.orders.deleteMany({})", {"DELETE_WITHOUT_FILTER"}, false},
      {"document, raw read", 1, std::nullopt, "db.orders.find({})", {}, true},
      // The parsed command wins over what the raw rules would say.
      {"document, parsed", 1, shell("find", {"forEach"}), "db.orders.find({})", {"NON_READ_ONLY"}, false},
      {"document, parsed read", 1, shell("find", {"limit"}), "not even shell syntax", {}, true},
      {"key-value", 2, std::nullopt, "DELETE FROM Music", {"DELETE_WITHOUT_WHERE"}, false},
      {"key-value read", 2, std::nullopt, "SELECT * FROM Music", {}, true},
      // Any paradigm beyond the document one is key-value.
      {"unknown paradigm", 9, std::nullopt, "INSERT INTO Music VALUE {'a': 1}", {"NON_READ_ONLY"}, false},
      {"unknown paradigm read", 9, std::nullopt, "SELECT * FROM Music", {}, true},
  };
  Fixture f;
  for (const Case& c : cases) {
    const QueryEngine engine = f.engine(std::make_shared<ParadigmDriver>(c.paradigm, c.command));
    EXPECT_EQ(engine.classify_dangers(c.text), c.dangers) << c.what;
    EXPECT_EQ(engine.classify_read_only(c.text), c.read_only) << c.what;
    // Text outside SQL is not cut at semicolons; it stays one piece.
    EXPECT_EQ(engine.statements_for_execution("a; b"), (std::vector<std::string_view>{"a; b"})) << c.what;
    // The two agent checks give no label outside SQL, even for texts that name pg_sleep or DROP
    // TABLE.
    EXPECT_EQ(engine.classify_dangerous_for_agent("SELECT pg_sleep(10)"), std::nullopt) << c.what;
    EXPECT_EQ(engine.classify_needs_agent_approval("DROP TABLE t"), std::nullopt) << c.what;
  }
}

TEST(QueryEngineParadigmTest, ReadOnlyRailRefusesNonSqlWritesByTheirLeadingName) {
  struct Case {
    std::uint8_t paradigm;
    std::string text;
    std::optional<std::string> refusal;  // the operation, or none when it runs
  };
  // A refusal names the leading word of the text. A JSON body has none, so it is reported as
  // "write command"; describe_limits, also JSON, is a read and runs.
  const Case cases[] = {
      {1, "db.orders.deleteMany({})", "db.orders.deleteMany"},
      {1, "  { \"delete\": \"orders\", \"deletes\": [] }", "write command"},
      {1, "db.orders.find({})", std::nullopt},
      {2, "INSERT INTO Music VALUE {'Artist': 'x'}", "INSERT"},
      {2, "SELECT * FROM Music", std::nullopt},
      {2, "{\"describe_limits\": {}};", std::nullopt},
  };
  for (const Case& c : cases) {
    // Built anew for each case, because the checks below expect exactly one entry in the history
    // and the audit log, or none at all.
    Fixture f;
    QueryLimits limits;
    limits.read_only_rail = true;
    const QueryEngine engine = f.engine(std::make_shared<ParadigmDriver>(c.paradigm), limits);
    const auto result = run_sync(engine.execute(c.text));
    if (!c.refusal) {
      ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error();
      ASSERT_EQ(f.history->newest().size(), 1u);
      EXPECT_EQ(f.history->newest()[0].row_count, 2u);  // the documents returned
      ASSERT_EQ(f.audit->entries().size(), 1u);
      EXPECT_EQ(f.audit->entries()[0].action, core::AuditAction::Query);
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().message(), "Refused: " + *c.refusal + " changes data, and this connection is read-only");
    // A command refused by the rail leaves no trace in the history or the audit log.
    EXPECT_TRUE(f.history->newest().empty());
    EXPECT_TRUE(f.audit->entries().empty());
  }
}

// The same deleteMany that the rail refuses outright is held here: the error carries the labels
// and a token, and nothing is recorded because nothing has run.
TEST(QueryEngineParadigmTest, WithoutTheRailADangerousCommandWaitsForConfirmation) {
  Fixture f;
  const QueryEngine engine = f.engine(std::make_shared<ParadigmDriver>(1));
  const auto result = run_sync(engine.execute("db.orders.deleteMany({})"));
  ASSERT_FALSE(result.has_value());
  const auto* held = result.error().get_if<core::errors::ConfirmationRequired>();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->operations, Labels{"DELETE_WITHOUT_FILTER"});
  EXPECT_EQ(held->confirmation_token.size(), 32u);
  EXPECT_TRUE(f.history->newest().empty());
  EXPECT_TRUE(f.audit->entries().empty());
}

TEST(QueryEngineParadigmTest, AnOverflowingTimeoutMeansNoDeadline) {
  Fixture f;
  QueryLimits limits;
  // Added to the current time, this would overflow the clock, and a wrapped deadline would lie in
  // the past and end the query at once. The engine has to run it to its result instead.
  limits.timeout = std::chrono::nanoseconds::max();
  const QueryEngine engine = f.engine(std::make_shared<ParadigmDriver>(2), limits);
  EXPECT_TRUE(run_sync(engine.execute("SELECT * FROM Music")).has_value());
}

// White space in front is skipped, then the name runs over letters, digits, dots, $ and _ until
// another character, here the bracket. Text without such a name, such as a JSON body or an empty
// string, gets the general label. A name is cut at 64 characters, as the 70 letters show.
TEST(QueryEngineFunctionsTest, NonSqlRefusalLabel) {
  const std::pair<std::string, std::string> cases[] = {
      {"db.orders.deleteMany({})", "db.orders.deleteMany"},
      {" \t\n db.$cmd.x_1(", "db.$cmd.x_1"},
      {"{\"insert\": 1}", "write command"},
      {"", "write command"},
      {"\xE2\x80\x83 DELETE FROM t", "DELETE"},  // Unicode white space is skipped too
      {std::string(70, 'a') + "(", std::string(64, 'a')},
  };
  for (const auto& [text, label] : cases) EXPECT_EQ(non_sql_refusal_label(text), label) << text;
}

// Row i holds the value i, so the last row kept shows where a result was cut.
ExecutionResult rows(std::size_t count) {
  core::QueryResult result;
  result.columns.push_back(
      core::Column{.name = "x", .data_type = "int", .nullable = true, .default_value = {}, .is_primary_key = false});
  for (std::size_t i = 0; i < count; ++i)
    result.rows.push_back({core::CellValue::integer(static_cast<std::int64_t>(i))});
  result.total_rows = count;
  result.execution_time_ms = 3;
  return ExecutionResult{std::move(result)};
}

TEST(QueryEngineFunctionsTest, CapAtSelectLimit) {
  // One row above the limit is what reveals that there was more: rows 0 to 999 stay, the result is
  // marked truncated, and the total is cleared because it is no longer known.
  const auto capped = cap_at_select_limit(rows(1001), 1000);
  const auto& kept = std::get<core::QueryResult>(capped.value);
  EXPECT_EQ(kept.rows.size(), 1000u);
  EXPECT_EQ(kept.rows.back()[0], core::CellValue::integer(999));
  EXPECT_TRUE(kept.truncated);
  EXPECT_EQ(kept.total_rows, std::nullopt);

  // Exactly at the limit nothing is cut, so the flag stays off and the total of 1000 is kept.
  const auto exact = cap_at_select_limit(rows(1000), 1000);
  EXPECT_EQ(std::get<core::QueryResult>(exact.value).rows.size(), 1000u);
  EXPECT_FALSE(std::get<core::QueryResult>(exact.value).truncated);
  EXPECT_EQ(std::get<core::QueryResult>(exact.value).total_rows, 1000u);

  // Only row results are capped. With a limit of 10, the 5000 affected rows and the 20 documents
  // come through unchanged.
  const auto affected = cap_at_select_limit(ExecutionResult{core::StatementResult{5000, 1}}, 10);
  EXPECT_EQ(std::get<core::StatementResult>(affected.value).affected_rows, 5000u);
  const auto documents =
      cap_at_select_limit(ExecutionResult{core::DocumentResult{std::vector<core::json::JsonValue>(20), false, 1}}, 10);
  EXPECT_EQ(std::get<core::DocumentResult>(documents.value).documents.size(), 20u);
}

TEST(QueryEngineFunctionsTest, ConfirmedAuditDetails) {
  const std::string withheld(core::kWithheldQueryText);
  struct Case {
    std::string statement;
    bool ai_confirmed;
    Labels labels;
    std::string details;
  };
  // A plain statement is logged as it stands. One that touches passwords is replaced by the
  // withheld text, followed by its labels in brackets if it has any. An AI confirmation overrides
  // both and gives the same fixed sentence with or without a password in the statement.
  const Case cases[] = {
      {"DROP TABLE t", false, {"DROP"}, "DROP TABLE t"},
      {"DROP TABLE t", true, {"DROP"}, "ZevrinAI confirmed executed query"},
      {"DROP TABLE passwords; TRUNCATE audit", false, {"DROP", "TRUNCATE"}, withheld + " (DROP, TRUNCATE)"},
      {"UPDATE users SET password = 'x'", false, {}, withheld},
      {"DROP TABLE passwords", true, {"DROP"}, "ZevrinAI confirmed executed query"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(confirmed_audit_details(c.statement, c.ai_confirmed, c.labels), c.details) << c.statement;
  }
}

// A pinned session whose statement runs until the test releases it,
// whatever cancel says.
class StubbornSession final : public core::DbSession {
 public:
  explicit StubbornSession(bool has_cancel_handle) : has_cancel_handle_(has_cancel_handle) {}
  // Lets a statement that still waits finish, so that a test which fails early does not leave a
  // thread blocked.
  ~StubbornSession() override { release(); }

  void release() {
    // Called by the test and again by the destructor; the exchange lets only the first call
    // through, since setting a promise twice throws.
    if (!released_.exchange(true)) release_.set_value();
  }

  DbResult<ExecutionResult> execute_with_max_rows(std::string_view, std::uint32_t) const override {
    // Blocks until release, whatever the time limit. The success returned afterwards comes too
    // late to change the timeout already reported.
    released_future_.wait();
    return ExecutionResult{core::StatementResult{1, 1}};
  }
  std::unique_ptr<core::CancelHandle> cancel_handle() const override {
    // Null stands for a session that offers no way to cancel, which the engine must treat
    // differently from a cancel that has no effect.
    if (!has_cancel_handle_) return nullptr;
    return std::make_unique<Handle>(cancels_);
  }
  // Keeps the moment, not just the fact, so that the test can tell poisoning at once from
  // poisoning after the grace period.
  void mark_poisoned() const override { poisoned_at_ = std::chrono::steady_clock::now(); }

  int cancels() const { return *cancels_; }
  std::optional<std::chrono::steady_clock::time_point> poisoned_at() const { return poisoned_at_; }

 private:
  // Counts the calls and stops nothing. The counter is shared, so a handle stays valid even if it
  // outlives the session.
  struct Handle final : core::CancelHandle {
    explicit Handle(std::shared_ptr<std::atomic<int>> count) : count(std::move(count)) {}
    void cancel() const override { ++*count; }
    std::shared_ptr<std::atomic<int>> count;
  };

  bool has_cancel_handle_;
  std::shared_ptr<std::atomic<int>> cancels_ = std::make_shared<std::atomic<int>>(0);
  mutable std::optional<std::chrono::steady_clock::time_point> poisoned_at_;
  std::atomic<bool> released_ = false;
  std::promise<void> release_;
  // Built from release_ and so declared after it; the other order would use the promise before it
  // exists.
  std::shared_future<void> released_future_ = release_.get_future().share();
};

TEST(QueryEngineTimeoutTest, AStatementThatCannotBeStoppedPoisonsItsSession) {
  struct Case {
    const char* what;
    bool has_cancel_handle;
    std::chrono::nanoseconds timeout;
    std::chrono::nanoseconds grace;
    const char* message;
    int cancels;
    bool poisoned_after_grace;  // else at once
  };
  // The first case cancels after 100 ms, waits 400 ms in vain and poisons no sooner than 500 ms
  // after the start; its message says 0s because the timeout is cut to whole seconds. The second
  // has nothing to cancel with, so it poisons right after its 1 s, and the grace of 60 s is long
  // enough to show that it was not waited for.
  const Case cases[] = {
      {"cancel ignored", true, 100ms, 400ms, "Query exceeded 0s timeout", 1, true},
      {"no cancel handle", false, 1s, 60s, "Query exceeded 1s timeout", 0, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    QueryLimits limits;
    limits.timeout = c.timeout;
    limits.cancel_grace = c.grace;
    const QueryEngine engine = f.engine(std::make_shared<ParadigmDriver>(2), limits);
    const auto session = std::make_shared<StubbornSession>(c.has_cancel_handle);

    // Taken before the run starts, so the time measured up to the poisoning cannot come out
    // shorter than the real wait.
    const auto started = std::chrono::steady_clock::now();
    // The statement runs on the given session, not on the driver, which only supplies the
    // paradigm. The call has to return while the statement is still blocked, since release comes
    // after the checks.
    const auto result = run_sync(engine.run_pipeline(session, "SELECT * FROM Music"));
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_TRUE(result.error().is<core::errors::QueryTimeout>()) << c.what;
    EXPECT_EQ(result.error().message(), c.message) << c.what;
    // The cancel is sent once and is not repeated during the grace period; without a handle the
    // count stays 0.
    EXPECT_EQ(session->cancels(), c.cancels) << c.what;
    ASSERT_TRUE(session->poisoned_at().has_value()) << c.what;
    if (c.poisoned_after_grace) {
      EXPECT_GE(*session->poisoned_at() - started, c.timeout + c.grace) << c.what;
    } else {
      // Measured from the start, so this bound includes the 1 s timeout and still leaves 59 s for
      // a slow machine.
      EXPECT_LT(*session->poisoned_at() - started, c.grace) << c.what;
    }
    // A statement that ran out of time is history, as a failure.
    ASSERT_EQ(f.history->newest().size(), 1u) << c.what;
    EXPECT_FALSE(f.history->newest()[0].success) << c.what;
    EXPECT_TRUE(f.audit->entries().empty()) << c.what;
    // Ends the blocked statement before the next case builds its own engine and session.
    session->release();
  }
}

}  // namespace
}  // namespace zevrindb::ops::query
