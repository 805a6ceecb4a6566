#pragma once

// What teardown leaves in storage, written once and run against each back
// end: the in-memory and filesystem ones in the unit tests, S3 against the
// test S3 server. Every document is stored directly in the back end and
// looked for there afterwards.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/teardown/ephemeral_owner.hpp"
#include "teardown/support/engine_rig.hpp"
#include "teardown/support/recording_factory.hpp"
#include "zevrindb/sdk/teardown.hpp"

namespace zevrindb::sdk::teardown_tests {

class StorageCases {
 public:
  explicit StorageCases(std::shared_ptr<core::StorageBackend> backend) : backend_(backend) {
    RigOptions options;
    options.registry.register_(std::make_unique<RecordingFactory>(core::DatabaseType::Postgres, drivers_));
    options.storage = std::move(backend);
    rig_ = std::make_unique<EngineRig>(std::move(options));
  }

  // An incognito session takes its profile and workspaces with it, from
  // storage and cache; a namespace whose name extends its own stays.
  void incognito_session_takes_its_namespace() {
    const std::string token = connect(core::PersistenceMode::Incognito);
    const std::string ns = info(token, "storage_namespace");
    const std::string hash = info(token, "conn_hash");
    ASSERT_TRUE(ns.starts_with("_i_")) << ns;
    seed({ns + "/profile.json", ns + "/h1/workspace.json", ns + "0/profile.json", "shared/profile.json"});
    ASSERT_TRUE(rig_->run(repo().load_profile(ns)));
    ASSERT_TRUE(repo().save_workspace_cached(ns, hash, workspace("pad")));

    ASSERT_TRUE(rig_->run(engine().teardown().disconnect(token)));
    EXPECT_EQ(stored(), sorted({ns + "0/profile.json", "shared/profile.json"}));
    EXPECT_FALSE(repo().cached_profile(ns));
    EXPECT_FALSE(repo().cached_workspace(ns, hash));
  }

  // The second connection to one target in a group has a workspace of its
  // own; only that goes when it ends.
  void instance_connection_takes_its_workspace_only() {
    const auto [anchor, second, inst] = instance_pair();
    const std::string hash = info(anchor, "conn_hash");
    seed({"shared/profile.json", "shared/" + hash + "/workspace.json", "shared/" + inst + "/workspace.json",
          "shared/" + inst + "0/workspace.json"});
    ASSERT_TRUE(repo().save_workspace_cached("shared", inst, workspace("pad")));

    ASSERT_TRUE(rig_->run(engine().teardown().disconnect(second)));
    EXPECT_EQ(stored(), sorted({"shared/profile.json", "shared/" + hash + "/workspace.json",
                                "shared/" + inst + "0/workspace.json"}));
    EXPECT_FALSE(repo().cached_workspace("shared", inst));
  }

  // Ephemeral storage that no live session holds goes; a bare key goes alone,
  // never the live namespace whose name extends it.
  void sweep_wipes_orphans_only() {
    const std::string live_token = connect(core::PersistenceMode::Incognito);
    const std::string live_ns = info(live_token, "storage_namespace");
    const auto [anchor, second, live_inst] = instance_pair();
    const std::string bare = live_ns.substr(0, live_ns.size() - 1);
    const std::vector<std::string> kept = {
        live_ns + "/profile.json",
        live_ns + "/h1/workspace.json",
        "shared/profile.json",
        "shared/h1/workspace.json",
        "shared/" + live_inst + "/workspace.json",
        "_I_upper/profile.json",
        "shared/inst/workspace.json",
    };
    const std::vector<std::string> orphans = {
        bare,
        "_i_000000000000/profile.json",
        "_i_000000000000/h1/workspace.json",
        "_i_000000000000/inst_123/workspace.json",
        "shared/inst_0a0a0a0a0a0a/workspace.json",
        "u1/inst_0b0b0b0b0b0b/workspace.json",
        "u1/inst_0b0b0b0b0b0b/extra.json",
        "shared/inst_file",
    };
    seed(kept);
    seed(orphans);

    EXPECT_EQ(rig_->run(engine().teardown().cleanup_expired_drivers()), 0u);
    EXPECT_EQ(stored(), sorted(kept));
  }

