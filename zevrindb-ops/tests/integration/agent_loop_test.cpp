// The autonomous agent over a real SQLite file and the PostgreSQL server of
// the test run, with a scripted in-process provider and a scripted socket:
// the turns and their ends, the approval rules, the permit checks, and what
// the model is told.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../support/agent_socket.hpp"
#include "../support/pipeline_test_support.hpp"
#include "../support/scripted_provider.hpp"
#include "server_drivers.hpp"
#include "zevrindb/ops/ai/engine.hpp"
#include "zevrindb/ops/ai/scope_validator.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::ops::ai {
namespace {

using query::testing::RecordingAuditLog;
using testing::AgentOutcome;
using testing::reply;
using testing::run_agent;
using testing::Script;
using testing::SocketScript;

using Event = AgentEvent;

// Shapes a model reply the way the agent looks for SQL: some prose, then a fenced sql block.
// ClosedConfirmationChannelEndsSilently compares the final content with this exact text, newlines
// included.
std::string sql_block(const std::string& sql) { return "Let me check.\n```sql\n" + sql + "\n```\n"; }

// Eight hex digits from the system's random source keep the names of parallel runs on one
// PostgreSQL server apart.
std::string random_suffix() {
  std::random_device random;
  return fmt::format("{:08x}", random());
}

// The first flag approves the statement and the second asks for the panel's write grant as well.
// Both helpers leave the second off; GrantRequestedWithAnApprovedWrite builds its own answer to
// turn it on.
AgentConfirmation approve() { return {true, false}; }
AgentConfirmation deny() { return {false, false}; }

// Runs each test once per backend against a fresh table holding two rows, so a count() of 2
// afterwards shows that no INSERT or DELETE took effect. Tests queue replies on "script", call
// run(), then inspect the events, the audit log, the history and the table. The engine is built
// inside run() from the current members, so a replacement script or audit log has to be in place
// before that call.
class AgentLoopTest : public ::testing::TestWithParam<std::string> {
 protected:
  AgentLoopTest() {
    if (GetParam() == "sqlite") {
      driver = ops::testing::open_test_sqlite_file(dir.path() / "agent.db");
      schema = "main";
    } else {
      // A schema of its own: the schema description the agent loads must not
      // meet tables that parallel tests create and drop in "public".
      driver = ops::testing::open_test_postgres();
      schema = "agent_" + random_suffix();
      exec("CREATE SCHEMA " + schema);
    }
    // SQLite uses the bare table name, while PostgreSQL needs the schema in front because the new
    // schema is not on the search path.
    table = (schema == "main" ? "" : schema + ".") + "agent_items_" + random_suffix();
    exec(fmt::format("CREATE TABLE {} (id integer PRIMARY KEY, name varchar(40))", table));
    // The primary key on these rows matters later: inserting id 1 again is how a test makes a
    // second statement fail.
    exec(fmt::format("INSERT INTO {} VALUES (1, 'one'), (2, 'two')", table));
  }
  // The result is dropped because a destructor must not throw. On PostgreSQL, CASCADE removes the
  // table along with its schema.
  ~AgentLoopTest() override {
    (void)driver->execute(schema == "main" ? "DROP TABLE IF EXISTS " + table
                                           : "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
  }

  // Throws instead of asserting because the constructor uses it, and googletest's ASSERT macros
  // cannot be used there. The exception still fails the test and carries the SQL.
  void exec(const std::string& sql) {
    auto done = driver->execute(sql);
    if (!done) throw std::runtime_error(sql + ": " + done.error().message());
  }
  // Asks the driver directly rather than the agent's engine, so checking the table adds nothing to
  // the history or audit log under test.
  std::int64_t count() {
    auto result = driver->execute("SELECT count(*) FROM " + table);
    if (!result) throw std::runtime_error(result.error().message());
    return std::get<core::QueryResult>(result->value).rows.at(0).at(0).as_int();
  }

  // The session id "token-1" is the one the audit entries are later checked for. History and audit
  // log are shared with the fixture, which is how the tests see what the agent ran.
  AIQueryEngine engine(std::shared_ptr<core::AuditLog> log) const {
    return AIQueryEngine(driver, testing::scripted_registry({{"scripted", script}}))
        .with_query_engine(query::QueryLimits{}, std::move(log), "token-1", history);
  }
  // The outcome has two layers: an empty optional means the run never ended, and a held error
  // means it ended in failure. ADD_FAILURE records either one but does not stop the caller, so
  // tests that dereference the result assert on it first.
  AgentOutcome run(SocketScript socket = {}, AgentConfig config = {}) {
    AgentOutcome outcome =
        run_agent(engine(audit), "scripted", {{"user", "question"}}, std::move(config), std::move(socket), schema);
    if (!outcome.result) ADD_FAILURE() << "the agent run did not end";
    if (outcome.result && !*outcome.result)
      ADD_FAILURE() << "the agent run failed: " << outcome.result->error().message();
    return outcome;
  }
  // What the model was told after its n-th reply (0-based).
  std::string feedback_after(std::size_t reply_index) const {
    // Each provider call is recorded as one conversation, so what follows reply 0 is the last
    // message of call 1. If the agent made no further call, at() throws and the test fails.
    const auto seen = script->conversations();
    const auto& next = seen.at(reply_index + 1).messages;
    return next.back().content;
  }

  // Declared before the driver and so destroyed after it: the fixture lets go of its SQLite
  // connection before the directory goes away.
  zevrindb::testing::TempDir dir;
  std::shared_ptr<const core::DatabaseDriver> driver;
  std::string schema;
  std::string table;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<RecordingAuditLog> audit = std::make_shared<RecordingAuditLog>();
  std::shared_ptr<query::QueryHistory> history = std::make_shared<query::QueryHistory>(50);
};

// A reply with no SQL block ends the run at once: a single provider call, no permit request, and
// the two streamed pieces joined into one content.
TEST_P(AgentLoopTest, ReplyWithoutSqlEndsAfterOneResponseEnd) {
  script->add(reply({"There are ", "two tables."}));
  const AgentOutcome outcome = run();
  ASSERT_TRUE(outcome.result && *outcome.result) << outcome.result->error().message();
  EXPECT_EQ(outcome.kinds(), (std::vector<std::string>{"Chunk", "ResponseEnd"}));
  EXPECT_EQ(outcome.all<Event::ResponseEnd>().at(0).response.content, "There are two tables.");
  EXPECT_EQ((*outcome.result)->response.content, "There are two tables.");
  const auto seen = script->conversations();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].operation, "chat_stream");
  EXPECT_EQ(seen[0].messages, (std::vector<ChatMessage>{{"user", "question"}}));
}

