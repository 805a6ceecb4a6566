/*
 * Exercises the repository's writes to single parts of a workspace: editor text, tabs, UI state,
 * graph layouts and scratchpads. The one-write tests seed a workspace through the fixture, run a
 * write to its end with `run_sync`, load the workspace again and check both the changed part and
 * what should have been left alone. Refused writes and failed reads are held to the same rule,
 * that earlier content survives. The last test runs hundreds of writes on its own `io_context`
 * with eight threads, because lost updates show only when writes overlap.
 */
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/repo_fixture.hpp"

namespace zevrindb::sdk {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace testing;

core::QueryTab tab(std::string id) { return {id, "Tab " + id, "select " + id, std::nullopt}; }

// One node at (x, x + 1), so `layout(5)` puts "users" at (5, 6) and different values of x never
// compare equal. The viewport is absent unless given, so saving `layout(5)` over a layout that had
// one shows whether the old viewport is dropped.
core::GraphState layout(double x, std::optional<core::Viewport> viewport = std::nullopt) {
  core::GraphState graph;
  graph.node_positions["users"] = {x, x + 1};
  graph.viewport = viewport;
  return graph;
}

// Keeps order and duplicates, so a comparison also notices a moved or doubled pad.
std::vector<std::string> pad_ids(const core::Workspace& workspace) {
  std::vector<std::string> ids;
  for (const auto& pad : workspace.scratchpads) ids.push_back(pad.id);
  return ids;
}

TEST_F(RepoTest, EachWriteChangesItsOwnFieldAndClearsOnEmpty) {
  using Write = std::function<StorageRepository::Result<void>(StorageRepository&)>;
  struct Case {
    const char* what;
    Write write;
    std::function<void(const core::Workspace&)> check;
  };
  // The cases run in this order on one workspace and build on each other: the empty tab list
  // clears what the first case stored, and the second layout replaces the one before it.
  // Reordered, the clearing checks could pass without anything having been cleared.
  const Case cases[] = {
      {"tabs kept in order", [](auto& r) { return r.save_query_tabs("ns", "w1", {tab("b"), tab("a")}); },
       [](const auto& w) { EXPECT_THAT(*w.query_tabs, ElementsAre(tab("b"), tab("a"))); }},
      {"an empty tab list clears the field", [](auto& r) { return r.save_query_tabs("ns", "w1", {}); },
       [](const auto& w) { EXPECT_FALSE(w.query_tabs); }},
      {"blank editor text is kept", [](auto& r) { return r.save_query_editor("ns", "w1", "  "); },
       [](const auto& w) { EXPECT_EQ(w.query_editor, "  "); }},
      {"empty editor text clears the field", [](auto& r) { return r.save_query_editor("ns", "w1", ""); },
       [](const auto& w) { EXPECT_FALSE(w.query_editor); }},
      {"the default UI state is stored as present",
       [](auto& r) { return r.update_ui_state("ns", "w1", core::UiState{}); },
       [](const auto& w) { EXPECT_EQ(w.ui_state, core::UiState{}); }},
      {"a layout goes under its exact schema name",
       [](auto& r) { return r.save_graph_state("ns", "w1", "Public", layout(1, core::Viewport{1, 2, 3})); },
       [](const auto& w) {
         EXPECT_EQ(w.graph.at("Public"), layout(1, core::Viewport{1, 2, 3}));
         // Schema names are case-sensitive keys, so "Public" must not also appear as "public".
         EXPECT_FALSE(w.graph.contains("public"));
       }},
      {"a second layout of the schema replaces the first whole",
       [](auto& r) { return r.save_graph_state("ns", "w1", "Public", layout(5)); },
       [](const auto& w) { EXPECT_EQ(w.graph.at("Public"), layout(5)); }},
  };

  // The pad and the "other" layout are bystanders that no case writes to, so any change to them
  // means a write reached beyond its own field.
  core::Workspace seeded = workspace_with({"pad"});
  seeded.graph["other"] = layout(9);
  save_workspace("w1", seeded);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const core::Workspace before = load_workspace("w1");
    ASSERT_TRUE(run_sync(c.write(*repo)));
    const core::Workspace after = load_workspace("w1");
    c.check(after);
    // Everything the write does not own stays as it was.
    EXPECT_EQ(pad_ids(after), std::vector<std::string>{"pad"});
    EXPECT_EQ(after.graph.at("other"), layout(9));
  }
}

