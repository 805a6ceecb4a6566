/*
 * Tests the cache for schema contexts and the key it is looked up by. A key joins a schema name
 * with an optional set of focus tables, brought into one form so that equal requests meet the same
 * entry. The cache hands out shared, read-only contexts and limits its entries by emptying itself.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "zevrindb/ops/ai/schema_context.hpp"

namespace zevrindb::ops::ai {
namespace {

std::shared_ptr<const SchemaContext> context(std::string text) {
  return std::make_shared<const SchemaContext>(SchemaContext{std::move(text), "", std::nullopt, false});
}

TEST(SchemaCacheKeyTest, FocusIsLowerCasedSortedAndDeduplicated) {
  EXPECT_EQ(SchemaCacheKey("public", std::vector<std::string>{"Users", "orders", "USERS"}),
            SchemaCacheKey("public", std::vector<std::string>{"orders", "users"}));
  EXPECT_EQ(SchemaCacheKey("public", std::vector<std::string>{"orders", "users"}).tables(),
            (std::vector<std::string>{"orders", "users"}));
  // No focus and an empty focus are the same request, while the schema name keeps its case.
  EXPECT_EQ(SchemaCacheKey("public", std::nullopt), SchemaCacheKey("public", std::vector<std::string>{}));
  EXPECT_FALSE(SchemaCacheKey("public", std::nullopt) == SchemaCacheKey("Public", std::nullopt));
}

TEST(SchemaContextCacheTest, GetInsertClearAndTheEntryCap) {
  SchemaContextCache cache;
  const SchemaCacheKey key("main", std::nullopt);
  EXPECT_EQ(cache.get(key), nullptr);
  cache.insert(key, context("a"));
  cache.insert(key, context("b"));
  ASSERT_NE(cache.get(key), nullptr);
  EXPECT_EQ(cache.get(key)->text, "b");
  EXPECT_EQ(cache.size(), 1u);

  // Starts at 1 because the "main" entry already takes one place, so the loop fills the cache
  // exactly to its cap.
  for (std::size_t i = 1; i < SchemaContextCache::kMaxEntries; ++i) {
    // GCC 12 at -O2 takes std::string's copy of a short text for an overlapping one (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    cache.insert(SchemaCacheKey("s" + std::to_string(i), std::nullopt), context("x"));
#pragma GCC diagnostic pop
  }
  EXPECT_EQ(cache.size(), SchemaContextCache::kMaxEntries);
  // A new key in a full cache drops all entries first, so only this one remains.
  cache.insert(SchemaCacheKey("one more", std::nullopt), context("y"));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.get(key), nullptr);

  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace zevrindb::ops::ai