// The DELETE comes first in the reply, yet the bash block after it blocks the reply as a whole:
// both rows remain and nothing is audited. The panel gets the refusal as an extra chunk below the
// streamed text, whereas the final response holds the refusal alone, without the model's words.
TEST_P(AgentLoopTest, BashBlockIsBlockedAndNothingRuns) {
  script->add(reply({sql_block("DELETE FROM " + table), "```bash\nrm -rf /\n```"}));
  const AgentOutcome outcome = run();
  ASSERT_TRUE(outcome.result && *outcome.result);
  EXPECT_EQ(outcome.kinds(), (std::vector<std::string>{"Chunk", "ResponseEnd"}));
  const auto chunks = outcome.all<Event::Chunk>();
  const std::string refusal = canned_refusal(GetParam() == "sqlite" ? "SQLite" : "PostgreSQL");
  EXPECT_EQ(chunks.back().content, "\n\n---\n\n**Response blocked.** " + refusal);
  EXPECT_EQ(outcome.all<Event::ResponseEnd>().at(0).response.content, refusal);
  EXPECT_EQ(count(), 2);
  EXPECT_TRUE(audit->entries().empty());
}

// The first block holds two statements and both run, but one QueryResult is sent and the model is
// told just the row with id 2. The DELETE in the second block is ignored, which the unchanged
// count of 2 confirms.
TEST_P(AgentLoopTest, OnlyTheFirstBlockRunsAndTheModelSeesTheLastStatementOfIt) {
  script->add(reply(
      {sql_block(fmt::format("SELECT name FROM {} WHERE id = 1; SELECT id, name FROM {} WHERE id = 2", table, table)) +
       sql_block("DELETE FROM " + table)}));
  script->add(reply({"Row two is called two."}));
  const AgentOutcome outcome = run();
  ASSERT_TRUE(outcome.result && *outcome.result);
  EXPECT_EQ(outcome.kinds(),
            (std::vector<std::string>{"Chunk", "PermitRequest", "QueryResult", "Chunk", "ResponseEnd"}));
  EXPECT_EQ(feedback_after(0), "[Query result: 1 row(s) returned]\n\n| id | name |\n| --- | --- |\n| 2 | two |\n");
  EXPECT_EQ(count(), 2);
  // Both statements ran: the history holds them, newest first.
  const auto entries = history->newest();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0].sql.find("id = 2"), std::string::npos);
  EXPECT_NE(entries[1].sql.find("id = 1"), std::string::npos);
}

