/*
 * Exercises the in-memory back end through its coroutine interface, each call driven to its end by
 * run_sync. One test writes, overwrites, reads and deletes single keys; the other fills a store
 * with four keys and checks which of them a text prefix selects. Each test builds its own store,
 * so nothing carries over between them.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filesystem_run_sync.hpp"
#include "zevrindb/storage/memory_storage.hpp"

namespace zevrindb::storage {
namespace {

using testing::bytes;
using testing::run_sync;
using testing::text;
using ::testing::UnorderedElementsAre;

TEST(InMemoryStorage, KeepsCopiesUnderOpaqueKeys) {
  InMemoryStorage store;
  EXPECT_EQ(store.backend_name(), "memory");
  EXPECT_EQ(store.backend_location(), "in-memory (not persisted)");
  // An absent key is a successful read of nullopt, not an error, so value() can be called here.
  EXPECT_EQ(run_sync(store.read("ns/profile.json")).value(), std::nullopt);
  EXPECT_FALSE(run_sync(store.exists("ns/profile.json")).value());

  ASSERT_TRUE(run_sync(store.write("ns/profile.json", bytes("one"))));
  ASSERT_TRUE(run_sync(store.write("ns/profile.json", bytes("two"))));
  ASSERT_TRUE(run_sync(store.write("../odd key", bytes("kept as is"))));
  EXPECT_EQ(text(run_sync(store.read("ns/profile.json")).value().value()), "two");
  EXPECT_EQ(text(run_sync(store.read("../odd key")).value().value()), "kept as is");
  EXPECT_TRUE(run_sync(store.exists("ns/profile.json")).value());

  ASSERT_TRUE(run_sync(store.delete_("ns/profile.json")));
  // Deleting a key that was never written also succeeds.
  ASSERT_TRUE(run_sync(store.delete_("never written")));
  EXPECT_EQ(run_sync(store.read("ns/profile.json")).value(), std::nullopt);

  EXPECT_EQ(run_sync(InMemoryStorage().list("")).value(), std::vector<std::string>{});
}

TEST(InMemoryStorage, PrefixesAreText) {
  InMemoryStorage store;
  for (const char* key : {"ns/profile.json", "ns/w1/workspace.json", "ns2/profile.json", "other"}) {
    ASSERT_TRUE(run_sync(store.write(key, bytes("x"))));
  }
  // The prefix is plain text with no path boundary: "ns" also picks up "ns2/profile.json", while
  // "ns/" below leaves it alone.
  EXPECT_THAT(run_sync(store.list("ns")).value(),
              UnorderedElementsAre("ns/profile.json", "ns/w1/workspace.json", "ns2/profile.json"));
  EXPECT_THAT(run_sync(store.list("")).value(),
              UnorderedElementsAre("ns/profile.json", "ns/w1/workspace.json", "ns2/profile.json", "other"));

  ASSERT_TRUE(run_sync(store.delete_prefix("ns/")));
  EXPECT_THAT(run_sync(store.list("")).value(), UnorderedElementsAre("ns2/profile.json", "other"));
}

}  // namespace
}  // namespace zevrindb::storage
