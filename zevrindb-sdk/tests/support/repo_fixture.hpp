/*
 * Sets up a repository whose calls pass through a scriptable layer into memory, and lets a test
 * look at that memory from beneath. Saves go in through the repository and flush() pushes them
 * down, after which stored() shows what arrived. The helpers block on each coroutine, so a test
 * body reads as plain sequential code.
 */
#pragma once

// A repository over an in-memory back end wrapped in a ScriptedBackend, with
// a hand-moved clock, and small builders of documents.

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/run_sync.hpp"
#include "support/scripted_backend.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/sdk/storage_repo.hpp"
#include "zevrindb/storage/memory_storage.hpp"
#include "zevrindb/testing/manual_clock.hpp"

namespace zevrindb::sdk::testing {

inline core::Scratchpad scratchpad(std::string id, std::string title = "notes") {
  core::Scratchpad pad;
  pad.id = std::move(id);
  pad.title = std::move(title);
  pad.created_at = "2025-01-02T03:04:05+00:00";
  pad.updated_at = pad.created_at;
  return pad;
}

// Pads keep the order of the ids, and a repeated id gives two pads; each has the default title.
inline core::Workspace workspace_with(std::initializer_list<std::string> pad_ids, std::uint64_t version = 0) {
  core::Workspace workspace;
  workspace.version = version;
  for (const std::string& id : pad_ids) workspace.scratchpads.push_back(scratchpad(id));
  return workspace;
}

class RepoTest : public ::testing::Test {
 protected:
  // Declaration order matters: backend wraps memory, and repo takes backend and clock, so each
  // must be constructed before its user.
  std::shared_ptr<zevrindb::testing::ManualClock> clock = std::make_shared<zevrindb::testing::ManualClock>();
  std::shared_ptr<storage::InMemoryStorage> memory = std::make_shared<storage::InMemoryStorage>();
  std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>(memory);
  std::shared_ptr<StorageRepository> repo = std::make_shared<StorageRepository>(backend, clock);

  void store(std::string key, std::string_view content) {
    // Goes straight to memory, past the scripted backend, so seeding is neither counted, failed
    // nor held.
    ASSERT_TRUE(run_sync(memory->write(std::move(key), bytes(content))));
  }
  std::optional<std::string> stored(std::string key) {
    // A failed read throws from value(), so an empty result means only that the key is absent.
    auto got = run_sync(memory->read(std::move(key))).value();
    if (!got) return std::nullopt;
    // GCC 12 at -O2 takes a disengaged optional's value for one that is read (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    return text(*got);
#pragma GCC diagnostic pop
  }
  core::Profile load_profile(std::string ns = "ns") { return run_sync(repo->load_profile(std::move(ns))).value(); }
  core::Workspace load_workspace(std::string id, std::string ns = "ns") {
    return run_sync(repo->load_workspace(std::move(ns), std::move(id))).value();
  }
  void save_workspace(std::string_view id, core::Workspace workspace, std::string_view ns = "ns") {
    // A failed ASSERT leaves only this helper; the test body carries on after it.
    ASSERT_TRUE(repo->save_workspace_cached(ns, id, std::move(workspace)));
  }
  void flush() { ASSERT_TRUE(run_sync(repo->flush_now())); }
};

}  // namespace zevrindb::sdk::testing