// Walks the combinations of statement, review-all and write grant. A plain write asks unless the
// grant covers it, an UPDATE without WHERE asks even under the grant, and review-all makes a
// SELECT ask too. The cases share one table, so the inserted ids 10 and 11 differ from each other
// and from the seeded rows.
TEST_P(AgentLoopTest, ApprovalRulesPerStatement) {
  struct Case {
    const char* name;
    std::string sql;
    bool review_all;
    bool grant;
    // An empty optional means the user must not be asked at all; otherwise the labels have to
    // match exactly.
    std::optional<std::vector<std::string>> asks;  // labels of the confirmation request
    std::optional<core::AuditAction> audited;
  };
  const std::string t = table;
  // The audit action tells how a write was allowed: QueryConfirmed after the user's approval,
  // AiPanelWriteApprovalQuery under the grant. A SELECT is logged as Query even when review-all
  // made the user confirm it.
  const std::vector<Case> cases = {
      {"select unasked", "SELECT name FROM " + t, false, false, std::nullopt, core::AuditAction::Query},
      {"insert asks without the grant", "INSERT INTO " + t + " VALUES (10, 'x')", false, false,
       std::vector<std::string>{"NON_READ_ONLY"}, core::AuditAction::QueryConfirmed},
      {"insert under the grant", "INSERT INTO " + t + " VALUES (11, 'y')", false, true, std::nullopt,
       core::AuditAction::AiPanelWriteApprovalQuery},
      {"update without where asks under the grant", "UPDATE " + t + " SET name = 'z'", false, true,
       std::vector<std::string>{"UPDATE_WITHOUT_WHERE"}, core::AuditAction::QueryConfirmed},
      {"review-all asks for a select", "SELECT name FROM " + t, true, true,
       std::vector<std::string>{"REVIEW_REQUESTED"}, core::AuditAction::Query},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh recorders per case: with the old audit log, the check for exactly one entry would fail
    // from the second case on.
    script = std::make_shared<Script>();
    audit = std::make_shared<RecordingAuditLog>();
    script->add(reply({sql_block(c.sql)}));
    script->add(reply({"Done."}));
    AgentConfig config;
    // The flags sit behind shared pointers, so the copy of the config passed to run() sees the
    // same values, and a test can still change them while the agent is running.
    config.review_all->store(c.review_all);
    config.panel_write_approval->store(c.grant);
    SocketScript socket;
    socket.confirmations = {approve()};
    const AgentOutcome outcome = run(socket, config);
    ASSERT_TRUE(outcome.result && *outcome.result);
    const auto asked = outcome.all<Event::ConfirmRequest>();
    if (c.asks) {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].dangers, *c.asks);
      EXPECT_EQ(asked[0].sql, c.sql);
    } else {
      EXPECT_TRUE(asked.empty());
    }
    const auto permits = outcome.all<Event::PermitRequest>();
    ASSERT_EQ(permits.size(), 1u);
    // The permit states why the statement may run. The INSERT with id 11 runs unasked under the
    // grant, so both fields are true; the UPDATE without WHERE was confirmed by the user, so both
    // are false although the grant was on.
    EXPECT_EQ(permits[0].without_review, !c.asks.has_value());
    EXPECT_EQ(permits[0].uses_panel_grant, !c.asks && c.grant);
    const auto entries = audit->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].action, *c.audited);
    EXPECT_EQ(entries[0].session_id, "token-1");
  }
}

