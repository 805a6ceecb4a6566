/*
 * Checks how MCP settings, the paired-client list and the activity log move between storage and
 * the engine's live state. Tests change something through engine->mcp(), then compare the pairing
 * object's settings with the stored profile or the lines left in the activity log. Storage trouble
 * is scripted on the backend, which can fail or hold reads and writes of shared/profile.json. A
 * test that needs such a failure after hydration purges the "shared" namespace first, so that the
 * next profile load goes back to the backend. The plain TEST cases build their own engine from
 * Parts, without the fixture.
 */
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "support/mcp_engine_test.hpp"
#include "zevrindb/core/json/date_time.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/mcp_state.hpp"

namespace zevrindb::sdk::testing {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// The time stamp is the present minus `age`, so 30 * 24h gives an entry thirty days old and
// retention can be tested without waiting. The cast fixes the precision at nanoseconds, whatever
// the tick of system_clock is.
core::AuditEntry mcp_entry(std::string details, std::chrono::system_clock::duration age) {
  core::AuditEntry entry;
  entry.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - age);
  entry.session_id = "system";
  entry.action = core::AuditAction::McpDenied;
  entry.details = std::move(details);
  entry.mcp = core::McpAuditInfo{};
  return entry;
}

// Keeps the order of the lines, so a comparison checks order as well as content. A line without a
// "details" member throws in at() and fails the test instead of being passed over.
std::vector<std::string> details_of(const std::vector<nlohmann::json>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(line.at("details").get<std::string>());
  return out;
}

// With empty Parts there is nothing to load from or write to, yet each call must still succeed:
// settings live in memory and the activity status reports an empty log that is not full.
TEST(McpStateWithoutRepository, HydratesAtOnceAndPersistsNothing) {
  auto engine = std::make_unique<ZevrinDb>(ZevrinDb::Parts{});
  EXPECT_FALSE(engine->mcp().mcp_is_hydrated());
  ASSERT_TRUE(run_sync(engine->mcp().mcp_hydrate()));
  EXPECT_TRUE(engine->mcp().mcp_is_hydrated());
  core::McpSettings on;
  on.enabled = true;
  ASSERT_TRUE(run_sync(engine->mcp().mcp_set_settings(on)));
  EXPECT_TRUE(run_sync(engine->mcp().mcp_settings()).value().enabled);
  EXPECT_TRUE(run_sync(engine->mcp().mcp_persist_paired()));
  const auto status = run_sync(engine->mcp().mcp_activity_status()).value();
  EXPECT_EQ(status.size_bytes, 0u);
  EXPECT_FALSE(status.full);
}

TEST_F(McpEngineTest, UnreadableStateFailsClosedAndOneLoadServesConcurrentCallersAfterRecovery) {
  // A stored profile: its load is one read, with no legacy fallback.
  auto elsewhere = std::make_shared<StorageRepository>(data_storage());
  // Written through a second repository, so the engine's own one has not seen the profile and has
  // to read it from the backend.
  ASSERT_TRUE(run(elsewhere->update_profile("shared", [](core::Profile& p) -> std::expected<void, core::ZevrinDbError> {
    p.mcp_settings.enabled = true;
    return {};
  })));
  core::logging::LogCapture capture;
  backend->fail_reads("shared/profile.json");
  // The second attempt shows that a failed load is not remembered as a finished one: it must fail
  // the same way again, not answer with default settings.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto settings = run(engine->mcp().mcp_settings());
    ASSERT_FALSE(settings);
    EXPECT_TRUE(settings.error().is<core::errors::McpStateUnavailable>());
    EXPECT_EQ(settings.error().message(), "MCP state storage is temporarily unavailable — retry");
  }
  EXPECT_FALSE(run(engine->mcp().mcp_activity_status()));
  EXPECT_TRUE(logged(capture, "MCP state hydration failed; failing closed until a retry succeeds"));
  EXPECT_FALSE(engine->mcp().mcp_is_hydrated());

  backend->fail_reads(std::nullopt);
  // Clears the failed reads from the record, so that the count checked at the end covers the
  // recovery alone.
  backend->clear_record();
  // The hold must be in place before the callers start. It keeps the first load in flight, which
  // gives the other callers the chance to join it.
  backend->hold_reads("shared/profile.json");
  std::vector<std::future<std::expected<core::McpSettings, core::ZevrinDbError>>> callers;
  for (int i = 0; i < 20; ++i) callers.push_back(asio::co_spawn(io, engine->mcp().mcp_settings(), asio::use_future));
  ASSERT_TRUE(backend->wait_until_held());
  backend->release();
  for (auto& caller : callers) EXPECT_TRUE(caller.get().value().enabled);
  // Twenty callers, one read: they shared a single load instead of each starting one.
  EXPECT_EQ(backend->reads(), 1);
  EXPECT_TRUE(engine->mcp().mcp_is_hydrated());
}