  // Two programs on one back end: a sweep takes its own leftovers and the
  // marks of workspaces already gone, but another program's entries only
  // once that program has left them untouched for a day.
  void sweep_spares_what_another_program_vouches_for() {
    RigOptions options;
    options.registry.register_(std::make_unique<RecordingFactory>(core::DatabaseType::Postgres, drivers_));
    options.storage = backend_;
    EngineRig other(std::move(options));
    const std::vector<std::string> theirs = {"_i_0a0a0a0a0a0a/profile.json", "_i_0a0a0a0a0a0a/h1/workspace.json",
                                             "shared/inst_0a0a0a0a0a0a/workspace.json"};
    const std::vector<std::string> ours = {"_i_0b0b0b0b0b0b/profile.json", "u1/inst_0b0b0b0b0b0b/workspace.json"};
    for (const std::string& key : theirs)
      ASSERT_TRUE(other.run(other.engine->storage_repo()->backend()->write(key, {'{', '}'})));
    for (const std::string& key : ours) ASSERT_TRUE(rig_->run(repo().backend()->write(key, {'{', '}'})));
    const std::vector<std::string> their_marks = {teardown::namespace_mark_key("_i_0a0a0a0a0a0a"),
                                                  teardown::workspace_mark_key({"shared", "inst_0a0a0a0a0a0a"})};
    for (const std::string& mark : their_marks) {
      const auto stored_mark = rig_->run(backend_->read(mark));
      ASSERT_TRUE(stored_mark && *stored_mark) << mark;
      EXPECT_EQ(teardown::decode_mark(**stored_mark)->instance_id, instance_of(*other.engine)) << mark;
    }

    // Marks of programs long gone or still about, and one of ours whose workspace is gone.
    const std::int64_t now = teardown::unix_now();
    const std::int64_t day = teardown::kForeignEntryLifetime.count();
    seed({"_i_0c0c0c0c0c0c/profile.json", "shared/inst_0d0d0d0d0d0d/workspace.json"});
    seed_mark(teardown::namespace_mark_key("_i_0c0c0c0c0c0c"), {"gone", now - day - 60});
    seed_mark(teardown::workspace_mark_key({"shared", "inst_0d0d0d0d0d0d"}), {"busy", now - day + 3600});
    seed_mark(teardown::workspace_mark_key({"u2", "inst_0e0e0e0e0e0e"}), {instance_of(engine()), now});
    seed_mark(teardown::workspace_mark_key({"u3", "inst_0f0f0f0f0f0f"}), {"busy", now});

    std::vector<std::string> kept = theirs;
    kept.insert(kept.end(), their_marks.begin(), their_marks.end());
    for (const std::string& key : {std::string("shared/inst_0d0d0d0d0d0d/workspace.json"),
                                   teardown::workspace_mark_key({"shared", "inst_0d0d0d0d0d0d"}),
                                   teardown::workspace_mark_key({"u3", "inst_0f0f0f0f0f0f"})}) {
      kept.push_back(key);
    }
    EXPECT_EQ(rig_->run(engine().teardown().cleanup_expired_drivers()), 0u);
    EXPECT_EQ(stored(), sorted(kept));

    // The other program's own sweep takes what it left.
    EXPECT_EQ(other.run(other.engine->teardown().cleanup_expired_drivers()), 0u);
    EXPECT_EQ(stored(), sorted({"shared/inst_0d0d0d0d0d0d/workspace.json",
                                teardown::workspace_mark_key({"shared", "inst_0d0d0d0d0d0d"}),
                                teardown::workspace_mark_key({"u3", "inst_0f0f0f0f0f0f"})}));
  }

 protected:
  static std::string instance_of(ZevrinDb& engine) {
    return dynamic_cast<teardown::OwnedEphemeralStorage&>(*engine.storage_repo()->backend()).instance_id();
  }
  void seed_mark(const std::string& key, const teardown::OwnerMark& mark) {
    ASSERT_TRUE(rig_->run(backend_->write(key, teardown::encode_mark(mark)))) << key;
  }

  ZevrinDb& engine() { return *rig_->engine; }
  StorageRepository& repo() { return *engine().storage_repo(); }

  std::string connect(std::optional<core::PersistenceMode> persistence = std::nullopt) {
    core::ConnectionInfo record;
    record.database_type = core::DatabaseType::Postgres;
    record.host = "db.example.com";
    record.database = "app";
    ConnectContext context;
    context.session_persistence = persistence;
    return rig_->connect(record, context);
  }
  std::string info(const std::string& token, std::string_view key) {
    return engine().sessions().shared(token, [&](const ActiveSession* session) {
      const auto* value = session ? session->info.as_object().find(key) : nullptr;
      return value && value->is_string() ? value->as_string() : std::string();
    });
  }
  // Two connections to one target in one group: (anchor, second, second's "inst_" key).
  std::tuple<std::string, std::string, std::string> instance_pair() {
    const std::string anchor = connect();
    EXPECT_TRUE(rig_->run(engine().teardown().attach_session(std::nullopt, anchor, false, true)));
    const std::string second = connect();
    EXPECT_TRUE(rig_->run(engine().teardown().attach_session(anchor, second, true, true)));
    const std::string key = info(second, "workspace_key");
    EXPECT_TRUE(key.starts_with("inst_")) << key;
    return {anchor, second, key};
  }
  static core::Workspace workspace(std::string pad_id) {
    core::Workspace workspace;
    core::Scratchpad pad;
    pad.id = std::move(pad_id);
    pad.title = "notes";
    workspace.scratchpads.push_back(pad);
    return workspace;
  }
  void seed(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
      ASSERT_TRUE(rig_->run(backend_->write(key, core::StorageBytes{'{', '}'}))) << key;
    }
  }
  static std::vector<std::string> sorted(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  std::vector<std::string> stored() { return sorted(rig_->run(backend_->list("")).value()); }

  std::shared_ptr<DriverLog> drivers_ = std::make_shared<DriverLog>();
  std::shared_ptr<core::StorageBackend> backend_;
  std::unique_ptr<EngineRig> rig_;
};

}  // namespace zevrindb::sdk::teardown_tests
