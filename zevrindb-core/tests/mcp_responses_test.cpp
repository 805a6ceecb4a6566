/*
 * Checks the JSON text written for MCP results: query outcomes, activity status, connection
 * summaries and pairing previews. Values are built in memory, turned into compact text by the
 * project's writer and parsed again into ordered_json, so key order can be compared as well as
 * content. Where escaping or exact equality matters, the text itself is compared instead.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zevrindb/core/entities/mcp_responses.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core {
namespace {

using nlohmann::ordered_json;

// Our text, then nlohmann's reading of it as an independent check of its form.
template <typename T>
ordered_json written(const T& value) {
  // parse throws on malformed text, so a broken writer fails the test here, before any key is
  // looked at.
  return ordered_json::parse(json::to_compact(value));
}

std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

const std::vector<std::string> kPageKeys = {
    "rows_returned",    "row_budget",     "byte_budget", "offset",     "budget_truncated", "values_truncated",
    "engine_limit_hit", "more_available", "next_offset", "total_rows", "execution_time_ms"};

// The page keys are expected beside the form's own keys, not nested under one. The two optional
// keys must be absent, not null, when their flag is false.
std::vector<std::string> with_page_keys(std::vector<std::string> keys, bool next_offset, bool total_rows) {
  for (const std::string& key : kPageKeys) {
    if ((key == "next_offset" && !next_offset) || (key == "total_rows" && !total_rows)) continue;
    keys.push_back(key);
  }
  return keys;
}

TEST(McpQueryOutcomeTest, WritesItsThreeFormsWithoutATag) {
  std::vector<Row> rows(120, Row{CellValue::integer(1), CellValue::text("a")});
  // 120 rows against a row budget of 50 leave 50 on the page, so next_offset is 0 + 50 = 50. Rows
  // remain, so no total_rows is written.
  auto [page, meta] = McpPageMeta::paginate(std::move(rows), 50, 1'048'576, 0, false, 9);
  const McpQueryOutcome first{McpRowsPage{{Column{"id", "int4", false, std::nullopt, true}}, page, meta}};
  const ordered_json rows_form = written(first);
  EXPECT_EQ(keys_of(rows_form), with_page_keys({"columns", "rows"}, true, false));
  EXPECT_EQ(rows_form["rows"].size(), 50u);
  EXPECT_EQ(rows_form["rows"][0], ordered_json::parse(R"([1,"a"])"));
  EXPECT_EQ(rows_form["columns"][0]["name"], "id");
  EXPECT_EQ(rows_form["next_offset"], 50);
  EXPECT_EQ(rows_form["more_available"], true);
  EXPECT_EQ(rows_form["execution_time_ms"], 9);

  // A single document fits the budget. Nothing follows it, so next_offset disappears and
  // total_rows appears with the value 1.
  auto [documents, document_meta] =
      McpPageMeta::paginate(std::vector<json::JsonValue>{json::JsonObject{{"_id", 1}}}, 50, 1'048'576, 0, false, 3);
  const ordered_json documents_form = written(McpQueryOutcome{McpDocumentsPage{documents, document_meta}});
  EXPECT_EQ(keys_of(documents_form), with_page_keys({"documents"}, false, true));
  EXPECT_EQ(documents_form["documents"], ordered_json::parse(R"([{"_id":1}])"));
  EXPECT_EQ(documents_form["total_rows"], 1);
  EXPECT_EQ(documents_form["budget_truncated"], false);

  // The "type" tag seen here belongs to ExecutionResult itself; the outcome adds no wrapper, so
  // both texts must be identical.
  const McpQueryOutcome statement{ExecutionResult{StatementResult{4, 2}}};
  EXPECT_EQ(written(statement), ordered_json::parse(R"({"type":"affected","affected_rows":4,"execution_time_ms":2})"));
  EXPECT_EQ(json::to_compact(statement), json::to_compact(ExecutionResult{StatementResult{4, 2}}));
}

TEST(McpActivityStatusTest, IsFullFromTheLimitOn) {
  struct Case {
    std::uint64_t size;
    std::uint32_t max_mb;
    bool full;
  };
  // 10 MB is 10 * 1,048,576 = 10,485,760 bytes, and reaching it exactly already counts as full. A
  // limit of 0 is full even when empty. 4096 MB is 2^32 bytes, which a 32-bit product would wrap
  // to 0 and so report as full.
  const Case cases[] = {
      {10'485'759, 10, false}, {10'485'760, 10, true}, {10'485'761, 10, true}, {0, 0, true}, {0, 4096, false}};
  for (const Case& c : cases) {
    const ordered_json status = written(McpActivityStatus::from(c.size, c.max_mb, 90));
    EXPECT_EQ(keys_of(status), (std::vector<std::string>{"size_bytes", "limit_bytes", "full", "retention_days"}));
    EXPECT_EQ(status["size_bytes"], c.size);
    // Widened before multiplying, for the same 4096 MB case.
    EXPECT_EQ(status["limit_bytes"], std::uint64_t{c.max_mb} * 1'048'576);
    EXPECT_EQ(status["full"], c.full) << c.size;
    EXPECT_EQ(status["retention_days"], 90);
  }
}

TEST(McpConnectionRecordsTest, WriteTheirMembersInOrder) {
  McpConnectionSummary summary{"c1", "Prod \"main\"", "postgresql", "db.local", 5432, "app"};
  EXPECT_EQ(json::to_compact(summary),
            R"({"id":"c1","name":"Prod \"main\"","database_type":"postgresql","host":"db.local","port":5432,)"
            R"("database":"app"})");
  // A missing port drops its key altogether instead of writing null.
  summary.port.reset();
  const ordered_json without_port = written(summary);
  EXPECT_EQ(keys_of(without_port), (std::vector<std::string>{"id", "name", "database_type", "host", "database"}));

  // The nested settings must read the same as settings written on their own.
  const McpPairingGrantPreview preview{McpSettings{}, {McpGrantConnection{"c1", "Prod"}, {"c2", "Dev"}}};
  const ordered_json preview_form = written(preview);
  EXPECT_EQ(keys_of(preview_form), (std::vector<std::string>{"settings", "connections"}));
  EXPECT_EQ(preview_form["settings"], ordered_json::parse(json::to_compact(McpSettings{})));
  EXPECT_EQ(preview_form["connections"],
            ordered_json::parse(R"([{"id":"c1","name":"Prod"},{"id":"c2","name":"Dev"}])"));
}

}  // namespace
}  // namespace zevrindb::core