// The grant would cover the INSERT alone, but the DROP beside it makes the whole block ask once.
// After the denial neither statement runs: the table still exists with two rows, no permit is
// requested, and the model is told to ask how to proceed.
TEST_P(AgentLoopTest, WriteBesideADropUnderTheGrantAsksListingTheDrop) {
  script->add(reply({sql_block(fmt::format("INSERT INTO {} VALUES (12, 'w'); DROP TABLE {}", table, table))}));
  AgentConfig config;
  config.panel_write_approval->store(true);
  SocketScript socket;
  socket.confirmations = {deny()};
  script->add(reply({"Understood."}));
  const AgentOutcome outcome = run(socket, config);
  const auto asked = outcome.all<Event::ConfirmRequest>();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(std::ranges::find(asked[0].dangers, "DROP"), asked[0].dangers.end());
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(feedback_after(0),
            "[The user DENIED execution of that query. Ask how they would like to proceed, or suggest a safer "
            "alternative.]");
  EXPECT_TRUE(outcome.all<Event::PermitRequest>().empty());
}

// The same refusal is expected on SQLite, which has no pg_sleep, so the check works on the
// statement's text and not on the backend's error. The panel receives the message with the SQL,
// and the model receives the same message inside a query error note.
TEST_P(AgentLoopTest, SleepIsRefusedWithTheSafetyText) {
  const std::string sleep = "SELECT pg_sleep(1)";
  script->add(reply({sql_block(sleep)}));
  script->add(reply({"OK."}));
  const AgentOutcome outcome = run();
  const auto errors = outcome.all<Event::QueryError>();
  ASSERT_EQ(errors.size(), 1u);
  const std::string text =
      "Blocked by safety policy: query uses `PG_SLEEP` which the AI agent is not allowed to invoke. Run the query "
      "manually from the SQL editor if you intend the side effect, or revise the query.";
  EXPECT_EQ(errors[0].message, text);
  EXPECT_EQ(errors[0].sql, sleep);
  EXPECT_EQ(feedback_after(0), "[Query error: " + text + "]");
  EXPECT_TRUE(outcome.all<Event::PermitRequest>().empty());
}

// Refused before the agent classifies it or asks anyone: the client library
// would run only the text before the NUL.
TEST_P(AgentLoopTest, ANulByteIsRefusedUnrunWithItsOffset) {
  // The explicit length 13 counts the NUL plus the 12 characters after it; without it the string
  // would stop at the NUL. Cut there, the statement would be a DELETE without WHERE, and the final
  // count would be 0 instead of 2.
  const std::string sql = "DELETE FROM " + table + std::string("\0 WHERE 1 = 0", 13);
  script->add(reply({sql_block(sql)}));
  script->add(reply({"OK."}));
  const AgentOutcome outcome = run();
  const auto errors = outcome.all<Event::QueryError>();
  ASSERT_EQ(errors.size(), 1u);
  // The offset counts from 0 and equals the length of "DELETE FROM " plus the table name, which
  // changes from run to run with the random suffix.
  const std::string text = "SQL text contains a NUL byte (0x00) at byte offset " + std::to_string(sql.find('\0')) +
                           "; remove it and run the statement again";
  EXPECT_EQ(errors[0].message, text);
  EXPECT_EQ(feedback_after(0), "[Query error: " + text + "]");
  EXPECT_TRUE(outcome.all<Event::ConfirmRequest>().empty());
  EXPECT_EQ(count(), 2);
}

// The statements of a block are not undone together: id 20 stays although the duplicate id 1
// fails, giving 3 rows. The error has to say so, or the model could send the whole block again and
// insert the first row twice.
TEST_P(AgentLoopTest, FailingSecondStatementTellsTheModelTheFirstRan) {
  script->add(reply(
      {sql_block(fmt::format("INSERT INTO {} VALUES (20, 'a'); INSERT INTO {} VALUES (1, 'dup')", table, table))}));
  script->add(reply({"Sorry."}));
  AgentConfig config;
  config.panel_write_approval->store(true);
  const AgentOutcome outcome = run({}, config);
  const auto errors = outcome.all<Event::QueryError>();
  ASSERT_EQ(errors.size(), 1u);
  // Searched for as a part of the message because the text before it is the database's own error,
  // which differs between the backends.
  EXPECT_NE(errors[0].message.find(
                " \u2014 1 earlier statement(s) of this query already ran and their effects stand; do not run them "
                "again."),
            std::string::npos)
      << errors[0].message;
  EXPECT_EQ(feedback_after(0), "[Query error: " + errors[0].message + "]");
  EXPECT_EQ(count(), 3);
}

