// The engine as the builder makes it: defaults for every input left out,
// chained setters, the repository and its flush task, and the accessors that
// report the vault and the registry.

#include <stdexcept>

#include <gtest/gtest.h>

#include "engine/support/engine_harness.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/storage/memory_storage.hpp"

namespace zevrindb::sdk::testing {
namespace {

namespace logging = core::logging;

// Reports biometric support and does nothing else. The other methods throw, so a test fails at
// once if building the engine or asking about its key tries to unlock, create, look up or delete
// one.
class BiometricKeyStore final : public core::MasterKeyStore {
 public:
  Result<core::MasterKey> unlock(std::string) override { throw std::logic_error("not used"); }
  Result<core::MasterKey> initialize() override { throw std::logic_error("not used"); }
  Result<bool> exists() override { throw std::logic_error("not used"); }
  Result<void> delete_() override { throw std::logic_error("not used"); }
  bool has_biometric() const override { return true; }
};

using BuilderTest = EngineHarness;

TEST_F(BuilderTest, AnEmptyBuilderGivesTheDefaults) {
  build(ZevrinDb::builder());
  EXPECT_TRUE(engine->session_services().supported_databases().empty());
  EXPECT_EQ(engine->storage_repo(), nullptr);
  EXPECT_EQ(engine->secret_store(), nullptr);
  EXPECT_EQ(engine->legacy_secret_store(), nullptr);
  EXPECT_FALSE(engine->lockable_vault().has_value());
  // An audit log left out becomes a NoopAuditLog and not a null pointer, so callers can log
  // without checking; the next line sends it an empty entry and expects success.
  EXPECT_NE(dynamic_cast<const NoopAuditLog*>(engine->audit().get()), nullptr);
  EXPECT_TRUE(run(engine->audit()->log(core::AuditEntry{})));
  EXPECT_NE(engine->session_manager(), nullptr);
  EXPECT_EQ(engine->session_ttl_secs(), 120u);
  // No vault was given, so there is nothing to hold the key locked.
  EXPECT_FALSE(engine->master_key().is_locked());
  EXPECT_FALSE(engine->master_key().has_biometric());
  EXPECT_FALSE(engine->mcp_available());

  const ops::query::QueryLimits& limits = engine->query_limits();
  // 64 MiB, which is 67,108,864 bytes.
  EXPECT_EQ(limits.max_result_bytes, 64u * 1024 * 1024);
  EXPECT_EQ(limits.timeout, std::chrono::seconds(30));
  EXPECT_EQ(limits.cancel_grace, std::chrono::seconds(1));
  EXPECT_EQ(limits.max_query_bytes, 1'000'000u);
  EXPECT_EQ(limits.select_limit, 1000u);
  EXPECT_EQ(limits.max_rows, 10'000u);
  EXPECT_FALSE(limits.read_only_rail);

  // A token that never had a session gives an error and not some starting generation number.
  const auto generation = engine->session_services().database_generation("never-connected");
  ASSERT_FALSE(generation);
  EXPECT_EQ(generation.error().message(), "Session not found or expired");
}

TEST_F(BuilderTest, SettersReplaceOrAppendInCallOrder) {
  auto first = std::make_shared<RecordingAuditLog>();
  auto second = std::make_shared<RecordingAuditLog>();
  core::LockableVault vault;  // a new vault is locked
  // The calls are interleaved on purpose. audit holds one value, so second replaces first, while
  // factory_reset_extra_path adds to a list, so its three paths must all be there in call order.
  build(ZevrinDb::builder()
            .audit(first)
            .factory_reset_extra_path("/tmp/one")
            .audit(second)
            .factory_reset_extra_path("/tmp/two")
            .factory_reset_extra_path("/tmp/three")
            .lockable_vault(vault)
            .master_key_store(std::make_shared<BiometricKeyStore>())
            .session_idle_timeout_secs(45)
            .mcp_available(true));
  EXPECT_EQ(engine->audit(), second);
  EXPECT_EQ(engine->factory_reset_extra_paths(),
            (std::vector<std::filesystem::path>{"/tmp/one", "/tmp/two", "/tmp/three"}));
  // The locked state comes from the vault and the biometric answer from the key store, so both
  // inputs must have reached the master key.
  EXPECT_TRUE(engine->master_key().is_locked());
  EXPECT_TRUE(engine->master_key().has_biometric());
  EXPECT_EQ(engine->session_ttl_secs(), 45u);
  EXPECT_TRUE(engine->mcp_available());
}

TEST_F(BuilderTest, AStorageBackEndGetsARepositoryAndOneFlushTask) {
  // Capturing has to start before the engine is built, because the event is logged during the
  // build.
  logging::LogCapture capture;
  auto backend = std::make_shared<storage::InMemoryStorage>();
  build(ZevrinDb::builder().storage(backend).flush_interval_secs(1));
  ASSERT_NE(engine->storage_repo(), nullptr);
  EXPECT_EQ(engine->storage_repo()->flush_interval_secs(), 1u);

  const auto events = capture.events("zevrindb_sdk::builder");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Storage repository initialized with background flush");
  EXPECT_EQ(events[0].field("backend"), "memory");

  // The flush task writes a cached change by itself.
  engine->storage_repo()->save_profile_cached("shared", core::Profile{});
  // The interval is one second, so the write is due soon; ten seconds is only the ceiling that
  // keeps a broken flush from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool written = false;
  while (!written && std::chrono::steady_clock::now() < deadline) {
    // Turning the io context gives the flush task its chance to run. Each pass waits at most 100
    // ms before the store is asked again.
    io.run_one_for(std::chrono::milliseconds(100));
    // An error from exists counts as not written yet, so the loop just tries again.
    written = run(backend->exists(profile_key("shared"))).value_or(false);
  }
  EXPECT_TRUE(written);
}

TEST_F(BuilderTest, WithoutStorageNothingAboutARepositoryIsLogged) {
  logging::LogCapture capture;
  build(ZevrinDb::builder());
  // Reads the same log target as the test above, so an empty list means that the event was not
  // sent.
  EXPECT_TRUE(capture.events("zevrindb_sdk::builder").empty());
}

}  // namespace
}  // namespace zevrindb::sdk::testing
