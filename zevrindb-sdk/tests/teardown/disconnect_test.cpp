// Ending a session: what it leaves behind in the engine, the audit log and
// storage, whatever token it is given.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/repo_fixture.hpp"
#include "support/scripted_backend.hpp"
#include "teardown/common.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/storage/memory_storage.hpp"

namespace zevrindb::sdk::teardown_tests {
namespace {

using sdk::testing::ScriptedBackend;
using sdk::testing::workspace_with;
namespace logging = core::logging;

// These tests end sessions and check what remains in the session table, audit log, cache and
// storage. Storage calls go through a scripted backend that wraps an in-memory store, so a test
// can count them, make them fail, or read the store directly. Sessions from equal records share a
// workspace slot keyed by their `conn_hash`, and most storage checks build on that. Driver closes
// happen in the background after `disconnect` returns, so tests wait before they look at close
// counts or warnings. Members are declared in the order in which their initializers need one
// another.
class Disconnect : public ::testing::Test {
 protected:
  std::shared_ptr<DriverLog> drivers = std::make_shared<DriverLog>();
  std::shared_ptr<storage::InMemoryStorage> memory = std::make_shared<storage::InMemoryStorage>();
  std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>(memory);
  EngineRig rig{recording_rig(drivers, backend)};
  ZevrinDb& engine = *rig.engine;

  // The key must exist in the session's data, as the lookup result is dereferenced unchecked.
  std::string info_text(const std::string& token, std::string_view key) {
    return rig.run(engine.teardown().get_session(token)).value().as_object().find(key)->as_string();
  }
  // Gives the session's workspace a change that only a write-back stores.
  std::string dirty_workspace(const std::string& token) {
    const std::string key = info_text(token, "conn_hash");
    EXPECT_TRUE(engine.storage_repo()->save_workspace_cached("shared", key, workspace_with({"pad"})));
    return key;
  }
  // Reads the in-memory store directly, so the check does not add to the reads the scripted
  // backend counts.
  bool stored(const std::string& key) { return rig.run(memory->read(key)).value().has_value(); }
};

TEST_F(Disconnect, UnknownAndRepeatedTokensSucceedWithoutStorageWork) {
  const std::string token = rig.connect(postgres_record());
  dirty_workspace(token);
  ASSERT_TRUE(rig.run(engine.teardown().disconnect(token)));
  ASSERT_TRUE(eventually([&] { return drivers->closed == 1; }));
  // Forgets the storage calls of the first disconnect, so that the checks below see only those of
  // the repeats.
  backend->clear_record();

  logging::LogCapture capture;
  for (const std::string& again : {token, std::string("unknown"), token}) {
    ASSERT_TRUE(rig.run(engine.teardown().disconnect(again))) << again;
  }
  EXPECT_TRUE(backend->written_keys().empty());
  EXPECT_EQ(backend->reads(), 0);
  EXPECT_EQ(rig.run(memory->list("")).value().size(), 1u);  // only the first write-back
  // Waiting for pending closes first matters: a wrong second close could otherwise still be on its
  // way while the count reads 1.
  ASSERT_TRUE(background_closes_done());
  EXPECT_EQ(drivers->closed, 1);

  const auto destroyed = with_message(capture, "Session destroyed");
  ASSERT_EQ(destroyed.size(), 3u);
  // Index 1 is the "unknown" token, whose masked form shows none of its characters.
  EXPECT_EQ(destroyed[1].field("token"), "****");
  EXPECT_EQ(destroyed[0].field("token"), core::SessionToken(token).masked());
  // One entry for the real disconnect and three for the repeats: ending a session that does not
  // exist is audited too.
  EXPECT_EQ(rig.audit->entries(core::AuditAction::Disconnect).size(), 4u);
}

TEST_F(Disconnect, OneAuditEntryWithTheFullToken) {
  const std::string token = rig.connect(postgres_record());
  // Taken after connecting, so it is a lower bound for the disconnect's own timestamp.
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(rig.run(engine.teardown().disconnect(token)));
  const auto entries = rig.audit->entries(core::AuditAction::Disconnect);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].session_id, token);
  EXPECT_EQ(entries[0].details, "Session disconnected");
  EXPECT_EQ(entries[0].duration_ms, 0u);
  EXPECT_TRUE(entries[0].success);
  EXPECT_FALSE(entries[0].mcp);
  EXPECT_GE(entries[0].timestamp, before);
}