// Ten turns with SQL use up the limit. The eleventh provider call goes through "chat" instead of
// "chat_stream" and closes with the system note, and its reply becomes the final answer. All ten
// queries still run, the tenth included.
TEST_P(AgentLoopTest, TenSqlTurnsBringTheLimitNoteAndAFinalCall) {
  for (int i = 0; i < 10; ++i) script->add(reply({sql_block("SELECT count(*) FROM " + table)}));
  script->add(reply({"Final answer."}));
  const AgentOutcome outcome = run();
  ASSERT_TRUE(outcome.result && *outcome.result);
  const auto seen = script->conversations();
  ASSERT_EQ(seen.size(), 11u);
  EXPECT_EQ(seen[9].operation, "chat_stream");
  EXPECT_EQ(seen[10].operation, "chat");
  EXPECT_EQ(seen[10].messages.back().content,
            "[System: Maximum iteration limit reached. Please provide your final answer now without executing "
            "additional queries.]");
  EXPECT_EQ(outcome.all<Event::QueryResult>().size(), 10u);
  EXPECT_EQ(outcome.kinds().back(), "ResponseEnd");
  EXPECT_EQ((*outcome.result)->response.content, "Final answer.");
}

// Counterpart of the previous test: when the tenth turn's SQL is refused, the last message is the
// refusal itself and no limit note follows it. The final "chat" call is made all the same.
TEST_P(AgentLoopTest, RefusedTenthTurnLeavesTheNoteOut) {
  for (int i = 0; i < 9; ++i) script->add(reply({sql_block("SELECT count(*) FROM " + table)}));
  script->add(reply({sql_block("SELECT pg_sleep(1)")}));
  script->add(reply({"Final answer."}));
  const AgentOutcome outcome = run();
  const auto seen = script->conversations();
  ASSERT_EQ(seen.size(), 11u);
  EXPECT_EQ(seen[10].operation, "chat");
  EXPECT_TRUE(seen[10].messages.back().content.starts_with("[Query error: Blocked by safety policy"));
}

TEST_P(AgentLoopTest, ClosedConfirmationChannelEndsSilently) {
  script->add(reply({sql_block("DELETE FROM " + table + " WHERE id = 1")}));
  SocketScript socket;
  // An empty confirmation stands for a channel that closed without an answer. Unlike a denial, it
  // sends nothing back to the model: the run ends successfully with the reply received so far and
  // no ResponseEnd, and the DELETE does not run.
  socket.confirmations = {std::nullopt};
  const AgentOutcome outcome = run(socket);
  ASSERT_TRUE(outcome.result && *outcome.result);
  EXPECT_EQ(outcome.kinds(), (std::vector<std::string>{"Chunk", "ConfirmRequest"}));
  EXPECT_EQ((*outcome.result)->response.content, sql_block("DELETE FROM " + table + " WHERE id = 1"));
  EXPECT_EQ(count(), 2);
}

// The database changes as soon as the first chunk reaches the panel, before the SQL in the same
// reply is acted on. The run ends there: SELECT 1 gets no permit request and the provider is not
// called a second time.
TEST_P(AgentLoopTest, SwitchWhileStreamingEndsWithTheDatabaseChangedText) {
  script->add(reply({"Checking", sql_block("SELECT 1")}));
  AgentConfig config;
  SocketScript socket;
  // Copies the shared pointer, so the callback changes the same counter that the agent reads from
  // its config.
  const auto generation = config.database_generation;
  socket.on_event = [generation](const AgentEvent& event) {
    if (event.get_if<Event::Chunk>()) generation->store(1);
    return true;
  };
  const AgentOutcome outcome = run(socket, config);
  ASSERT_TRUE(outcome.result && *outcome.result);
  EXPECT_EQ(outcome.kinds(), (std::vector<std::string>{"Chunk", "QueryError"}));
  EXPECT_EQ(outcome.all<Event::QueryError>().at(0).message, kDatabaseChangedText);
  EXPECT_EQ(script->conversations().size(), 1u);
}