TEST_F(RepoTest, DeletingAScratchpadRemovesEveryCopyAndKeepsTheOrder) {
  // "x" appears twice with another pad between, so removing just the first match or reordering the
  // rest would fail.
  save_workspace("w1", workspace_with({"a", "x", "b", "x", "c"}));
  ASSERT_TRUE(run_sync(repo->delete_scratchpad("ns", "w1", "x")));
  EXPECT_THAT(pad_ids(load_workspace("w1")), ElementsAre("a", "b", "c"));

  // Flushing first leaves the cached entry clean. Deleting an unknown pad must keep it so, with
  // the same version, or it would cause a pointless write to storage.
  flush();
  const std::uint64_t version = load_workspace("w1").version;
  ASSERT_TRUE(run_sync(repo->delete_scratchpad("ns", "w1", "unknown")));
  EXPECT_EQ(load_workspace("w1").version, version);
  EXPECT_FALSE(repo->cached_workspace("ns", "w1")->dirty);
}

TEST_F(RepoTest, ARefusedOrUnreadWriteKeepsTheEarlierWorkspace) {
  ASSERT_TRUE(run_sync(repo->save_query_editor("ns", "w1", "kept")));
  // The text alone is as long as the limit for the whole workspace, so with anything stored around
  // it the workspace is too large.
  const std::string huge(StorageRepository::kMaxWorkspaceBytes, 'x');
  auto refused = run_sync(repo->save_query_editor("ns", "w1", huge));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().debug(), HasSubstr("Workspace exceeds maximum size"));
  EXPECT_EQ(load_workspace("w1").query_editor, "kept");

  // When the existing workspace cannot be read, the write must fail and cache nothing. Carrying on
  // from an empty workspace could later overwrite the stored one.
  backend->fail_reads("w2/workspace.json");
  EXPECT_FALSE(run_sync(repo->save_query_editor("ns", "w2", "lost")));
  EXPECT_FALSE(repo->cached_workspace("ns", "w2"));
}

// Writes to one workspace from several threads at once must each keep the
// others' changes: every write adds its own scratchpad or sets its own field.
TEST_F(RepoTest, OverlappingWritesToOneWorkspaceKeepEveryChange) {
  save_workspace("w1", workspace_with({"gone", "stays"}));
  boost::asio::io_context io;
  std::vector<std::future<std::expected<void, core::ZevrinDbError>>> done;
  const auto spawn = [&](StorageRepository::Result<void> write) {
    // Nothing runs yet: the coroutine is queued on `io` until a thread calls `run`, and its result
    // or exception arrives through the future.
    done.push_back(boost::asio::co_spawn(io, std::move(write), boost::asio::use_future));
  };
  constexpr int kPads = 300;
  for (int i = 0; i < kPads; ++i) {
    // `i` is captured by value because the callback runs after the loop has moved on.
    spawn(repo->update_workspace("ns", "w1", [i](core::Workspace& w) -> std::expected<void, core::ZevrinDbError> {
      w.scratchpads.push_back(scratchpad("pad-" + std::to_string(i)));
      return {};
    }));
    // The single-field writes are queued at i = 150, with pad writes before and after them, so
    // they meet contention from both sides.
    if (i == kPads / 2) {
      spawn(repo->save_query_editor("ns", "w1", "select 1"));
      spawn(repo->save_query_tabs("ns", "w1", {tab("t")}));
      spawn(repo->update_ui_state("ns", "w1", core::UiState{"public", std::nullopt, false, "graph"}));
      spawn(repo->save_graph_state("ns", "w1", "public", layout(2)));
      spawn(repo->delete_scratchpad("ns", "w1", "gone"));
    }
  }
  std::vector<std::thread> runners;
  // The threads start only after everything is queued: `io` has no work guard, so `run` would
  // return at once on an empty queue. For the same reason each thread ends by itself when the work
  // is done.
  for (int t = 0; t < 8; ++t) runners.emplace_back([&] { io.run(); });
  for (auto& one : done) EXPECT_TRUE(one.get());
  for (auto& runner : runners) runner.join();

  const core::Workspace after = load_workspace("w1");
  EXPECT_EQ(after.query_editor, "select 1");
  ASSERT_TRUE(after.query_tabs);
  EXPECT_THAT(*after.query_tabs, ElementsAre(tab("t")));
  ASSERT_TRUE(after.ui_state);
  EXPECT_EQ(after.ui_state->active_tab, "graph");
  EXPECT_TRUE(after.graph.contains("public"));
  const auto ids = pad_ids(after);
  // 300 added pads plus "stays" make 301. One less would mean an overlapping write was lost, and
  // one more that "gone" came back.
  EXPECT_EQ(ids.size(), kPads + 1u);
  // New pads are appended, so the surviving seeded pad must still be first.
  EXPECT_EQ(ids.front(), "stays");
}

}  // namespace
}  // namespace zevrindb::sdk
