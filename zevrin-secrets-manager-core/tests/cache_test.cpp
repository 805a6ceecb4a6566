#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "zevrin_secrets_manager_core/cache.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zsm = zevrin_secrets_manager_core;
using zsm::cache::ZSMCache;

namespace {

zsm::Bytes counting(std::size_t n, std::uint8_t start) {
  zsm::Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(start + i);
  return out;
}

zsm::Bytes read_back(const ZSMCache& cache) {
  auto value = cache.get_cached_value();
  EXPECT_TRUE(value) << value.error();
  return value ? zsm::Bytes(value->begin(), value->end()) : zsm::Bytes{};
}

}  // namespace

TEST(ZsmCacheTest, BothKindsReturnWhatWasSavedLast) {
  zevrindb::testing::TempDir dir;
  const auto path = dir.path() / "cache.bin";
  for (ZSMCache cache : {ZSMCache::file(path.string()), ZSMCache::memory()}) {
    SCOPED_TRACE(cache.is_memory() ? "memory" : "file");
    ASSERT_TRUE(cache.save_cached_value(counting(40, 1)));
    EXPECT_EQ(read_back(cache), counting(40, 1));
    ASSERT_TRUE(cache.save_cached_value(counting(10, 100)));
    EXPECT_EQ(read_back(cache), counting(10, 100));
    ASSERT_TRUE(cache.save_cached_value({}));
    EXPECT_EQ(read_back(cache), zsm::Bytes{});
  }
}

TEST(ZsmCacheTest, FileIsPrivateAndMissingFileIsAnError) {
  zevrindb::testing::TempDir dir;
  const auto path = dir.path() / "cache.bin";
  auto cache = ZSMCache::file(path.string());
  auto missing = cache.get_cached_value();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Retrieve Error: No such file or directory (os error 2)");

  // An older, widely readable file becomes private on the next save.
  std::ofstream(path) << "old";
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(cache.save_cached_value(counting(33, 0)));
  struct stat info{};
  ::stat(path.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto nowhere = ZSMCache::file((dir.path() / "no" / "such" / "dir").string());
  EXPECT_EQ(nowhere.save_cached_value(counting(1, 0)).error().display(),
            "Save Error: No such file or directory (os error 2)");
}

TEST(ZsmCacheTest, FreshMemoryIsEmptyAndNoneRefuses) {
  EXPECT_EQ(read_back(ZSMCache::memory()), zsm::Bytes{});

  ZSMCache none;
  EXPECT_EQ(none.save_cached_value(counting(1, 0)).error().display(),
            "Save Error: No cache available for saving data.");
  EXPECT_EQ(none.get_cached_value().error().display(), "Retrieve Error: No cache available for retrieving data.");

  // Copies are independent.
  auto original = ZSMCache::memory();
  ASSERT_TRUE(original.save_cached_value(counting(3, 0)));
  auto copy = original;
  ASSERT_TRUE(copy.save_cached_value(counting(2, 9)));
  EXPECT_EQ(read_back(original), counting(3, 0));
}