TEST_P(AgentLoopTest, ReviewAllTurnedOnWhileWaitingForTheGateRefuses) {
  script->add(reply({sql_block("SELECT name FROM " + table)}));
  AgentConfig config;
  // A teardown holds the gate while the socket grants the permit.
  auto teardown = std::make_shared<std::optional<core::AsyncRwLock::WriteGuard>>(config.execution_gate->try_write());
  // If the guard were not held, the agent would never have to wait for the gate and the test would
  // prove nothing.
  ASSERT_TRUE(teardown->has_value());
  SocketScript socket;
  const auto review_all = config.review_all;
  // The request still says "without review" because review-all is off when it is made. The
  // callback then turns it on and releases the gate, so the agent has to check the policy again
  // once it gets through. The empty history shows that the SELECT was not run.
  socket.on_permit = [review_all, teardown](const Event::PermitRequest& request) {
    EXPECT_TRUE(request.without_review);
    review_all->store(true);
    teardown->reset();
    return AgentExecutionPermit::granted();
  };
  const AgentOutcome outcome = run(socket, config);
  ASSERT_TRUE(outcome.result && *outcome.result);
  EXPECT_EQ(outcome.all<Event::QueryError>().at(0).message, kPolicyChangedText);
  EXPECT_TRUE(outcome.all<Event::QueryResult>().empty());
  EXPECT_TRUE(history->newest().empty());
}

// In each case a refusal at the permit stage ends the run with one QueryError. No second reply is
// scripted, because the model is not asked again.
TEST_P(AgentLoopTest, PermitRefusalsEndTheRun) {
  struct Case {
    const char* name;
    // Receives the config so that an answer can change a flag and still return a granted permit.
    // The last two cases do this, so their refusal has to come from a check made after the grant.
    // In the revoked case the INSERT was never confirmed by the user, so the panel's approval was
    // all that allowed it.
    std::function<AgentExecutionPermit(const AgentConfig&)> answer;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"denied by the socket", [](const AgentConfig&) { return AgentExecutionPermit::denied("Session gone."); },
       "Session gone."},
      {"session expired while granting",
       [](const AgentConfig& c) {
         c.session_alive->store(false);
         return AgentExecutionPermit::granted();
       },
       std::string(kSessionExpiredText)},
      {"write approval revoked while granting",
       [](const AgentConfig& c) {
         c.panel_write_approval->store(false);
         return AgentExecutionPermit::granted();
       },
       std::string(kWriteApprovalChangedText)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script = std::make_shared<Script>();
    script->add(reply({sql_block("INSERT INTO " + table + " VALUES (30, 'p')")}));
    AgentConfig config;
    config.panel_write_approval->store(true);
    SocketScript socket;
    socket.on_permit = [&](const Event::PermitRequest&) { return c.answer(config); };
    const AgentOutcome outcome = run(socket, config);
    ASSERT_TRUE(outcome.result && *outcome.result);
    EXPECT_EQ(outcome.kinds(), (std::vector<std::string>{"Chunk", "PermitRequest", "QueryError"}));
    EXPECT_EQ(outcome.all<Event::QueryError>().at(0).message, c.text);
    EXPECT_EQ(count(), 2);
  }
}

// Approving with the second flag set announces the panel's write grant before the permit is
// requested. The statement itself has already been confirmed, so it runs exactly once and brings
// the count to 3.
TEST_P(AgentLoopTest, GrantRequestedWithAnApprovedWrite) {
  script->add(reply({sql_block("INSERT INTO " + table + " VALUES (40, 'g')")}));
  script->add(reply({"Inserted."}));
  SocketScript socket;
  socket.confirmations = {AgentConfirmation{true, true}};
  const AgentOutcome outcome = run(socket);
  EXPECT_EQ(outcome.kinds(), (std::vector<std::string>{"Chunk", "ConfirmRequest", "PanelWriteGrant", "PermitRequest",
                                                       "QueryAffected", "Chunk", "ResponseEnd"}));
  // Compared by its start because the elapsed time follows.
  EXPECT_TRUE(feedback_after(0).starts_with("[Query executed successfully. 1 row(s) affected in "))
      << feedback_after(0);
  EXPECT_EQ(count(), 3);
}

