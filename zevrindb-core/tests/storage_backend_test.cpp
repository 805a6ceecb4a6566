/*
 * Checks the exists and delete_prefix operations that StorageBackend supplies, using an in-memory
 * store that overrides neither. Each test fills the store's map directly, marks keys or the
 * listing as failing, then drives the coroutine to its end with run_sync. The store's log of
 * attempted deletes and its remaining data show how far delete_prefix got before it stopped.
 */
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevrindb/core/traits/storage.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::core {
namespace {

// A map-backed store that keeps both defaults and fails on request.
class FaultyStorage final : public StorageBackend {
 public:
  std::map<std::string, StorageBytes> data;
  std::set<std::string> failing_reads;
  std::set<std::string> failing_deletes;
  bool fail_list = false;
  std::vector<std::string> deletes_attempted;

  Result<std::optional<StorageBytes>> read(std::string key) override {
    if (failing_reads.contains(key)) co_return std::unexpected(ZevrinDbError::internal("read failed: " + key));
    auto it = data.find(key);
    // A missing key is a success holding an empty optional, not an error; exists needs that
    // difference to answer false here but pass on a failed read.
    if (it == data.end()) co_return std::optional<StorageBytes>();
    co_return it->second;
  }
  Result<void> write(std::string key, StorageBytes bytes) override {
    data[key] = std::move(bytes);
    co_return std::expected<void, ZevrinDbError>{};
  }
  Result<void> delete_(std::string key) override {
    // Logged before the failure check, so a refused delete still appears in the list.
    deletes_attempted.push_back(key);
    if (failing_deletes.contains(key)) co_return std::unexpected(ZevrinDbError::internal("delete failed: " + key));
    data.erase(key);
    co_return std::expected<void, ZevrinDbError>{};
  }
  // Keys in map order, so the test knows which delete comes second.
  Result<std::vector<std::string>> list(std::string prefix) override {
    if (fail_list) co_return std::unexpected(ZevrinDbError::internal("list failed"));
    std::vector<std::string> keys;
    for (const auto& [key, _] : data) {
      if (key.starts_with(prefix)) keys.push_back(key);
    }
    co_return keys;
  }
  std::string_view backend_name() const override { return "faulty"; }
  std::string backend_location() const override { return "memory of the test"; }
};

using zevrindb::testing::run_sync;

// An error of another kind gives text starting with "not Internal: ", so the comparison fails
// readably instead of dereferencing null.
std::string internal_message(const ZevrinDbError& error) {
  const auto* internal = error.get_if<errors::Internal>();
  return internal ? internal->message : "not Internal: " + error.debug();
}

TEST(StorageBackendDefaults, ExistsReadsTheValue) {
  FaultyStorage storage;
  storage.data["ns/empty.json"] = {};
  storage.data["ns/full.json"] = {'{', '}'};
  storage.failing_reads.insert("ns/broken.json");

  EXPECT_EQ(run_sync(storage.exists("ns/empty.json")), true);
  EXPECT_EQ(run_sync(storage.exists("ns/full.json")), true);
  EXPECT_EQ(run_sync(storage.exists("ns/absent.json")), false);
  auto broken = run_sync(storage.exists("ns/broken.json"));
  // Asks whether the result holds an error; a successful answer of false would not pass here.
  ASSERT_FALSE(broken);
  EXPECT_EQ(internal_message(broken.error()), "read failed: ns/broken.json");
}

TEST(StorageBackendDefaults, DeletePrefixStopsAtTheFirstFailingDelete) {
  FaultyStorage storage;
  // Listing "a/" yields a/1, a/2 and a/3; "ab/z" lacks the slash and must survive.
  storage.data = {{"a/1", {}}, {"a/2", {}}, {"a/3", {}}, {"ab/z", {}}};
  storage.failing_deletes.insert("a/2");

  auto result = run_sync(storage.delete_prefix("a/"));
  ASSERT_FALSE(result);
  EXPECT_EQ(internal_message(result.error()), "delete failed: a/2");
  // The failing a/2 ends the run: a/3 is not tried, and a/1 stays deleted because nothing is
  // rolled back.
  EXPECT_EQ(storage.deletes_attempted, (std::vector<std::string>{"a/1", "a/2"}));
  EXPECT_FALSE(storage.data.contains("a/1"));
  EXPECT_TRUE(storage.data.contains("a/2"));
  EXPECT_TRUE(storage.data.contains("a/3"));
  EXPECT_TRUE(storage.data.contains("ab/z"));
}

TEST(StorageBackendDefaults, DeletePrefixDeletesEveryListedKey) {
  FaultyStorage storage;
  storage.data = {{"a/x", {}}, {"a/b/y", {}}, {"ab/z", {}}};

  ASSERT_TRUE(run_sync(storage.delete_prefix("a/")));
  EXPECT_EQ(storage.data.size(), 1u);
  EXPECT_TRUE(storage.data.contains("ab/z"));

  storage.deletes_attempted.clear();
  // A prefix that matches nothing succeeds without a delete. The log is cleared first because the
  // call above left two entries in it.
  EXPECT_TRUE(run_sync(storage.delete_prefix("nothing/")));
  EXPECT_TRUE(storage.deletes_attempted.empty());
}

TEST(StorageBackendDefaults, DeletePrefixDeletesNothingWhenListingFails) {
  FaultyStorage storage;
  storage.data = {{"a/x", {}}};
  storage.fail_list = true;

  auto result = run_sync(storage.delete_prefix("a/"));
  ASSERT_FALSE(result);
  EXPECT_EQ(internal_message(result.error()), "list failed");
  EXPECT_TRUE(storage.deletes_attempted.empty());
  EXPECT_TRUE(storage.data.contains("a/x"));
}

}  // namespace
}  // namespace zevrindb::core
