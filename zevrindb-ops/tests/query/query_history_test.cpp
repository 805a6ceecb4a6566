/*
 * Checks what the query history keeps, in which order it hands entries back and how an entry is
 * written as JSON. The fixture gives each test a fresh history whose clock reads a time the test
 * itself owns, so timestamps can be compared exactly. Statements go in through push, come back
 * newest first from newest, and are then compared as whole entries, as plain texts or after
 * write_json.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/query_redaction.hpp"
#include "zevrindb/ops/query/query_history.hpp"

namespace zevrindb::ops::query {
namespace {

using namespace std::chrono_literals;

core::UtcTimestamp at(std::chrono::nanoseconds since_epoch) { return core::UtcTimestamp(since_epoch); }

class QueryHistoryTest : public ::testing::Test {
 protected:
  // Must stay declared before history: members are initialised in declaration order, and the clock
  // lambda copies this pointer. Writing through *now moves the time that the next push records.
  std::shared_ptr<core::UtcTimestamp> now = std::make_shared<core::UtcTimestamp>(at(1'714'566'645s));
  QueryHistory history{QueryHistory::kSessionCapacity, [now = now] { return *now; }};

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const QueryHistoryEntry& entry : history.newest()) out.push_back(entry.sql);
    return out;
  }
};

TEST_F(QueryHistoryTest, ARepeatOfTheNewestUpdatesIt) {
  history.push("SELECT 1", 5, true, 1);
  *now += 2s;
  history.push("SELECT 1", 7, true, 3);
  const auto entries = history.newest();
  ASSERT_EQ(entries.size(), 1u);
  // The second run replaces the details of the first: a time two seconds later, duration 7 and row
  // count 3 instead of 5 and 1.
  EXPECT_EQ(entries[0], (QueryHistoryEntry{"SELECT 1", *now, 7, true, 3}));

  history.push("SELECT 2", 1, true, std::nullopt);
  // SELECT 1 is in the history but is no longer the newest entry, so it is added again instead of
  // merged.
  history.push("SELECT 1", 1, true, 1);
  EXPECT_EQ(texts(), (std::vector<std::string>{"SELECT 1", "SELECT 2", "SELECT 1"}));
}

TEST_F(QueryHistoryTest, KeepsCapacityAndShowsTheNewestFifty) {
  for (int i = 0; i < 10; ++i) history.push("SELECT " + std::to_string(i), 0, true, 0);
  EXPECT_EQ(texts().size(), 10u);
  EXPECT_EQ(texts().front(), "SELECT 9");

  history.clear();
  // The texts all differ, so none of the 251 pushes merges with the one before; the fifty shown
  // run from 250 down to 201.
  for (int i = 0; i <= 250; ++i) history.push("SELECT " + std::to_string(i), 0, true, 0);
  const auto shown = texts();
  ASSERT_EQ(shown.size(), QueryHistory::kShownEntries);
  EXPECT_EQ(shown.front(), "SELECT 250");
  EXPECT_EQ(shown.back(), "SELECT 201");

  EXPECT_EQ(history.size(), QueryHistory::kSessionCapacity);

  // Which entry goes at capacity: the oldest.
  QueryHistory small(3, [now = now] { return *now; });
  for (const char* sql : {"A", "B", "C", "D"}) small.push(sql, 0, true, 0);
  std::vector<std::string> kept;
  for (const auto& entry : small.newest()) kept.push_back(entry.sql);
  EXPECT_EQ(kept, (std::vector<std::string>{"D", "C", "B"}));
}

TEST_F(QueryHistoryTest, CredentialsAreNeverKept) {
  history.push("ALTER ROLE r PASSWORD 'x'", 0, true, 0);
  history.push("CREATE USER u IDENTIFIED BY 'secret'", 0, true, 0);  // same marker: one entry
  history.push("SELECT 1", 0, true, 1);
  EXPECT_EQ(texts(), (std::vector<std::string>{"SELECT 1", std::string(core::kWithheldQueryText)}));
}

TEST_F(QueryHistoryTest, JsonFormAndFractionDigits) {
  struct Case {
    std::chrono::nanoseconds time;
    const char* executed_at;
  };
  const Case cases[] = {
      {1'714'566'645s, "2024-05-01T12:30:45Z"},
      {1'714'566'645s + 120ms, "2024-05-01T12:30:45.120Z"},
      {1'714'566'645s + 120500us, "2024-05-01T12:30:45.120500Z"},
      {1'714'566'645s + 120500001ns, "2024-05-01T12:30:45.120500001Z"},
  };
  // The fraction takes 0, 3, 6 or 9 digits, the shortest form that loses nothing: 120500
  // microseconds need six, one nanosecond more needs nine.
  for (const Case& c : cases) {
    std::string out;
    core::json::TextWriter writer(out);
    write_json(writer, QueryHistoryEntry{"SELECT 1", at(c.time), 12, true, std::nullopt});
    EXPECT_EQ(out, std::string(R"({"sql":"SELECT 1","executed_at":")") + c.executed_at +
                       R"(","duration_ms":12,"success":true,"row_count":null})");
  }
  std::string out;
  core::json::TextWriter writer(out);
  write_json(writer, QueryHistoryEntry{"x", at(0s), 0, true, 3});
  EXPECT_EQ(out, R"({"sql":"x","executed_at":"1970-01-01T00:00:00Z","duration_ms":0,"success":true,"row_count":3})");
}

// A cancelled run is marked; a later run of the same text that ends on its own is not.
TEST_F(QueryHistoryTest, ACancelledRunIsMarkedUntilTheTextRunsAgain) {
  history.push("SELECT pg_sleep(60)", 2'000, false, std::nullopt, true);
  std::string out;
  core::json::TextWriter writer(out);
  write_json(writer, history.newest().at(0));
  EXPECT_EQ(out, R"j({"sql":"SELECT pg_sleep(60)","executed_at":"2024-05-01T12:30:45Z","duration_ms":2000,)j"
                 R"j("success":false,"row_count":null,"cancelled":true})j");

  // Same text as the newest entry, so that entry is updated in place, and leaving out the last
  // argument clears the mark.
  history.push("SELECT pg_sleep(60)", 60'000, true, 1);
  EXPECT_FALSE(history.newest().at(0).cancelled);
}

}  // namespace
}  // namespace zevrindb::ops::query