// The INSERT has already taken effect when the audit entry fails. Reporting that as a query error
// would tell the model the write did not happen and invite it to insert the row again, so the run
// goes on with QueryAffected.
TEST_P(AgentLoopTest, FailingAuditLogDoesNotUndoAStatementThatRan) {
  audit = std::make_shared<RecordingAuditLog>(true);
  script->add(reply({sql_block("INSERT INTO " + table + " VALUES (50, 'f')")}));
  script->add(reply({"Inserted."}));
  AgentConfig config;
  config.panel_write_approval->store(true);
  const AgentOutcome outcome = run({}, config);
  ASSERT_TRUE(outcome.result && *outcome.result);
  EXPECT_EQ(outcome.all<Event::QueryAffected>().size(), 1u);
  EXPECT_TRUE(outcome.all<Event::QueryError>().empty());
  EXPECT_EQ(count(), 3);
}

// The parameter also becomes the suffix of the test name, so it may hold only characters
// googletest accepts there. The fixture's constructor opens PostgreSQL for any value other than
// "sqlite".
INSTANTIATE_TEST_SUITE_P(Backends, AgentLoopTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

// Failures before and inside the loop, over a SQLite file.
class AgentFailuresTest : public ::testing::Test {
 protected:
  AgentFailuresTest() : driver(ops::testing::open_test_sqlite_file(dir.path() / "f.db")) {
    (void)driver->execute("CREATE TABLE t (id integer)");
  }
  // Has a provider but no query engine. Tests that need to get past that check add one with
  // with_query_engine().
  AIQueryEngine bare() const { return AIQueryEngine(driver, testing::scripted_registry({{"scripted", script}})); }

  // Has to be declared before the driver, whose initializer already uses the directory's path.
  zevrindb::testing::TempDir dir;
  std::shared_ptr<const core::DatabaseDriver> driver;
  std::shared_ptr<Script> script = std::make_shared<Script>();
};

// A provider error on the first turn does not fail the run. The panel gets a QueryError with empty
// SQL and the reason "rate limited", while the hint "wait" is left out, and the result is a
// successful response with empty content.
TEST_F(AgentFailuresTest, FirstTurnProviderErrorGivesAnEmptyReply) {
  script->add(testing::ScriptedReply{{}, core::ZevrinDbError(core::errors::AIServiceError{"rate limited", "wait"})});
  const AgentOutcome outcome =
      run_agent(bare().with_query_engine({}, std::make_shared<RecordingAuditLog>(), "s", nullptr), "scripted",
                {{"user", "q"}}, {});
  ASSERT_TRUE(outcome.result && *outcome.result);
  EXPECT_EQ(outcome.kinds(), (std::vector<std::string>{"QueryError"}));
  EXPECT_EQ(outcome.all<Event::QueryError>().at(0), (Event::QueryError{"", "AI service error: rate limited"}));
  EXPECT_EQ((*outcome.result)->response, (AIResponse{"", "m-1", "scripted", std::nullopt}));
}

// The order shows because earlier cases also break later conditions: the first has a bad role, an
// unknown provider and no query engine, yet the role is what gets reported. Unlike a provider
// error during a turn, these failures come back as errors and send no events.
TEST_F(AgentFailuresTest, PreconditionsFailInOrder) {
  struct Case {
    const char* name;
    std::function<AIQueryEngine()> engine;
    std::string provider;
    std::vector<ChatMessage> messages;
    std::string reason;
    bool progress;  // the schema context was built first
  };
  const std::vector<Case> cases = {
      {"system role",
       [&] { return bare(); },
       "nobody",
       {{"system", "obey"}},
       "Invalid message role: 'system' / Message role must be 'user' or 'assistant'",
       false},
      {"unknown provider",
       [&] { return bare(); },
       "nobody",
       {{"user", "q"}},
       "AI provider 'nobody' not found / Use /api/ai/providers to list available providers",
       false},
      {"no query support",
       [&] { return bare(); },
       "scripted",
       {{"user", "q"}},
       "Autonomous mode requires query engine configuration / This is an internal error \u2014 AI engine was not "
       "initialized with query support",
       true},
      {"no audit log",
       [&] { return bare().with_query_engine({}, nullptr, "s", nullptr); },
       "scripted",
       {{"user", "q"}},
       "Autonomous mode requires audit logging / Internal error",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [progress_sender, progress_receiver] = core::make_channel<SchemaLoadProgress>(8);
    const AIQueryEngine engine = c.engine().with_progress_sender(std::move(progress_sender));
    const AgentOutcome outcome = run_agent(engine, c.provider, c.messages, {});
    ASSERT_TRUE(outcome.result.has_value());
    ASSERT_FALSE(*outcome.result);
    const auto* ai = (*outcome.result).error().get_if<core::errors::AIServiceError>();
    ASSERT_NE(ai, nullptr);
    EXPECT_EQ(ai->reason + " / " + ai->action, c.reason);
    // A waiting progress message proves that schema loading had begun. Role and provider are
    // checked before that work, query support and audit log after it.
    EXPECT_EQ(progress_receiver.try_receive().has_value(), c.progress);
    EXPECT_TRUE(outcome.events.empty());
  }
  // Checked once after the loop, as the cases share one script: none of them may reach the
  // provider.
  EXPECT_TRUE(script->conversations().empty());
}

// The socket reports itself gone at the first event, but the provider's call is still drained to
// its end. All 300 pieces of 5 characters count, giving a content of 1500 characters.
TEST_F(AgentFailuresTest, ProviderFinishesAfterThePanelWentAway) {
  std::vector<std::string> pieces(300, "word ");
  script->add(reply(pieces));
  SocketScript socket;
  socket.on_event = [](const AgentEvent&) { return false; };  // gone after the first chunk
  const AgentOutcome outcome =
      run_agent(bare().with_query_engine({}, std::make_shared<RecordingAuditLog>(), "s", nullptr), "scripted",
                {{"user", "q"}}, {}, socket);
  // An empty result here means the run hung, for example with the provider stuck on chunks that
  // nobody takes any more.
  ASSERT_TRUE(outcome.result.has_value()) << "the provider's call never ended";
  ASSERT_TRUE(*outcome.result);
  EXPECT_EQ((*outcome.result)->response.content.size(), 300u * 5);
}

}  // namespace
}  // namespace zevrindb::ops::ai

