#include <gtest/gtest.h>

#include <memory>

#include "zevrindb/ops/schema/catalogue_cache.hpp"

namespace zevrindb::ops::schema {
namespace {

std::shared_ptr<const SchemaNames> names_of(const char* table) {
  return std::make_shared<const SchemaNames>(SchemaNames{{{table, {"id"}}}});
}

// A read that began before a clear (a DDL statement, a refresh) must not put
// back what it read: the catalogue may have changed under it.
TEST(CatalogueCacheTest, ALoadThatACleanOvertookIsNotKept) {
  CatalogueCache cache;
  EXPECT_TRUE(cache.idle());
  {
    auto load = cache.begin_load();
    EXPECT_FALSE(cache.idle()) << "a read in flight can still go stale";
    load.keep("app", names_of("kept"));
  }
  ASSERT_NE(cache.find("app"), nullptr);
  EXPECT_EQ(cache.find("app")->tables.front().name, "kept");

  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "clear" : "forget another schema");
    auto load = cache.begin_load();
    if (whole) {
      cache.clear();
    } else {
      cache.forget("other");
    }
    load.keep("late", names_of("stale"));
    EXPECT_EQ(cache.find("late"), nullptr);
  }
  EXPECT_EQ(cache.find("app"), nullptr) << "clear drops every schema";
  cache.begin_load().keep("app", names_of("again"));
  cache.forget("app");
  EXPECT_EQ(cache.find("app"), nullptr);
  EXPECT_TRUE(cache.idle());
}

}  // namespace
}  // namespace zevrindb::ops::schema
