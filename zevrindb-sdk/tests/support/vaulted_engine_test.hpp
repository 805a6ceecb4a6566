#pragma once

// Fixture base for engine tests over a temporary data folder: the settings in
// its "data" folder, the secrets in the real encrypted secrets file beside
// it, and the engine's run time on a thread of its own. The fixture builds
// `engine` in its constructor, from `unlocked` and `data_storage`.

#include <array>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "zevrindb/core/secrets_vault/lockable_vault.hpp"
#include "zevrindb/drivers/registry.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/storage/filesystem_storage.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::sdk::testing {

class VaultedEngineTest : public ::testing::Test {
 protected:
  ~VaultedEngineTest() override {
    engine.reset();
    work.reset();
    io.stop();
    runner.join();
  }

  // The secrets file, unlocked with a key whose first byte is `key_byte`.
  std::shared_ptr<core::SecretStore> unlocked(std::uint8_t key_byte) {
    const std::array<std::uint8_t, 32> key{key_byte};
    EXPECT_TRUE(vault.unlock(dir.path() / "secrets.enc", core::MasterKeyBytes(key)));
    return vault.adapter();
  }

  std::shared_ptr<storage::FilesystemStorage> data_storage() {
    return storage::FilesystemStorage::create((dir.path() / "data").string()).value();
  }

  // A builder with the built-in drivers over the given settings and secrets.
  ZevrinDbBuilder engine_builder(std::shared_ptr<core::StorageBackend> settings,
                                 std::shared_ptr<core::SecretStore> secrets) {
    return ZevrinDb::builder()
        .registry(drivers::with_builtin_factories())
        .storage(std::move(settings))
        .secret_store(std::move(secrets));
  }

  template <typename T>
  T run(boost::asio::awaitable<T> work_item) {
    return boost::asio::co_spawn(io, std::move(work_item), boost::asio::use_future).get();
  }

  zevrindb::testing::TempDir dir;
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread runner{[this] { io.run(); }};
  core::LockableVault vault;
  std::unique_ptr<ZevrinDb> engine;
};

}  // namespace zevrindb::sdk::testing