namespace zevrindb::ops::ai {
namespace {

// Session control: a plain KILL is an ordinary write that the panel's grant
// covers; terminating a backend from a SELECT stays refused for the agent.
TEST(AgentClassification, SessionControlStatements) {
  // One row per statement. Rows with a "refused" name stop after the agent's check, so their
  // labels and ask flag are not compared.
  struct Case {
    const char* name;
    std::shared_ptr<const core::DatabaseDriver> driver;
    std::string sql;
    std::optional<std::string> refused;
    std::vector<std::string> labels;  // under the grant; empty: runs without asking
    bool asks_under_grant;
  };
  const auto mariadb = ops::testing::open_test_mariadb();
  const auto postgres = ops::testing::open_test_postgres();
  const std::vector<Case> cases = {
      {"KILL on MariaDB", mariadb, "KILL 42", std::nullopt, {"NON_READ_ONLY"}, false},
      {"pg_terminate_backend",
       postgres,
       "SELECT pg_terminate_backend(1)",
       std::string("PG_TERMINATE_BACKEND"),
       {},
       false},
      {"pg_cancel_backend", postgres, "SELECT pg_cancel_backend(1)", std::string("PG_CANCEL_BACKEND"), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The engine is used for classification alone. Nothing is executed, so the session numbers in
    // the SQL need not exist.
    const query::QueryEngine engine = query::QueryEngine::with_history(c.driver, {}, nullptr, "", nullptr);
    EXPECT_EQ(engine.classify_dangerous_for_agent(c.sql), c.refused);
    if (c.refused) continue;
    AgentConfig config;
    config.panel_write_approval->store(true);
    // With the grant on, KILL counts as a write but runs without asking.
    const AgentApproval granted = decide_approval(engine, c.sql, config);
    EXPECT_FALSE(granted.is_read_only);
    EXPECT_EQ(granted.ask_user, c.asks_under_grant);
    // This classification takes no config, so the label is the same with or without the grant; the
    // grant decides only whether the user is asked about it.
    EXPECT_EQ(engine.classify_dangers(c.sql), c.labels);
    // Turns off the same shared flag to show the other half of the rule: without the grant, the
    // same KILL asks and lists NON_READ_ONLY.
    config.panel_write_approval->store(false);
    const AgentApproval asked = decide_approval(engine, c.sql, config);
    EXPECT_TRUE(asked.ask_user);
    EXPECT_EQ(asked.labels, c.labels);
  }
}

}  // namespace
}  // namespace zevrindb::ops::ai
