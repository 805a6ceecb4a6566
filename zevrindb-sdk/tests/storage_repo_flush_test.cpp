/*
 * Checks how cached documents reach the storage back end, by the timed flush task, an explicit
 * flush, an eviction or a profile update. Tests on real files use a temporary directory; the
 * others use the scripted back end, which can fail or hold a write so that a save can land in the
 * middle of it. What they protect is that a document stays dirty until its latest content is
 * stored, that profiles and workspaces are written in a fixed order, and that a document that does
 * not read is copied before it is replaced.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/repo_fixture.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/storage/filesystem_storage.hpp"
#include "zevrindb/testing/manual_clock.hpp"
#include "zevrindb/testing/wait_until.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::sdk {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace testing;
using namespace std::chrono_literals;

std::string file_text(const fs::path& path) {
  // Binary mode keeps the bytes as written, so the text can be compared exactly; a file that does
  // not open gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

core::SavedConnection saved_connection(std::string id) {
  core::SavedConnection c;
  c.id = std::move(id);
  c.name = "conn " + c.id;
  c.database_type = "postgres";
  c.host = "db-" + c.id + ".example";
  c.database = "app";
  c.created_at = "2025-01-02T03:04:05+00:00";
  c.updated_at = c.created_at;
  return c;
}

// A run time on its own thread for tests that act while a flush is in flight.
class Runner {
 public:
  // The members are built in the order io_, work_, thread_, so the guard is in place before run()
  // starts; without it run() could return at once for lack of work.
  Runner() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  // Stops the run time, abandoning what still waits on it (the flush task).
  ~Runner() {
    work_.reset();
    // Dropping the guard would let run() end only when no handler is left; stop() ends it even
    // while a task still waits. The join comes before io_ is destroyed.
    io_.stop();
    thread_.join();
  }
  template <typename T>
  std::future<T> spawn(asio::awaitable<T> task) {
    // One thread serves the context, so spawned tasks interleave on it and do not run in parallel;
    // get() on the future hands over the result or rethrows.
    return asio::co_spawn(io_, std::move(task), asio::use_future);
  }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

std::vector<core::logging::CapturedEvent> warnings_with(const core::logging::LogCapture& capture,
                                                        std::string_view message) {
  std::vector<core::logging::CapturedEvent> found;
  for (auto& event : capture.events("zevrindb_sdk::storage_repo")) {
    if (event.level == core::logging::Level::Warn && event.message == message) found.push_back(std::move(event));
  }
  return found;
}

TEST(FlushTask, WritesSavedDocumentsToTheirFilesWithinTheInterval) {
  zevrindb::testing::TempDir dir;
  auto storage = storage::FilesystemStorage::create(dir.path().string()).value();
  auto clock = std::make_shared<zevrindb::testing::ManualClock>();
  auto repo = std::make_shared<StorageRepository>(storage, clock);
  ASSERT_EQ(repo->flush_interval_secs(), 1u);

  core::Profile profile;
  profile.settings.theme = "dark";
  profile.saved_connections.push_back(saved_connection("c1"));
  const core::Workspace workspace = workspace_with({"a"});
  {
    Runner runner;
    StorageRepository::start_flush_task(repo, runner.io().get_executor());
    // Past the first, immediate cycle: the task waits for the next tick.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    repo->save_profile_cached("shared", profile);
    ASSERT_TRUE(repo->save_workspace_cached("shared", "w1", workspace));
    EXPECT_TRUE(repo->cached_profile("shared")->dirty);
    clock->advance(1s);
    // The manual clock starts the cycle, but the files are written on the runner's thread, so the
    // result is polled for in real time.
    EXPECT_TRUE(zevrindb::testing::wait_until(
        [&] { return !repo->cached_profile("shared")->dirty && !repo->cached_workspace("shared", "w1")->dirty; }, 10s))
        << "not flushed at the tick";
  }
  // The runner is gone and its thread joined, so no flush is writing while the file is read.
  const std::string profile_text = file_text(dir.path() / "shared/profile.json");
  EXPECT_EQ(profile_text, core::json::to_pretty(profile));
  EXPECT_FALSE(profile_text.ends_with("\n"));
  EXPECT_THAT(profile_text, StartsWith("{\n  \"settings\": {\n"));

  // A second repository starts with an empty cache and has to read what the first one wrote.
  StorageRepository second(storage);
  EXPECT_EQ(run_sync(second.load_profile("shared")).value(), profile);
  core::Workspace expected = workspace;
  // The save raised the version from 0 to 1 in the repository, while the test's own copy still
  // says 0.
  expected.version = 1;
  EXPECT_EQ(run_sync(second.load_workspace("shared", "w1")).value(), expected);
}

TEST(FlushTask, ConcurrentUpdatesAreAllWrittenWhileFlushesRun) {
  zevrindb::testing::TempDir dir;
  auto repo = std::make_shared<StorageRepository>(storage::FilesystemStorage::create(dir.path().string()).value());
  asio::thread_pool pool(4);
  std::atomic<bool> updating{true};

  // running refers to the test's flag, which stays valid because flushing.get() is waited for
  // before the test ends.
  auto flusher = [](std::shared_ptr<StorageRepository> repo, std::atomic<bool>& running) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (running) {
      EXPECT_TRUE(co_await repo->flush_now());
      timer.expires_after(10ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
  };
  auto flushing = asio::co_spawn(pool, flusher(repo, updating), asio::use_future);

  auto append = [](std::shared_ptr<StorageRepository> repo, int index) -> asio::awaitable<void> {
    auto add = [index](core::Profile& profile) -> std::expected<void, core::ZevrinDbError> {
      profile.saved_connections.push_back(saved_connection("c" + std::to_string(index)));
      return {};
    };
    EXPECT_TRUE(co_await repo->update_profile("ns", std::move(add)));
  };
  std::vector<std::future<void>> updates;
  // Each update appends its own id; if two of them worked from the same old profile, one would be
  // lost and the count would fall below 50.
  for (int i = 0; i < 50; ++i) updates.push_back(asio::co_spawn(pool, append(repo, i), asio::use_future));
  for (auto& update : updates) update.get();
  // Order matters: the flusher is told to stop after the last update, then awaited, and one more
  // flush stores what its last round missed. The pool is joined last, since it runs that flush
  // too.
  updating = false;
  flushing.get();
  ASSERT_TRUE(asio::co_spawn(pool, repo->flush_now(), asio::use_future).get());
  pool.join();

  const auto written = core::json::from_text<core::Profile>(file_text(dir.path() / "ns/profile.json"));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->saved_connections.size(), 50u);
  EXPECT_FALSE(repo->cached_profile("ns")->dirty);
}

TEST_F(RepoTest, ASaveDuringAnInFlightWriteStaysDirtyForTheNextCycle) {
  Runner runner;
  core::Profile first;
  first.settings.theme = "dark";
  repo->save_profile_cached("ns", first);

  // Holds the write of the first profile, so the second is saved after the flush took its text and
  // before it finishes.
  backend->hold_writes("ns/profile.json");
  auto flushing = runner.spawn(repo->flush_now());
  ASSERT_TRUE(backend->wait_until_held());
  core::Profile second = first;
  second.settings.theme = "light";
  repo->save_profile_cached("ns", second);
  backend->release();
  ASSERT_TRUE(flushing.get());

  // The finished write stored the dark theme; turning the entry clean now would lose the light
  // one.
  EXPECT_TRUE(repo->cached_profile("ns")->dirty);
  ASSERT_TRUE(runner.spawn(repo->flush_now()).get());
  EXPECT_FALSE(repo->cached_profile("ns")->dirty);
  EXPECT_EQ(stored("ns/profile.json"), core::json::to_pretty(second));
}

TEST_F(RepoTest, AnUpdatedProfileIsStoredBeforeTheUpdateReturns) {
  auto add = [](core::Profile& profile) -> std::expected<void, core::ZevrinDbError> {
    profile.saved_connections.push_back(saved_connection("c1"));
    return {};
  };
  ASSERT_TRUE(run_sync(repo->update_profile("ns", add)));
  EXPECT_THAT(backend->written_keys(), ElementsAre("ns/profile.json"));
  EXPECT_FALSE(repo->cached_profile("ns")->dirty);
  EXPECT_EQ(core::json::from_text<core::Profile>(stored("ns/profile.json").value())->saved_connections.size(), 1u);

  // A change that fails stores nothing; one that changes nothing writes nothing.
  auto refuse = [](core::Profile&) -> std::expected<void, core::ZevrinDbError> {
    return std::unexpected(core::ZevrinDbError::bad_request("no"));
  };
  // Neither the refused change nor the empty one writes, so the count of keys stays at 1.
  EXPECT_FALSE(run_sync(repo->update_profile("ns", refuse)));
  auto keep = [](core::Profile&) -> std::expected<void, core::ZevrinDbError> { return {}; };
  ASSERT_TRUE(run_sync(repo->update_profile("ns", keep)));
  EXPECT_EQ(backend->written_keys().size(), 1u);
}

TEST_F(RepoTest, AFailingProfileWriteHoldsBackTheCycleAndIsRetried) {
  core::logging::LogCapture capture;
  repo->save_profile_cached("ns", core::Profile{});
  save_workspace("w1", workspace_with({"a"}));
  // Just the profile is made to fail, yet the workspace is not written either: the profile goes
  // first and its failure ends the cycle.
  backend->fail_writes("profile.json");

  run_sync(repo->run_flush_cycle());
  run_sync(repo->run_flush_cycle());
  EXPECT_THAT(backend->written_keys(), IsEmpty());
  // A cycle reports its failure as a warning, one for each of the two runs.
  EXPECT_EQ(warnings_with(capture, "Background flush failed: Internal error").size(), 2u);
  EXPECT_TRUE(repo->cached_profile("ns")->dirty);
  // A failed write must not record its hash; otherwise the entry would pass for persisted and not
  // be retried.
  EXPECT_EQ(repo->cached_profile("ns")->persisted_hash, 0u);
  EXPECT_TRUE(repo->cached_workspace("ns", "w1")->dirty);

  backend->fail_writes(std::nullopt);
  run_sync(repo->run_flush_cycle());
  EXPECT_THAT(backend->written_keys(), ElementsAre("ns/profile.json", "ns/w1/workspace.json"));
  EXPECT_EQ(warnings_with(capture, "Background flush failed: Internal error").size(), 2u);
  EXPECT_FALSE(repo->cached_profile("ns")->dirty);
  EXPECT_FALSE(repo->cached_workspace("ns", "w1")->dirty);
}

TEST_F(RepoTest, EvictDropsOnlyAWorkspaceThatEndedClean) {
  repo->save_profile_cached("ns", core::Profile{});
  save_workspace("w1", workspace_with({"a"}));

  backend->fail_writes("w1/workspace.json");
  // The workspace is written first here; its failure keeps the entry in the cache and stops before
  // the profile.
  EXPECT_FALSE(run_sync(repo->evict("ns", "w1")));
  EXPECT_TRUE(repo->cached_workspace("ns", "w1"));
  EXPECT_THAT(backend->written_keys(), IsEmpty());  // nor the profile
  backend->fail_writes(std::nullopt);

  Runner runner;
  backend->hold_writes("w1/workspace.json");
  auto evicting = runner.spawn(repo->evict("ns", "w1"));
  ASSERT_TRUE(backend->wait_until_held());
  // Saved while the eviction is writing the one-pad version, so the entry is dirty again when the
  // write ends and is kept, though the eviction succeeds.
  save_workspace("w1", workspace_with({"a", "b"}));
  backend->release();
  ASSERT_TRUE(evicting.get());
  EXPECT_TRUE(repo->cached_workspace("ns", "w1")->dirty);
  EXPECT_FALSE(repo->cached_profile("ns")->dirty);

  ASSERT_TRUE(runner.spawn(repo->evict("ns", "w1")).get());
  EXPECT_FALSE(repo->cached_workspace("ns", "w1"));
  EXPECT_TRUE(repo->cached_profile("ns"));
  // Read from the back end again, since the entry was dropped; two pads show that the later save
  // was stored.
  EXPECT_EQ(load_workspace("w1").scratchpads.size(), 2u);
}

// A back end that keeps replaced copies until a flush ends (the vault) is
// told so after every flush, a failed one too.
TEST_F(RepoTest, EveryFlushEndsOnceAfterItsWrites) {
  struct FlushCase {
    const char* what;
    std::function<asio::awaitable<std::expected<void, core::ZevrinDbError>>()> flush;
    bool succeeds;
    // One number for each end of a flush: how many writes had been recorded by then. {2} is a
    // single end after two writes, {0} one that came although nothing was written.
    std::vector<std::size_t> ends;
  };
  auto add = [](core::Profile& profile) -> std::expected<void, core::ZevrinDbError> {
    profile.saved_connections.push_back(saved_connection("c1"));
    return {};
  };
  const std::vector<FlushCase> cases = {
      {"flush_now", [&] { return repo->flush_now(); }, true, {2}},
      {"flush_workspace", [&] { return repo->flush_workspace("ns", "w1"); }, true, {2}},
      {"evict", [&] { return repo->evict("ns", "w1"); }, true, {2}},
      {"update_profile", [&] { return repo->update_profile("ns", add); }, true, {1}},
      {"a failing flush_now", [&] { return repo->flush_now(); }, false, {0}},
  };
  std::uint32_t round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core::Profile changed;  // differs from the stored one, so it is written
    // 101 in the first round up to 105 in the last, so no round saves the profile the one before
    // it stored.
    changed.settings.page_size = 100 + ++round;
    repo->save_profile_cached("ns", changed);
    save_workspace("w1", workspace_with({c.what}));
    backend->clear_record();
    if (!c.succeeds) backend->fail_writes("profile.json");
    EXPECT_EQ(run_sync(c.flush()).has_value(), c.succeeds);
    backend->fail_writes(std::nullopt);
    EXPECT_EQ(backend->flush_ends(), c.ends);
  }
}

TEST_F(RepoTest, FlushWorkspaceWritesTheWorkspaceThenItsProfile) {
  repo->save_profile_cached("ns", core::Profile{});
  repo->save_profile_cached("other", core::Profile{});
  save_workspace("w1", workspace_with({"a"}));
  save_workspace("w2", workspace_with({"a"}));
  // The second workspace and the other namespace's profile are dirty as well, but the flush leaves
  // them alone.
  ASSERT_TRUE(run_sync(repo->flush_workspace("ns", "w1")));
  EXPECT_THAT(backend->written_keys(), ElementsAre("ns/w1/workspace.json", "ns/profile.json"));
}

// A document that does not read is served as the default; its bytes are kept
// aside before the first write replaces them.
TEST_F(RepoTest, UnreadableDocumentsAreCopiedAsideBeforeTheyAreReplaced) {
  core::logging::LogCapture capture;
  // A paired client without last_seen, and a cell kind a newer version wrote.
  const std::string bad_profile =
      R"({"saved_connections":[],"mcp_paired_clients":[{"client_id":"c","name":"n","pubkey":"k","created":"t","revoked":false}]})";
  const std::string bad_workspace =
      R"({"scratchpads":[{"id":"p","title":"t","cells":[{"id":"c","cell_type":"python","content":""}],"created_at":"x","updated_at":"x"}]})";
  store("ns/profile.json", bad_profile);
  store("ns/w1/workspace.json", bad_workspace);

  EXPECT_EQ(load_profile(), core::Profile{});
  EXPECT_EQ(load_workspace("w1"), core::Workspace{});

  // A failed copy leaves the document in place; the update that could not
  // be stored says so and is not kept, the cached workspace stays dirty.
  auto add = [](core::Profile& profile) -> std::expected<void, core::ZevrinDbError> {
    profile.saved_connections.push_back(saved_connection("c1"));
    return {};
  };
  // Matches the copies and not the documents, so it is the failed copy that keeps the document
  // from being replaced.
  backend->fail_writes(".unreadable-");
  EXPECT_FALSE(run_sync(repo->update_profile("ns", add)));
  save_workspace("w1", workspace_with({"a"}));
  // The failed update left the profile clean, so this failure comes from copying the workspace.
  EXPECT_FALSE(run_sync(repo->flush_now()));
  EXPECT_EQ(stored("ns/profile.json"), bad_profile);
  EXPECT_FALSE(repo->cached_profile("ns")->dirty);
  EXPECT_TRUE(repo->cached_profile("ns")->value.saved_connections.empty());
  EXPECT_TRUE(repo->cached_workspace("ns", "w1")->dirty);
  backend->fail_writes(std::nullopt);

  ASSERT_TRUE(run_sync(repo->update_profile("ns", add)));
  flush();
  const auto keys = run_sync(memory->list("ns/")).value();
  std::string profile_copy, workspace_copy;
  for (const std::string& key : keys) {
    if (key.starts_with("ns/profile.json.unreadable-")) profile_copy = key;
    if (key.starts_with("ns/w1/workspace.json.unreadable-")) workspace_copy = key;
  }
  ASSERT_FALSE(profile_copy.empty()) << ::testing::PrintToString(keys);
  ASSERT_FALSE(workspace_copy.empty()) << ::testing::PrintToString(keys);
  // The suffix is a time in milliseconds, of the form 20250102T030405.678Z.
  EXPECT_THAT(profile_copy, ::testing::MatchesRegex(R"(ns/profile\.json\.unreadable-[0-9]{8}T[0-9]{6}\.[0-9]{3}Z)"));
  EXPECT_EQ(stored(profile_copy), bad_profile);
  EXPECT_EQ(stored(workspace_copy), bad_workspace);
  // The record that did not read is written back as it was, after the new one.
  const auto written = core::json::parse(stored("ns/profile.json").value()).value();
  EXPECT_EQ(written.as_object().find("saved_connections")->as_array().size(), 1u);
  const auto& clients = written.as_object().find("mcp_paired_clients")->as_array();
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(core::json::to_compact(clients[0]),
            R"({"client_id":"c","name":"n","pubkey":"k","created":"t","revoked":false})");

  const auto warned = warnings_with(capture, "Stored document did not read; kept a copy before replacing it");
  // One warning for each document; the earlier attempts, whose copies failed, do not count as a
  // kept copy.
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[0].field("key"), "ns/profile.json");
  EXPECT_THAT(warned[0].field("error").value_or(""), ::testing::HasSubstr("missing field `last_seen`"));

  // Once only.
  ASSERT_TRUE(run_sync(repo->update_profile("ns", add)));
  flush();
  // The documents read now, so the same number of keys means that no further copies were made.
  EXPECT_EQ(run_sync(memory->list("ns/")).value().size(), keys.size());
}

}  // namespace
}  // namespace zevrindb::sdk