// The size limit is compared only when it changes, and only downwards of
// the log's size is refused; equal is accepted and reports full.
TEST(McpSizeLimit, ChangedLimitIsComparedWithTheLogSize) {
  struct Case {
    const char* name;
    std::uint64_t log_bytes;
    std::uint32_t stored_mb;
    std::uint32_t new_mb;
    bool accepted;
    bool full_after;
  };
  // A megabyte here is 1,048,576 bytes, so 10 MB is 10,485,760 and the first log is one byte too
  // large. 25 MB is 26,214,400, still below 30,000,000. After a refusal the stored limit goes on
  // deciding `full`: 50 MB leaves room in the first case, 10 MB does not in the second. The last
  // case passes because the limit itself is not changed, so other settings stay editable while the
  // log is too large.
  const Case cases[] = {
      {"below the log", 10'485'761, 50, 10, false, false},
      {"raised but still below", 30'000'000, 10, 25, false, true},
      {"equal to the log", 10'485'760, 50, 10, true, true},
      {"unchanged while larger", 30'000'000, 10, 10, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zevrindb::testing::TempDir dir;
    const auto path = dir.path() / "mcp-activity.jsonl";
    {
      // The inner scope closes the stream, so the whole file is written before the store opens it.
      // Binary mode keeps the newline one byte long, which the exact sizes depend on.
      std::ofstream out(path, std::ios::binary);
      out << std::string(c.log_bytes - 1, 'x') << '\n';
    }
    auto store = run_sync(auth::McpActivityStore::open(path)).value();
    ZevrinDb::Parts parts;
    parts.mcp_activity = store;
    ZevrinDb engine(std::move(parts));
    ASSERT_TRUE(run_sync(engine.mcp().mcp_hydrate()));
    core::McpSettings start;
    start.activity_max_size_mb = c.stored_mb;
    // Goes straight to the pairing object, past the size comparison in mcp_set_settings, which
    // could refuse a 10 MB limit under a log of 30,000,000 bytes.
    engine.mcp().mcp_pairing().set_settings(start);  // as if stored before the log grew

    core::McpSettings next = engine.mcp().mcp_pairing().settings();
    next.activity_max_size_mb = c.new_mb;
    // A second change travels with the limit. If the limit is refused, this one must be dropped
    // too, which the check for the old value of 50 shows.
    next.default_rows = 20;
    auto changed = run_sync(engine.mcp().mcp_set_settings(next));
    EXPECT_EQ(changed.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_TRUE(changed.error().is<core::errors::McpActivityLimitBelowCurrentSize>());
      EXPECT_EQ(changed.error().message(), "MCP activity is already larger than the requested size limit");
      EXPECT_EQ(engine.mcp().mcp_pairing().settings().default_rows, 50u);  // nothing changed
    }
    const auto status = run_sync(engine.mcp().mcp_activity_status()).value();
    EXPECT_EQ(status.size_bytes, c.log_bytes);
    EXPECT_EQ(status.full, c.full_after);
  }
}

// The log is read straight after the settings call returns, so pruning has to be finished by then
// and not left to a later maintenance run. With seven days kept, the thirty-day entry goes and the
// one-hour entry stays.
TEST_F(McpEngineTest, LoweredRetentionRemovesOldEntriesBeforeReturning) {
  run(activity->append(mcp_entry("old", 30 * 24h)));
  run(activity->append(mcp_entry("new", 1h)));
  core::McpSettings seven;
  seven.activity_retention_days = 7;
  set(seven);
  EXPECT_EQ(details_of(activity_lines()), std::vector<std::string>{"new"});
  EXPECT_EQ(stored_profile().mcp_settings.activity_retention_days, 7u);
}

// Mended: the new policy is not put in force when the profile cannot be
// loaded to store it, so the caller's error and the state agree.
TEST_F(McpEngineTest, ProfileLoadFailureDuringASettingsChangeChangesNothing) {
  // This entry is the witness: if the seven-day policy took effect in spite of the error, it would
  // be pruned.
  run(activity->append(mcp_entry("old", 30 * 24h)));
  // Hydrating first puts the coming failure in the settings change itself. A failure during
  // hydration would surface as McpStateUnavailable instead of the repository's error.
  ASSERT_TRUE(run(engine->mcp().mcp_hydrate()));
  engine->storage_repo()->purge_namespace("shared");
  backend->fail_reads("shared/profile.json");
  core::McpSettings next = settings_on();
  next.activity_retention_days = 7;
  auto changed = run(engine->mcp().mcp_set_settings(next));
  ASSERT_FALSE(changed);
  EXPECT_EQ(message_of(changed.error()), "scripted read failure");  // the repository's error, unchanged
  EXPECT_FALSE(engine->mcp().mcp_pairing().settings().enabled);
  EXPECT_EQ(details_of(activity_lines()), std::vector<std::string>{"old"});
  backend->fail_reads(std::nullopt);
  EXPECT_FALSE(stored_profile().mcp_settings.enabled);
}

TEST_F(McpEngineTest, ConcurrentEditsOfDifferentMembersBothPersist) {
  ASSERT_TRUE(run(engine->mcp().mcp_hydrate()));
  // Holding the first write keeps that edit unfinished while the second one starts. If the second
  // worked from a copy taken before the first edit, one of the two changes would be lost.
  backend->hold_writes("shared/profile.json");
  auto first = asio::co_spawn(
      io, engine->mcp().mcp_update_settings([](core::McpSettings& s) -> std::expected<void, core::ZevrinDbError> {
        s.enabled = true;
        return {};
      }),
      asio::use_future);
  ASSERT_TRUE(backend->wait_until_held());
  auto second = asio::co_spawn(
      io,
      engine->mcp().mcp_set_client_override("client-a", core::McpClientOverride{.connection_allowlist = std::nullopt,
                                                                                .tool_groups = std::nullopt,
                                                                                .default_rows = 5}),
      asio::use_future);
  backend->release();
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  const auto stored = stored_profile().mcp_settings;
  EXPECT_TRUE(stored.enabled);
  EXPECT_EQ(stored.client_overrides.count("client-a"), 1u);
  // Storage and memory must agree as a whole, not just in the two members that were edited.
  EXPECT_EQ(stored, engine->mcp().mcp_pairing().settings());

  ASSERT_TRUE(run(engine->mcp().mcp_remove_client_override("client-a")));
  EXPECT_TRUE(stored_profile().mcp_settings.client_overrides.empty());
}

// Mended: a revocation that could not be stored stays in force and is
// written by the next maintenance run, so a restart cannot undo it.
TEST_F(McpEngineTest, FailedRevocationPersistIsWrittenByTheNextMaintenance) {
  set(settings_on());
  const std::string client = pair("Claude");
  // Without the purge the repository could work from the profile it already holds, and the
  // scripted read failure would not be reached.
  engine->storage_repo()->purge_namespace("shared");
  backend->fail_reads("shared/profile.json");
  core::logging::LogCapture capture;
  // The call succeeds although storing failed: the client is revoked in memory at once, and the
  // pending flag records that the write is still owed.
  ASSERT_TRUE(run(engine->mcp().mcp_revoke_client(client)));
  EXPECT_TRUE(engine->mcp().mcp_pairing().client(client)->revoked);
  EXPECT_TRUE(engine->mcp().mcp_registry_pending());
  EXPECT_TRUE(logged(capture, "MCP paired-client persist failed"));

  backend->fail_reads(std::nullopt);
  // Storage still holds the unrevoked client, which is what a restart at this point would load.
  EXPECT_FALSE(stored_profile().mcp_paired_clients.at(0).revoked);
  // Pruning the activity log also writes a pending registry, and the flag drops once that write
  // has gone through.
  run(engine->mcp().mcp_prune_activity());
  EXPECT_FALSE(engine->mcp().mcp_registry_pending());
  EXPECT_TRUE(stored_profile().mcp_paired_clients.at(0).revoked);
}

// An unreadable profile hydrates as the default (nothing granted) and its
// bytes are kept aside before the first write over it.
TEST_F(McpEngineTest, UnreadableProfileGrantsNothingAndIsCopiedAside) {
  // Cut off in the middle of `true`, so it cannot be parsed, although the readable part looks like
  // a grant.
  const std::string garbage = "{\"mcp_settings\": {\"enabled\": tru";
  std::filesystem::create_directories(dir.path() / "data" / "shared");
  {
    std::ofstream(dir.path() / "data" / "shared" / "profile.json", std::ios::binary) << garbage;
  }
  EXPECT_FALSE(run(engine->mcp().mcp_settings()).value().enabled);
  EXPECT_TRUE(engine->mcp().mcp_pairing().paired_clients().empty());
  set(settings_on());
  (void)stored_profile();
  std::vector<std::string> copies;
  // The ending of the copy's name is not fixed here, so copies are found by prefix. The comparison
  // below then asks for exactly one, equal to the original byte for byte.
  for (const auto& item : std::filesystem::directory_iterator(dir.path() / "data" / "shared")) {
    if (item.path().filename().string().starts_with("profile.json.unreadable-")) {
      std::ifstream in(item.path(), std::ios::binary);
      copies.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  EXPECT_EQ(copies, std::vector<std::string>{garbage});
}

}  // namespace
}  // namespace zevrindb::sdk::testing