TEST_F(Disconnect, WaitsForAStatementHoldingTheGuard) {
  const std::string token = rig.connect(postgres_record());
  const auto guard = engine.query_execution().database_execution_guard(token).value();
  const auto flag = engine.teardown().session_active_flag(token).value();
  // This read lock plays the part of a running statement; the disconnect cannot finish while it is
  // held.
  auto reading = guard->try_read().value();

  // Started without waiting for the result, since waiting here would block on the lock this test
  // holds.
  auto ending = rig.start(engine.teardown().disconnect(token));
  // The disconnect queues as a writer, which keeps new readers out.
  ASSERT_TRUE(eventually([&] { return !guard->try_read().has_value(); }));
  // Closed at once, so that statements queued behind the reader refuse; the
  // session stays registered until the reader lets go.
  EXPECT_FALSE(flag->load());
  // The flag is already false, yet the lookup still succeeds: closing to new work and leaving the
  // session table are separate steps.
  EXPECT_TRUE(engine.teardown().session_active_flag(token));

  reading.unlock();
  ASSERT_TRUE(ending.get());
  EXPECT_FALSE(flag->load());
  EXPECT_FALSE(engine.teardown().session_active_flag(token));
}

TEST_F(Disconnect, SharedSlotIsFlushedFirstAndEvictedLast) {
  const std::string first = rig.connect(postgres_record());
  const std::string second = rig.connect(postgres_record());
  const std::string key = dirty_workspace(first);
  // Equal records give equal hashes, so both sessions use one cached workspace.
  ASSERT_EQ(info_text(second, "conn_hash"), key);

  ASSERT_TRUE(rig.run(engine.teardown().disconnect(first)));
  EXPECT_TRUE(stored(workspace_key("shared", key)));
  // The first disconnect writes the change back but must keep the slot, because the second session
  // still uses it.
  EXPECT_TRUE(engine.storage_repo()->cached_workspace("shared", key));

  ASSERT_TRUE(rig.run(engine.teardown().disconnect(second)));
  EXPECT_FALSE(engine.storage_repo()->cached_workspace("shared", key));
}

TEST_F(Disconnect, FailedWriteBackIsOnlyWarned) {
  const std::string token = rig.connect(postgres_record());
  dirty_workspace(token);
  // Only writes to keys matching this text are scripted to fail, and the disconnect must still
  // succeed.
  backend->fail_writes("workspace.json");
  logging::LogCapture capture;
  ASSERT_TRUE(rig.run(engine.teardown().disconnect(token)));
  const auto warned = with_message(capture, "workspace evict on disconnect failed (best-effort)");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, logging::Level::Warn);
  EXPECT_TRUE(warned[0].field("error").has_value());
  EXPECT_FALSE(rig.run(engine.teardown().session_exists(token)));
}

TEST_F(Disconnect, FailingDriverCloseIsWarnedInTheBackground) {
  const std::string token = rig.connect(postgres_record());
  drivers->fail_close = true;
  logging::LogCapture capture;
  ASSERT_TRUE(rig.run(engine.teardown().disconnect(token)));
  // The disconnect has already returned successfully; its warning comes later, so it must be
  // waited for before the first event is read.
  ASSERT_TRUE(eventually([&] { return !with_message(capture, "background driver disconnect failed").empty(); }));
  EXPECT_EQ(with_message(capture, "background driver disconnect failed")[0].field("error"),
            "Connection failed: scripted close failure");
}

TEST(DisconnectWithoutRepository, NoStorageWorkAndNoWarning) {
  auto drivers = std::make_shared<DriverLog>();
  EngineRig rig{recording_rig(drivers)};
  const std::string token = rig.connect(postgres_record());
  logging::LogCapture capture;
  ASSERT_TRUE(rig.run(rig.engine->teardown().disconnect(token)));
  // Waits for the background close so that its log events, too, are captured before the scan
  // below.
  ASSERT_TRUE(eventually([&] { return drivers->closed == 1; }));
  for (const auto& event : capture.events()) EXPECT_LT(event.level, logging::Level::Warn) << event.message;
}

}  // namespace
}  // namespace zevrindb::sdk::teardown_tests
