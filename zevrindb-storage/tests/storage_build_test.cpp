/*
 * Checks how a StorageConfig is turned into a back end: which settings are refused, which back end
 * comes out, and which log lines go with it. Configurations are filled in by hand, so the
 * environment plays no part in choosing the kind. Each LogCapture is created before the build() it
 * observes, so that it holds the lines of that call. The last test leaves StorageConfig aside and
 * runs coroutines directly on the init thread to see how an exception and a returned error come
 * back.
 */
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "config/s3_init_thread.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/storage/storage_config.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::storage {
namespace {

namespace logging = core::logging;

std::string build_internal_message(const core::ZevrinDbError& error) {
  const auto* internal = error.get_if<core::errors::Internal>();
  return internal ? internal->message : error.debug();
}

// A refusal reaches the caller as an error only; the empty capture keeps build() from logging it
// as well.
TEST(StorageBuild, RefusalsAreReturnedAndNotLogged) {
  struct Case {
    StorageConfig config;
    std::string message;
  };
  StorageConfig s3;
  s3.kind = StorageBackendKind::S3;
  StorageConfig zsm;
  zsm.kind = StorageBackendKind::Zsm;
  // The folder is set so that the vault configuration is the setting found missing.
  zsm.zsm_folder = "f";
  const std::vector<Case> cases = {
      {s3, "S3 storage requires ZEVRINDB_S3_BUCKET env var"},
      {zsm, "ZSM storage requires ZEVRINDB_ZSM_CONFIG, GATEWAY_CONFIG, or ZSM_STORAGE_ZSMCONFIG env var"},
  };
  for (const auto& c : cases) {
    logging::LogCapture capture;
    auto built = c.config.build();
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), "Internal error");
    EXPECT_EQ(build_internal_message(built.error()), c.message);
    EXPECT_TRUE(capture.events().empty());
  }
}

TEST(StorageBuild, LocalBackEndsAreBuiltWithTheirLogLines) {
  StorageConfig memory;
  memory.kind = StorageBackendKind::Memory;
  {
    logging::LogCapture capture;
    auto built = memory.build();
    ASSERT_TRUE(built);
    EXPECT_EQ((*built)->backend_name(), "memory");
    const auto events = capture.events("zevrindb_storage::config");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "Storage: ephemeral (in-memory) \u2014 data will be lost on restart");
  }

  zevrindb::testing::TempDir dir;
  StorageConfig files;
  files.kind = StorageBackendKind::Filesystem;
  // Neither directory exists yet, so build() has to create both levels.
  files.data_dir = (dir.path() / "nested" / "data").string();
  {
    logging::LogCapture capture;
    auto built = files.build();
    ASSERT_TRUE(built) << build_internal_message(built.error());
    EXPECT_EQ((*built)->backend_name(), "filesystem");
    EXPECT_TRUE(std::filesystem::is_directory(*files.data_dir));
    const auto events = capture.events("zevrindb_storage::config");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "Storage: local filesystem");
    EXPECT_EQ(events[0].field("path"), *files.data_dir);
  }

  // A root under a regular file cannot be created: the back end's own error comes back.
  std::ofstream(dir.path() / "plain-file") << "x";
  files.data_dir = (dir.path() / "plain-file" / "data").string();
  auto refused = files.build();
  ASSERT_FALSE(refused);
  EXPECT_NE(build_internal_message(refused.error()).find("Failed to create storage directory"), std::string::npos)
      << build_internal_message(refused.error());
}

// No endpoint or peer is set up here, because creation must succeed without one.
TEST(StorageBuild, S3IsBuiltOnItsOwnThreadWithoutContactingAServer) {
  StorageConfig config;
  config.kind = StorageBackendKind::S3;
  config.s3_bucket = "b";
  config.s3_prefix = "team///";
  logging::LogCapture capture;
  auto built = config.build();
  ASSERT_TRUE(built) << build_internal_message(built.error());
  EXPECT_EQ((*built)->backend_name(), "s3");
  // The location shows the prefix without its trailing slashes, while the log field below keeps it
  // as configured.
  EXPECT_EQ((*built)->backend_location(), "s3://b/team");
  const auto events = capture.events("zevrindb_storage::config");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "Storage: initializing S3...");
  EXPECT_EQ(events[0].field("bucket"), "b");
  EXPECT_EQ(events[0].field("prefix"), "team///");
  EXPECT_EQ(events[1].message, "Storage: S3 ready");

  // An absent prefix goes in as the empty text.
  config.s3_prefix.reset();
  logging::LogCapture second;
  auto root = config.build();
  ASSERT_TRUE(root);
  EXPECT_EQ((*root)->backend_location(), "s3://b");
  EXPECT_EQ(second.events("zevrindb_storage::config").at(0).field("prefix"), "");
}

TEST(StorageBuild, InitThreadReportsAFaultAsPanicked) {
  // The co_return after the throw makes the lambda a coroutine. Without it the body would be a
  // plain function that throws when called, not when awaited, and the fault would arise at another
  // point.
  auto result = detail::run_on_init_thread([]() -> boost::asio::awaitable<detail::BackendResult> {
    throw std::runtime_error("constructor fault");
    co_return std::unexpected(core::ZevrinDbError::internal("unreachable"));
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(build_internal_message(result.error()), "S3 init thread panicked");

  // An error that is returned, not thrown, must come through with its own text.
  auto refused = detail::run_on_init_thread([]() -> boost::asio::awaitable<detail::BackendResult> {
    co_return std::unexpected(core::ZevrinDbError::internal("constructor said no"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(build_internal_message(refused.error()), "constructor said no");
}

}  // namespace
}  // namespace zevrindb::storage
