/*
 * Checks how the storage repository decides, in memory, what has to be written. A saved document
 * is hashed as compact text and compared with the persisted content; a difference marks the cached
 * entry dirty, and a flush writes the dirty entries to a scripted back end that records the keys.
 * The tests drive that path through loads, saves, purges and flushes, then look at the dirty flag,
 * the version and the recorded keys. The first ones pin the hash itself, since a wrong hash would
 * lose or repeat writes.
 */
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage_repo/documents.hpp"
#include "storage_repo/siphash.hpp"
#include "support/repo_fixture.hpp"
#include "zevrindb/core/json/json_len.hpp"

namespace zevrindb::sdk {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;
using namespace std::chrono_literals;

TEST(ContentHash, IsSipHash13OfTheCompactTextAndFF) {
  // The fixed value pins the algorithm; the comparisons below set the code against itself and
  // would not notice a change of hash.
  EXPECT_EQ(detail::text_hash("abc"), 0xef09e0f4895a251dULL);

  // Fed in pieces of every size, the hash is the one of the whole text.
  const std::string text(100, 'q');
  detail::SipHasher13 whole;
  whole.write(text);
  // SipHash takes its input in 8-byte words, so sizes 1 to 17 leave partial words between writes,
  // fill one word exactly and span more than two. The 100 bytes themselves end in a partial word
  // of 4.
  for (std::size_t piece = 1; piece <= 17; ++piece) {
    detail::SipHasher13 pieces;
    for (std::size_t at = 0; at < text.size(); at += piece) pieces.write(std::string_view(text).substr(at, piece));
    EXPECT_EQ(pieces.finish(), whole.finish()) << piece;
  }

  EXPECT_EQ(content_hash(core::Workspace{}),
            detail::text_hash(R"({"schema_version":1,"version":0,"scratchpads":[],"graph":{}})"));
  EXPECT_EQ(content_hash(core::Profile{}), detail::text_hash(core::json::to_compact(core::Profile{})));
}

// The digest is hashed as the text is written, in pieces: it must be the
// size and hash of the whole text however the text falls across them.
TEST(ContentHash, DigestIsTheWholeCompactTextsSizeAndHash) {
  const auto many_pads = [](int count, std::size_t title) {
    core::Workspace workspace;
    for (int pad = 0; pad < count; ++pad) {
      core::Scratchpad made = scratchpad("pad-" + std::to_string(pad));
      made.title.assign(title, static_cast<char>('a' + pad % 26));
      workspace.scratchpads.push_back(std::move(made));
    }
    return workspace;
  };
  core::Workspace escaped = workspace_with({"p"});
  // Each quote and backslash becomes two bytes, so 70,000 quotes give 140,000 bytes of text and
  // the size has to be counted after escaping.
  escaped.scratchpads[0].title = std::string(70'000, '"') + "caf\xc3\xa9\n\x01" + std::string(40'000, '\\');
  escaped.query_editor = "SELECT 1; -- \t";
  const std::pair<std::string, core::Workspace> cases[] = {
      {"default", core::Workspace{}},
      {"one small pad", workspace_with({"a", "b"})},
      {"many pads past several pieces", many_pads(2'000, 37)},
      {"one string larger than a piece", many_pads(1, 200'000)},
      {"escapes and multi-byte text", escaped},
  };
  for (const auto& [name, workspace] : cases) {
    const std::string text = core::json::to_compact(workspace);
    EXPECT_EQ(detail::compact_digest(workspace), (detail::CompactDigest{text.size(), detail::text_hash(text)})) << name;
    EXPECT_EQ(content_hash(workspace), detail::text_hash(text)) << name;
  }
  core::Profile profile;
  profile.settings.theme = std::string(50'000, 't');
  const std::string text = core::json::to_compact(profile);
  EXPECT_EQ(detail::compact_digest(profile), (detail::CompactDigest{text.size(), detail::text_hash(text)}));
}

TEST(StorageKeys, FollowTheTemplates) {
  EXPECT_EQ(profile_key("shared"), "shared/profile.json");
  EXPECT_EQ(workspace_key("_i_abc", "w1"), "_i_abc/w1/workspace.json");
}

TEST(FlushInterval, FollowsTheBackEndName) {
  // Names are matched with case, so Filesystem gets the 10 seconds of an unknown back end and not
  // the 1 second of filesystem.
  const std::pair<std::string, std::uint64_t> cases[] = {{"filesystem", 1}, {"s3", 30},         {"zsm", 60},
                                                         {"memory", 10},    {"Filesystem", 10}, {"other", 10}};
  for (const auto& [name, seconds] : cases) {
    auto backend = std::make_shared<ScriptedBackend>(std::make_shared<storage::InMemoryStorage>(), name);
    EXPECT_EQ(StorageRepository(backend).flush_interval_secs(), seconds) << name;
  }
}

TEST_F(RepoTest, AnUnchangedSaveWritesNothing) {
  // Stored at version 3: the save finds the content equal to the persisted one, so it neither
  // raises the version nor marks the entry dirty.
  store("ns/w1/workspace.json", core::json::to_pretty(workspace_with({"a"}, 3)));
  core::Workspace loaded = load_workspace("w1");
  save_workspace("w1", loaded);
  EXPECT_EQ(load_workspace("w1").version, 3u);
  EXPECT_FALSE(repo->cached_workspace("ns", "w1")->dirty);
  flush();
  EXPECT_THAT(backend->written_keys(), IsEmpty());
}

TEST_F(RepoTest, TwoSavesBeforeAFlushGiveOneWriteAndTwoVersions) {
  core::Workspace workspace = load_workspace("w1");
  workspace.scratchpads.push_back(scratchpad("a"));
  save_workspace("w1", workspace);
  workspace = load_workspace("w1");
  // The first save took the version from 0 to 1 and the second takes it to 2, although the flush
  // writes just the last state.
  EXPECT_EQ(workspace.version, 1u);
  workspace.scratchpads.push_back(scratchpad("b"));
  save_workspace("w1", workspace);
  flush();
  EXPECT_THAT(backend->written_keys(), ElementsAre("ns/w1/workspace.json"));
  const auto written = core::json::from_text<core::Workspace>(stored("ns/w1/workspace.json").value());
  ASSERT_TRUE(written);
  EXPECT_EQ(written->version, 2u);
  EXPECT_EQ(written->scratchpads.size(), 2u);
  EXPECT_FALSE(repo->cached_workspace("ns", "w1")->dirty);
}

TEST_F(RepoTest, ResavingADirtyWorkspaceUnchangedBumpsItsVersionAgain) {
  save_workspace("w1", workspace_with({"a"}));  // never loaded: version 0 + 1
  core::Workspace cached = load_workspace("w1");
  EXPECT_EQ(cached.version, 1u);
  // Equal to the cached copy, but nothing has been persisted yet, so the save still counts as a
  // change.
  save_workspace("w1", cached);
  EXPECT_EQ(load_workspace("w1").version, 2u);
  EXPECT_TRUE(repo->cached_workspace("ns", "w1")->dirty);
}

TEST_F(RepoTest, AProfileSavedBackToItsPersistedContentTurnsClean) {
  const core::Profile original = load_profile();
  core::Profile changed = original;
  changed.settings.theme = "dark";
  repo->save_profile_cached("ns", changed);
  EXPECT_TRUE(repo->cached_profile("ns")->dirty);
  // The default profile loaded at the start counts as persisted although the back end holds no
  // document, so saving it again clears the flag and nothing is written.
  repo->save_profile_cached("ns", original);
  EXPECT_FALSE(repo->cached_profile("ns")->dirty);
  flush();
  EXPECT_THAT(backend->written_keys(), IsEmpty());
}

TEST_F(RepoTest, WorkspacesUpToTenMebibytesAreAccepted) {
  core::Workspace workspace = workspace_with({"a"});
  workspace.scratchpads[0].title.clear();
  // Measured with an empty title, so each x adds one byte: a base of 200 would take a title of
  // 10,485,560 characters to reach 10,485,760.
  const std::uint64_t base = core::json_len::json_len(workspace);
  workspace.scratchpads[0].title.assign(StorageRepository::kMaxWorkspaceBytes - base, 'x');
  ASSERT_EQ(core::json_len::json_len(workspace), StorageRepository::kMaxWorkspaceBytes);
  save_workspace("w1", workspace);
  EXPECT_TRUE(repo->cached_workspace("ns", "w1")->dirty);

  workspace.scratchpads[0].title.push_back('y');
  // Saved under another id, since w1 is cached already and could not show that the refused
  // workspace was kept out.
  auto refused = repo->save_workspace_cached("ns", "w2", workspace);
  ASSERT_FALSE(refused);
  const auto* internal = refused.error().get_if<core::errors::Internal>();
  ASSERT_NE(internal, nullptr);
  EXPECT_EQ(internal->message,
            "Workspace exceeds maximum size (10485761 bytes > 10485760 bytes). Remove some scratchpads.");
  EXPECT_FALSE(repo->cached_workspace("ns", "w2"));
}

TEST_F(RepoTest, ATombstoneBlocksWorkspaceSavesForThreeHundredSeconds) {
  repo->purge_workspace("ns", "w1");
  repo->purge_namespace("a");

  // A blocked save reports success, so the cache is what shows that it was dropped.
  const auto blocked = [&] {
    EXPECT_TRUE(repo->save_workspace_cached("ns", "w1", workspace_with({"x"})));
    EXPECT_TRUE(repo->save_workspace_cached("a", "w", workspace_with({"x"})));
    return !repo->cached_workspace("ns", "w1") && !repo->cached_workspace("a", "w");
  };
  EXPECT_TRUE(blocked());
  // Other workspaces and a namespace that only starts with "a" are not affected.
  save_workspace("w10", workspace_with({"x"}));
  save_workspace("w", workspace_with({"x"}), "ab");
  EXPECT_TRUE(repo->cached_workspace("ns", "w10"));
  EXPECT_TRUE(repo->cached_workspace("ab", "w"));
  // A profile save is never refused.
  repo->save_profile_cached("a", core::Profile{});
  EXPECT_TRUE(repo->cached_profile("a")->dirty);

  // At 299 seconds the sweep keeps the tombstones; one more second makes exactly 300, and the
  // sweep removes them.
  clock->advance(299s);
  repo->sweep_expired_tombstones();
  EXPECT_TRUE(blocked());
  clock->advance(1s);
  repo->sweep_expired_tombstones();
  save_workspace("w1", workspace_with({"x"}));
  save_workspace("w", workspace_with({"x"}), "a");
  EXPECT_TRUE(repo->cached_workspace("ns", "w1"));
  EXPECT_TRUE(repo->cached_workspace("a", "w"));
}

TEST_F(RepoTest, APurgedDirtyWorkspaceIsNeverWritten) {
  save_workspace("w1", workspace_with({"a"}));
  save_workspace("w1", workspace_with({"a"}), "gone");
  repo->purge_workspace("ns", "w1");
  repo->purge_namespace("gone");
  flush();
  EXPECT_THAT(backend->written_keys(), IsEmpty());
}

TEST_F(RepoTest, AProfileLoadsFromItsDocumentThenTheLegacySettingsThenDefaults) {
  const std::string legacy = R"({"theme":"dark","query_timeout":77})";
  struct Case {
    std::optional<std::string> profile;
    std::optional<std::string> legacy;
    std::uint32_t query_timeout;
  };
  core::Profile stored_profile;
  stored_profile.settings.query_timeout = 12;
  // 30 is the default, 77 comes from the legacy settings and 12 from the profile, so the number
  // tells which source was used.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 30},
      {std::nullopt, legacy, 77},
      {std::nullopt, std::string("{not json"), 30},
      {core::json::to_pretty(stored_profile), legacy, 12},
      {std::string("[1,2"), legacy, 30},  // a bad profile does not fall back to legacy settings
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index);
    const std::string ns = "ns" + std::to_string(index++);
    // Fresh storage for each case, because the legacy document has one key for all the namespaces
    // and would carry over.
    memory = std::make_shared<storage::InMemoryStorage>();
    backend = std::make_shared<ScriptedBackend>(memory);
    repo = std::make_shared<StorageRepository>(backend);
    if (c.profile) store(ns + "/profile.json", *c.profile);
    if (c.legacy) store("config/settings.json", *c.legacy);

    EXPECT_EQ(run_sync(repo->get_settings(ns)).value().query_timeout, c.query_timeout);
    // Settings taken from the legacy document leave the entry clean: a load writes no profile and
    // keeps the legacy document as it was.
    EXPECT_FALSE(repo->cached_profile(ns)->dirty);
    flush();
    EXPECT_THAT(backend->written_keys(), IsEmpty());
    EXPECT_EQ(stored("config/settings.json"), c.legacy);
  }
}

TEST_F(RepoTest, LoadsAreServedFromTheCacheAndFailedReadsCacheNothing) {
  backend->fail_reads("ns/profile.json");
  auto failed = run_sync(repo->load_profile("ns"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Internal error");
  EXPECT_FALSE(repo->cached_profile("ns"));

  // The profile is absent now and the legacy read fails; the error is passed on, so defaults are
  // not cached in place of settings that may exist.
  backend->fail_reads("config/settings.json");
  EXPECT_FALSE(run_sync(repo->load_profile("ns")));
  EXPECT_FALSE(repo->cached_profile("ns"));

  backend->fail_reads(std::nullopt);
  load_profile();
  const int reads = backend->reads();
  load_profile();
  EXPECT_EQ(backend->reads(), reads);

  backend->fail_reads("w1/workspace.json");
  EXPECT_FALSE(run_sync(repo->load_workspace("ns", "w1")));
  EXPECT_FALSE(repo->cached_workspace("ns", "w1"));
  backend->fail_reads(std::nullopt);
  // A number where a list belongs: the document is served as the default workspace, unlike a
  // failed read, which is an error.
  store("ns/w1/workspace.json", "{\"scratchpads\":7}");
  EXPECT_EQ(load_workspace("w1"), core::Workspace{});
}

// A save that lands while the first load of the same document is still
// reading must survive that load.
TEST_F(RepoTest, AnEntryCachedDuringAFirstLoadWins) {
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  // The load needs a thread of its own, as the test saves while the read is held.
  std::thread runner([&] { io.run(); });

  backend->hold_reads("ns/w1/workspace.json");
  auto workspace_load = boost::asio::co_spawn(io, repo->load_workspace("ns", "w1"), boost::asio::use_future);
  // Once held, the load has found the cache empty and is reading, so the save lands before the
  // load can store its result.
  ASSERT_TRUE(backend->wait_until_held());
  save_workspace("w1", workspace_with({"saved"}));
  backend->release();
  EXPECT_EQ(workspace_load.get().value().scratchpads.size(), 1u);
  EXPECT_TRUE(repo->cached_workspace("ns", "w1")->dirty);

  backend->hold_reads("ns/profile.json");
  auto profile_load = boost::asio::co_spawn(io, repo->load_profile("ns"), boost::asio::use_future);
  ASSERT_TRUE(backend->wait_until_held());
  core::Profile changed;
  changed.settings.theme = "dark";
  repo->save_profile_cached("ns", changed);
  backend->release();
  EXPECT_EQ(profile_load.get().value().settings.theme, "dark");
  EXPECT_TRUE(repo->cached_profile("ns")->dirty);

  // run() returns once the guard is gone and no work is left; joining first would wait for ever.
  work.reset();
  runner.join();
}

}  // namespace
}  // namespace zevrindb::sdk
