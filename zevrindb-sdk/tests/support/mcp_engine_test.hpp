#pragma once

// An engine with MCP over a temporary data folder: settings through a
// scriptable back end, the real secrets file (unlockable by the engine), the
// audit log writing MCP entries to a real "mcp-activity.jsonl", and pairing
// lifetimes on a clock the test moves. Client keys come from the Python
// signer, which shares no code with the engine.

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/engine_fixture.hpp"
#include "support/scripted_backend.hpp"
#include "support/vaulted_engine_test.hpp"
#include "zevrindb/auth/audit.hpp"
#include "zevrindb/auth/mcp_activity.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/traits/master_key_store.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/testing/child_output.hpp"
#include "zevrindb/testing/manual_clock.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::sdk::testing {

inline constexpr std::uint8_t kMcpKeyByte = 7;

// Hands out the secrets file's key without asking anyone.
class FixedMasterKey final : public core::MasterKeyStore {
 public:
  Result<core::MasterKey> unlock(std::string) override {
    co_return core::MasterKey{core::MasterKeyBytes(std::array<std::uint8_t, 32>{kMcpKeyByte})};
  }
  Result<core::MasterKey> initialize() override { co_return std::unexpected(core::MasterKeyError::not_initialised()); }
  Result<bool> exists() override { co_return true; }
  Result<void> delete_() override { co_return std::expected<void, core::MasterKeyError>{}; }
  bool has_biometric() const override { return false; }
};

// A new P-256 key as the sidecar presents it: base64 of its SPKI.
inline std::string new_client_pubkey(const std::filesystem::path& key_file) {
  const auto signer = zevrindb::testing::source_root() / "zevrindb-auth/tests/peers/mcp_signer.py";
  std::string out = zevrindb::testing::run_for_output(zevrindb::testing::python_interpreter(), {"PATH=/usr/bin:/bin"},
                                                      {signer.string(), "key", key_file.string()});
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Pairs a client through the manager as the approval route does (MCP must
// be on); returns its id. The caller persists the registry.
inline std::string approve_client(ZevrinDb& engine, const std::filesystem::path& key_dir, const std::string& name) {
  const std::string pubkey = new_client_pubkey(key_dir / (name + ".pem"));
  auto started = engine.mcp().mcp_pairing().begin_pair(name, "1.0", pubkey);
  EXPECT_TRUE(started) << (started ? "" : started.error().message());
  const auto id = std::get<auth::PairStart::Pending>(started->value).pairing_id;
  auto answered = engine.mcp().mcp_pairing().respond(id, true);
  EXPECT_TRUE(answered);
  return std::get<auth::PairResponse::Approved>(answered->value).client.client_id;
}

inline bool logged(const core::logging::LogCapture& capture, std::string_view message) {
  const auto events = capture.events();
  return std::ranges::any_of(events, [&](const auto& e) { return e.message == message; });
}

class McpEngineTest : public VaultedEngineTest {
 protected:
  McpEngineTest() {
    secrets = unlocked(kMcpKeyByte);
    activity = run(auth::McpActivityStore::open(activity_path())).value();
    audit->with_mcp_activity(activity);
    engine = build();
  }

  std::unique_ptr<ZevrinDb> build(bool mcp_available = true) {
    McpPairingLifetimes lifetimes;
    lifetimes.clock = clock;
    return engine_builder(backend, secrets)
        .lockable_vault(vault)
        .master_key_store(std::make_shared<FixedMasterKey>())
        .secrets_vault_path(dir.path() / "secrets.enc")
        .audit(audit)
        .mcp_activity_store(activity)
        .mcp_pairing_lifetimes(lifetimes)
        .mcp_available(mcp_available)
        .build(io.get_executor());
  }

  std::filesystem::path activity_path() const { return dir.path() / "mcp-activity.jsonl"; }

  // Every entry of the activity file, in order (what was appended is written first).
  std::vector<nlohmann::json> activity_lines() const {
    if (activity) zevrindb::testing::run_sync(activity->flush());
    std::vector<nlohmann::json> lines;
    std::ifstream in(activity_path());
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
  }

  core::McpSettings settings_on(std::vector<std::string> allowlist = {}) {
    core::McpSettings settings;
    settings.enabled = true;
    settings.connection_allowlist = std::move(allowlist);
    return settings;
  }

  void set(core::McpSettings settings) {
    auto stored = run(engine->mcp().mcp_set_settings(std::move(settings)));
    ASSERT_TRUE(stored) << stored.error().message();
  }

  // Pairs a client through the manager as the approval route does; MCP must be on.
  std::string pair(const std::string& name) {
    std::string client_id = approve_client(*engine, dir.path(), name);
    EXPECT_TRUE(run(engine->mcp().mcp_persist_paired()));
    return client_id;
  }

  // The "shared" profile as stored on disk, after the repository's flush.
  core::Profile stored_profile() {
    EXPECT_TRUE(run(engine->storage_repo()->flush_now()));
    auto fresh = std::make_shared<StorageRepository>(data_storage());
    return run(fresh->load_profile("shared")).value();
  }

  std::shared_ptr<core::SecretStore> secrets;
  std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>(data_storage());
  std::shared_ptr<zevrindb::testing::ManualClock> clock = std::make_shared<zevrindb::testing::ManualClock>();
  std::shared_ptr<auth::InMemoryAuditLog> audit = std::make_shared<auth::InMemoryAuditLog>();
  std::shared_ptr<auth::McpActivityStore> activity;
};

}  // namespace zevrindb::sdk::testing
