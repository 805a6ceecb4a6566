// What the model is told about a result: the bounded table, the cell texts
// and the one-sentence forms; and the audit of the panel's write approval.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../support/pipeline_test_support.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/ops/ai/agent.hpp"
#include "zevrindb/ops/ai/engine.hpp"

namespace zevrindb::ops::ai {
namespace {

using core::CellValue;
using query::testing::RecordingAuditLog;
using zevrindb::testing::run_sync;

// Builds result columns with just the name set, leaving the other Column fields at their defaults.
// The list is taken by value so that each name can be moved out of it.
std::vector<core::Column> columns(std::vector<std::string> names) {
  std::vector<core::Column> out;
  for (auto& name : names) {
    core::Column column;
    column.name = std::move(name);
    out.push_back(std::move(column));
  }
  return out;
}

// Each row is a single integer cell counting up from 1, so the last row of the list shows its own
// count. That lets an expected ending such as "| 50 |" tell at which row a table stopped.
std::vector<core::Row> numbered_rows(std::size_t count) {
  std::vector<core::Row> rows;
  for (std::size_t i = 0; i < count; ++i) rows.push_back({CellValue::integer(static_cast<std::int64_t>(i + 1))});
  return rows;
}

TEST(AgentFeedback, ResultTables) {
  // The config stays at its defaults; the expected texts below have the table cut at 50 rows, so a
  // changed default row limit would show up here.
  const AgentConfig config;
  struct Case {
    const char* name;
    std::vector<core::Column> cols;
    std::vector<core::Row> rows;
    // When set, this number replaces the row count in the heading: 2 rows with a total of 7 read
    // "7 row(s) returned". The "showing first" part still depends on the rows at hand, so it is
    // absent there.
    std::optional<std::uint64_t> total;
    // Switches the heading to the "truncated at" form, which names the rows fetched. With 1000
    // rows the closing note counts what was fetched but left out, 1000 - 50 = 950, and not the
    // unknown rest of the query.
    bool truncated;
    std::string starts;  // the text up to the first row
    std::string ends;    // the text's end
  };
  const std::string one_column = "| n |\n| --- |\n";
  const std::vector<Case> cases = {
      {"no rows",
       columns({"a", "b"}),
       {},
       std::nullopt,
       false,
       "[Query result: 0 row(s) returned]\n\n| a | b |\n| --- | --- |\n",
       "| --- | --- |\n"},
      {"fifty rows", columns({"n"}), numbered_rows(50), std::nullopt, false,
       "[Query result: 50 row(s) returned]\n\n" + one_column, "| 49 |\n| 50 |\n"},
      {"fifty-one rows", columns({"n"}), numbered_rows(51), std::nullopt, false,
       "[Query result: 51 row(s) returned, showing first 50]\n\n" + one_column,
       "| 50 |\n\n... (1 more rows not shown)\n"},
      {"counted total", columns({"n"}), numbered_rows(2), 7u, false,
       "[Query result: 7 row(s) returned]\n\n" + one_column, "| 2 |\n"},
      {"truncated at 1000", columns({"n"}), numbered_rows(1000), std::nullopt, true,
       "[Query result: truncated at 1000 row(s); the query has more rows than this (add a LIMIT or a narrower WHERE to "
       "see them), showing first 50]\n\n" +
           one_column,
       "| 50 |\n\n... (950 more rows not shown)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = format_result_for_ai(c.cols, c.rows, c.total, c.truncated, config);
    EXPECT_TRUE(text.starts_with(c.starts)) << text.substr(0, 300);
    // Starting at size - 200 without the check would wrap around for a text shorter than 200
    // bytes, since the sizes are unsigned, and substr would then throw while building the failure
    // message.
    EXPECT_TRUE(text.ends_with(c.ends)) << text.substr(text.size() > 200 ? text.size() - 200 : 0);
    // Counting line feeds catches extra or lost lines between the checked start and end. Four
    // belong to the heading, the empty line, the column names and the separator; each shown row
    // adds one, and the closing note adds two with its empty line. For 51 rows that is 4 + 50 + 2
    // = 56.
    const std::size_t row_lines = std::min<std::size_t>(c.rows.size(), 50);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
              static_cast<long>(4 + row_lines + (c.rows.size() > 50 ? 2 : 0)));
  }
}

TEST(AgentFeedback, CellTexts) {
  const std::string two_byte = "\xC3\xA9";  // é
  // Exactly as long as the limit passed below, so it must come back whole and without dots.
  const std::string at_limit(200, 'x');
  // 199 ASCII bytes and a two-byte character: byte 200 is inside it.
  const std::string split = std::string(199, 'y') + two_byte;
  core::json::JsonValue document = core::json::parse(R"({"a":[1,"b"],"c":null})").value();
  struct Case {
    const char* name;
    CellValue cell;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"null", CellValue::null(), "NULL"},
      {"bool", CellValue::boolean(false), "false"},
      {"negative integer", CellValue::integer(-42), "-42"},
      {"whole double", CellValue::floating(1.0), "1"},
      {"large double without exponent", CellValue::floating(1e21), "1000000000000000000000"},
      {"small double without exponent", CellValue::floating(0.000001), "0.000001"},
      {"shortest double", CellValue::floating(0.1), "0.1"},
      {"not a number", CellValue::floating(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {"negative infinity", CellValue::floating(-std::numeric_limits<double>::infinity()), "-inf"},
      {"json compact", CellValue::json(document), R"({"a":[1,"b"],"c":null})"},
      {"bytes", CellValue::bytes(CellValue::Bytes(1024, 0xff)), "[BLOB 1024 bytes]"},
      {"text at the limit", CellValue::text(at_limit), at_limit},
      {"one byte over, cut inside a character", CellValue::text(split), std::string(199, 'y') + "..."},
      {"pipes and line feeds copied", CellValue::text("a|b\nc"), "a|b\nc"},
  };
  for (const Case& c : cases) {
    // The limit counts bytes of the cell's text, and the dots come on top of it. The split case is
    // 199 + 2 = 201 bytes; a cut at 200 would keep half of the two-byte character, so the cut
    // moves back to 199 and the result is 202 bytes long with its dots.
    EXPECT_EQ(truncate_cell(c.cell, 200), c.text) << c.name;
  }
}

// One call of send_result_event has two outcomes, checked side by side: the returned sentence is
// what the model reads, and the event on the channel is what the panel gets.
TEST(AgentFeedback, SentencesAndEvents) {
  const AgentConfig config;
  struct Case {
    const char* name;
    core::ExecutionResult result;
    std::string text;
    // For documents this is the number returned, so two documents give 2 although nothing was
    // changed. A statement that reports 0 rows still sends an event with 0, while its sentence
    // says the count is not available.
    std::uint64_t affected;
  };
  const std::vector<Case> cases = {
      {"rows affected", {core::StatementResult{3, 12}}, "[Query executed successfully. 3 row(s) affected in 12ms.]", 3},
      {"update of no rows",
       {core::StatementResult{0, 5}},
       "[Statement executed successfully in 5ms. Row count not available (PL/SQL blocks do not report individual row "
       "counts \u2014 verify with a SELECT if needed).]",
       0},
      {"documents",
       {core::DocumentResult{{core::json::JsonValue(), core::json::JsonValue()}, false, 9}},
       "[Query returned 2 document(s) in 9ms.]",
       2},
      {"documents truncated",
       {core::DocumentResult{{core::json::JsonValue()}, true, 1}},
       "[Query returned 1 document(s) in 1ms (truncated).]",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh channel for each case keeps a leftover event from answering for the next one. Its
    // capacity lets the send finish before anything is received, because run_sync returns first
    // and the event is picked up afterwards.
    auto [sender, receiver] = core::make_channel<AgentEvent>(4);
    EXPECT_EQ(run_sync(send_result_event(sender, "SQL", c.result, config)), c.text);
    const std::optional<AgentEvent> event = receiver.try_receive();
    ASSERT_TRUE(event);
    // Document results arrive as QueryAffected as well, not as QueryResult, so one check serves
    // the whole table.
    const auto* affected = event->get_if<AgentEvent::QueryAffected>();
    ASSERT_NE(affected, nullptr);
    EXPECT_EQ(affected->affected_rows, c.affected);
    EXPECT_EQ(affected->sql, "SQL");
  }

  // A row result carries every row to the panel, and the bounded table to the model.
  core::QueryResult rows{columns({"n"}), numbered_rows(60), 60u, false, 4, {}, {}};
  auto [sender, receiver] = core::make_channel<AgentEvent>(4);
  receiver.close();  // a panel that has gone changes nothing for the model
  const std::string text = run_sync(send_result_event(sender, "SELECT", {rows}, config));
  EXPECT_TRUE(text.starts_with("[Query result: 60 row(s) returned, showing first 50]")) << text;
  // The first receiver is closed, so the panel's side needs a second channel and a second send of
  // the same rows.
  auto [open_sender, open_receiver] = core::make_channel<AgentEvent>(4);
  (void)run_sync(send_result_event(open_sender, "SELECT", {rows}, config));
  const auto event = open_receiver.try_receive();
  ASSERT_TRUE(event);
  const auto* shown = event->get_if<AgentEvent::QueryResult>();
  ASSERT_NE(shown, nullptr);
  // All 60 rows are in the event although the text for the model stopped at 50: the bound applies
  // to the text alone.
  EXPECT_EQ(shown->rows.size(), 60u);
  EXPECT_EQ(shown->total_rows, 60u);
  EXPECT_EQ(shown->execution_time_ms, 4u);
}

TEST(AgentPanelWriteApproval, AuditsGrantsAndRevocations) {
  auto log = std::make_shared<RecordingAuditLog>();
  // Makes a new engine for each call. With neither log nor session it stays bare; otherwise both
  // are attached, and a missing session becomes an empty string. Engines given the same log write
  // to the same list, which is why the grant and the revocation below end up together.
  const auto engine = [](std::shared_ptr<core::AuditLog> audit, std::optional<std::string> session) {
    AIQueryEngine ai(nullptr, std::make_shared<AIProviderRegistry>());
    if (!audit && !session) return ai;
    return std::move(ai).with_query_engine({}, std::move(audit), session.value_or(""), nullptr);
  };
  ASSERT_TRUE(run_sync(engine(log, "tok-9").record_panel_write_approval(true)));
  ASSERT_TRUE(run_sync(engine(log, "tok-9").record_panel_write_approval(false)));
  const auto entries = log->entries();
  // Must stop the test on a wrong count, because the next lines index both entries.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].action, core::AuditAction::AiPanelWriteApprovalGranted);
  EXPECT_EQ(entries[1].action, core::AuditAction::AiPanelWriteApprovalRevoked);
  for (const core::AuditEntry& entry : entries) {
    EXPECT_EQ(entry.session_id, "tok-9");
    EXPECT_EQ(entry.details, "ZevrinAI panel write approval changed");
    EXPECT_EQ(entry.duration_ms, 0u);
    EXPECT_TRUE(entry.success);
    EXPECT_EQ(entry.mcp, std::nullopt);
  }

  // Nothing to write to: success without an entry.
  EXPECT_TRUE(run_sync(engine(nullptr, std::nullopt).record_panel_write_approval(true)));

  // This log is built to refuse its writes. The refusal has to reach the caller as an error, so an
  // approval that could not be recorded is not reported as a success.
  const auto failing = std::make_shared<RecordingAuditLog>(true);
  const auto failed = run_sync(engine(failing, "tok-9").record_panel_write_approval(true));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().debug(), core::ZevrinDbError::internal("audit sink is full").debug());
}

// The steps share one config and build on each other, so their order matters: each store changes
// one condition while the earlier ones stay in force.
TEST(AgentApprovalPolicy, ChecksInOrder) {
  AgentConfig config;
  // Equal generations mean that the database is still the one the run was started for, which
  // leaves the missing write approval as the first thing to fail.
  config.target_generation = 3;
  config.database_generation->store(3);
  EXPECT_EQ(execution_is_still_allowed(config, true, true), kWriteApprovalChangedText);
  config.panel_write_approval->store(true);
  EXPECT_EQ(execution_is_still_allowed(config, true, true), std::nullopt);
  config.review_all->store(true);
  // The approval is still granted here, yet turning on review_all stops the same call. With both
  // flags false the call passes, so neither setting blocks it.
  EXPECT_EQ(execution_is_still_allowed(config, true, true), kPolicyChangedText);
  EXPECT_EQ(execution_is_still_allowed(config, false, false), std::nullopt);
  config.database_generation->store(4);
  EXPECT_EQ(execution_is_still_allowed(config, false, false), kDatabaseChangedText);
  // The generations still differ (3 against 4), so two conditions fail at once. Getting the
  // session text shows that the session is checked before the database.
  config.session_alive->store(false);
  EXPECT_EQ(execution_is_still_allowed(config, false, false), kSessionExpiredText);

  // A single other label is enough to put a statement outside the panel's grant, even next to a
  // covered one. Labels are compared with case, and an empty list is covered.
  const std::vector<std::string> plain = {"NON_READ_ONLY"};
  const std::vector<std::string> mixed = {"NON_READ_ONLY", "DROP"};
  const std::vector<std::string> lower = {"non_read_only"};
  EXPECT_TRUE(panel_grant_covers({}));
  EXPECT_TRUE(panel_grant_covers(plain));
  EXPECT_FALSE(panel_grant_covers(mixed));
  EXPECT_FALSE(panel_grant_covers(lower));
}

}  // namespace
}  // namespace zevrindb::ops::ai
