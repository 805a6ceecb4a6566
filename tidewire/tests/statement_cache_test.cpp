#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "tidewire/statement_cache.hpp"

namespace tidewire {
namespace {

// A cache whose clock moves one second per reading, so "used later" is exact.
struct Fixture {
  explicit Fixture(std::size_t capacity)
      : ticks(std::make_shared<int>(0)),
        cache(capacity, [t = ticks] { return StatementCache::Clock::time_point(std::chrono::seconds(++*t)); }) {}

  std::shared_ptr<int> ticks;
  StatementCache cache;
};

Statement executed(const std::string& sql, std::uint16_t cursor_id) {
  Statement s(sql);
  s.cursor_id = cursor_id;
  s.executed = true;
  return s;
}

std::vector<std::string> keys(const StatementCache& cache, std::initializer_list<const char*> candidates) {
  std::vector<std::string> present;
  for (const char* k : candidates) {
    if (cache.find(k) != nullptr) present.emplace_back(k);
  }
  return present;
}

TEST(TidewireStatementCacheTest, CapacityZeroKeepsNothing) {
  Fixture f(0);
  f.cache.put("SELECT 1 FROM dual", executed("SELECT 1 FROM dual", 5));
  EXPECT_EQ(f.cache.size(), 0u);
  EXPECT_FALSE(f.cache.get("SELECT 1 FROM dual"));
  // The dropped statement's cursor must still be closed on the server.
  EXPECT_EQ(f.cache.take_cursors_to_close(), std::vector<std::uint16_t>{5});
}

TEST(TidewireStatementCacheTest, RefusesDdlAndCursorlessStatements) {
  Fixture f(4);
  f.cache.put("CREATE TABLE t (a NUMBER)", executed("CREATE TABLE t (a NUMBER)", 9));
  f.cache.put("SELECT 1 FROM dual", executed("SELECT 1 FROM dual", 0));
  EXPECT_EQ(f.cache.size(), 0u);
  EXPECT_EQ(f.cache.cursors_to_close(), std::vector<std::uint16_t>{9});
}

TEST(TidewireStatementCacheTest, EvictsTheIdleEntryUsedLongestAgo) {
  Fixture f(2);
  f.cache.put("A", executed("A", 1));
  f.cache.put("B", executed("B", 2));
  auto a = f.cache.get("A");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->cursor_id, 1);
  EXPECT_TRUE(a->executed);
  f.cache.return_statement("A", a->cursor_id);
  f.cache.put("C", executed("C", 3));
  EXPECT_EQ(keys(f.cache, {"A", "B", "C"}), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(f.cache.take_cursors_to_close(), std::vector<std::uint16_t>{2});
  EXPECT_TRUE(f.cache.take_cursors_to_close().empty());
}

TEST(TidewireStatementCacheTest, GrowsWhenEveryEntryIsInUse) {
  Fixture f(2);
  f.cache.put("A", executed("A", 1));
  f.cache.put("B", executed("B", 2));
  ASSERT_TRUE(f.cache.get("A"));
  ASSERT_TRUE(f.cache.get("B"));
  f.cache.put("C", executed("C", 3));
  EXPECT_EQ(f.cache.size(), 3u);
  EXPECT_TRUE(f.cache.cursors_to_close().empty());
}

TEST(TidewireStatementCacheTest, BusyGetRefreshesLastUse) {
  Fixture f(2);
  f.cache.put("A", executed("A", 1));
  f.cache.put("B", executed("B", 2));
  auto a = f.cache.get("A");  // A in use
  f.cache.return_statement("A", a->cursor_id);
  ASSERT_TRUE(f.cache.get("B"));   // B in use
  EXPECT_FALSE(f.cache.get("B"));  // busy: none, but B counts as used now
  f.cache.return_statement("B", 2);
  f.cache.put("C", executed("C", 3));
  EXPECT_EQ(keys(f.cache, {"A", "B", "C"}), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(f.cache.cursors_to_close(), std::vector<std::uint16_t>{1});
}

TEST(TidewireStatementCacheTest, PutReplacesAndMakesTheEntryIdle) {
  Fixture f(2);
  f.cache.put("A", executed("A", 1));
  auto out = f.cache.get("A");
  ASSERT_TRUE(out);
  EXPECT_FALSE(f.cache.get("A"));
  f.cache.put("A", executed("A", 4));
  EXPECT_EQ(f.cache.size(), 1u);
  EXPECT_FALSE(f.cache.find("A")->in_use);
  EXPECT_EQ(f.cache.find("A")->statement.cursor_id, 4);
  // Cursor 1 is still being run by whoever got it: it is closed only when returned.
  EXPECT_TRUE(f.cache.cursors_to_close().empty());
  auto again = f.cache.get("A");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->cursor_id, 4);
  f.cache.return_statement("A", out->cursor_id);
  EXPECT_EQ(f.cache.cursors_to_close(), std::vector<std::uint16_t>{1});
  f.cache.return_statement("A", again->cursor_id);
  EXPECT_EQ(f.cache.cursors_to_close(), std::vector<std::uint16_t>{1});
}

TEST(TidewireStatementCacheTest, KeysAreExact) {
  Fixture f(4);
  f.cache.put("select 1 from dual", executed("select 1 from dual", 1));
  f.cache.put("SELECT 1 FROM DUAL", executed("SELECT 1 FROM DUAL", 2));
  EXPECT_EQ(f.cache.size(), 2u);
  EXPECT_EQ(f.cache.get("SELECT 1 FROM DUAL")->cursor_id, 2);
  EXPECT_FALSE(f.cache.get("select 1 from dual "));
}

TEST(TidewireStatementCacheTest, MarkCursorClosedForgetsTheCursor) {
  Fixture f(4);
  f.cache.mark_cursor_closed("unknown");
  Statement s = executed("A", 6);
  ColumnInfo c;
  c.name = "X";
  s.set_columns({c});
  s.requires_define = true;
  f.cache.put("A", s);
  f.cache.mark_cursor_closed("A");
  f.cache.mark_cursor_closed("A");
  auto again = f.cache.get("A");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->cursor_id, 0);
  EXPECT_FALSE(again->executed);
  EXPECT_FALSE(again->requires_define);
  EXPECT_EQ(again->columns.size(), 1u);
  f.cache.return_statement("A", again->cursor_id);
  EXPECT_EQ(f.cache.cursors_to_close(), std::vector<std::uint16_t>{6});
}

TEST(TidewireStatementCacheTest, EveryCursorLetGoIsListedOnceAndNeverWhileInUse) {
  Fixture f(2);
  f.cache.put("A", executed("A", 1));
  f.cache.put("B", executed("B", 2));
  auto a = f.cache.get("A");
  f.cache.mark_cursor_closed("A");  // A's cursor is out: not yet
  EXPECT_TRUE(f.cache.cursors_to_close().empty());
  f.cache.return_statement("A", a->cursor_id);
  f.cache.release_cursor(1);           // already listed
  f.cache.release_cursor(2);           // still held by B's entry
  f.cache.put("C", executed("C", 3));  // evicts B, used longest ago
  f.cache.put("D", executed("D", 4));  // evicts A, whose cursor is gone
  f.cache.put("D", executed("D", 5));  // replaces 4
  f.cache.put("E", executed("E", 6));  // evicts C
  f.cache.release_cursor(7);           // a statement that was never cached
  std::vector<std::uint16_t> listed = f.cache.take_cursors_to_close();
  std::vector<std::uint16_t> sorted = listed;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::uint16_t>{1, 2, 3, 4, 7})) << ::testing::PrintToString(listed);
  for (const char* k : {"A", "B", "C", "D", "E"}) {
    if (const CachedStatement* e = f.cache.find(k)) {
      EXPECT_EQ(std::count(listed.begin(), listed.end(), e->statement.cursor_id), 0) << k;
    }
  }
  // A cursor id the server hands out again is open once more and comes off the list.
  f.cache.release_cursor(9);
  f.cache.put("F", executed("F", 9));  // evicts D
  EXPECT_EQ(f.cache.cursors_to_close(), std::vector<std::uint16_t>{5});
}

}  // namespace
}  // namespace tidewire
