#pragma once

// Access to the local stand-in service (tests/standin/zsm_standin.mjs): the one
// scripts/test starts, or one of the test's own, its control channel, and the
// scopes that route clients to it. Test-only: shared by every test program
// that talks to the stand-in.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "zevrin_secrets_manager_core/constants.hpp"
#include "zevrin_secrets_manager_core/core/core.hpp"
#include "zevrin_secrets_manager_core/testing/deployment_values.hpp"
#include "zevrin_secrets_manager_core/testing/http_routing.hpp"
#include "zevrindb/testing/scripted_peer.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zsm_test {

class StandIn {
 public:
  // The stand-in that scripts/test started (ZEVRINDB_TEST_ZSM_INFO).
  static const StandIn& shared();
  // A stand-in of the caller's own, stopped when the object goes away.
  static std::unique_ptr<StandIn> start_own();

  const nlohmann::json& info() const { return info_; }
  zevrin_secrets_manager_core::constants::DeploymentValues deployment_values() const;
  zevrin_secrets_manager_core::testing::HttpRouting routing() const;
  std::string host(std::string_view region) const;
  std::string proxy_url(std::string_view user, std::string_view password) const;

  // One control-channel call; the answer's JSON, failing the test on a non-200 status.
  nlohmann::json control(std::string_view method, std::string_view path,
                         const nlohmann::json& body = nlohmann::json::object()) const;

  std::string create_app() const;
  // {token, secret, client_id} of a fresh token for the application.
  nlohmann::json issue_token(const std::string& app, std::string_view region = "US") const;
  void set_faults(const std::string& app, const nlohmann::json& settings) const;
  std::vector<nlohmann::json> requests(const std::string& app) const;
  // {envelope, key}: `plaintext` sealed by the stand-in with GCM (or "cbc")
  // under `key_base64` (standard base64; a fresh key when empty), the envelope
  // in padded URL-safe base64.
  nlohmann::json seal(std::string_view plaintext, std::string_view key_base64 = {},
                      std::string_view cipher = "gcm") const;
  // The same for bytes given in standard base64.
  nlohmann::json seal_bytes(std::string_view plaintext_base64, std::string_view key_base64,
                            std::string_view cipher = "gcm") const;

 private:
  explicit StandIn(nlohmann::json info) : info_(std::move(info)) {}
  nlohmann::json seal_member(const char* member, std::string_view plaintext, std::string_view key_base64,
                             std::string_view cipher) const;

  nlohmann::json info_;
  std::unique_ptr<zevrindb::testing::TempDir> dir_;
  std::unique_ptr<zevrindb::testing::ScriptedPeer> process_;
};

// Stands the stand-in's keys, hosts and label in for the deployment values and
// routes every client request to it while the object lives.
class StandInScope {
 public:
  explicit StandInScope(const StandIn& stand_in)
      : values_(stand_in.deployment_values()), routing_(stand_in.routing()) {}

 private:
  zevrin_secrets_manager_core::testing::ScopedDeploymentValues values_;
  zevrin_secrets_manager_core::testing::ScopedHttpRouting routing_;
};

// Captures one log target's lines as "level|message".
class LevelLog {
 public:
  explicit LevelLog(std::string target);
  ~LevelLog();
  LevelLog(const LevelLog&) = delete;
  LevelLog& operator=(const LevelLog&) = delete;
  std::vector<std::string> lines() const;
  bool contains(std::string_view line) const;

 private:
  std::string target_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// A client bound from a fresh token of `app`, with an in-memory store.
zevrin_secrets_manager_core::core::SecretsManager bound_client(const StandIn& stand_in, const std::string& app,
                                                               std::string_view region = "US");

// The client's configuration store as start-up takes it: its JSON, in
// standard base64.
std::string exported_config(const zevrin_secrets_manager_core::core::SecretsManager& client);

// The get payload of the store: its client id and, until the store holds an
// application key, its public key.
zevrin_secrets_manager_core::dto::payload::GetPayload get_payload(
    const zevrin_secrets_manager_core::core::SecretsManager& client);

// The decrypted answer as JSON.
nlohmann::json as_json(const zevrin_secrets_manager_core::SecretBytes& answer);

}  // namespace zsm_test
