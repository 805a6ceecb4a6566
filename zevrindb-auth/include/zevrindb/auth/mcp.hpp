#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "zevrindb/core/clock.hpp"
#include "zevrindb/core/entities/mcp_paired_client.hpp"
#include "zevrindb/core/entities/mcp_settings.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/fwd.hpp"

// The desktop side of MCP pairing: pending requests the user approves or
// denies, one-shot challenges for keys already paired, bearer tokens with a
// sliding idle window, the paired-client registry and a copy of the MCP
// settings. Everything is in memory; the engine persists the registry and the
// settings. No timer: expiry happens when an operation looks.
namespace zevrindb::auth {

struct PairStart {
  struct Pending {
    std::string pairing_id;
  };
  struct Challenge {
    std::string challenge;  // standard base64 of 32 random bytes
  };
  std::variant<Pending, Challenge> value;
};

struct PairPoll {
  struct Pending {};
  struct Approved {
    std::string token;
    std::uint64_t idle_ttl_secs = 0;
  };
  // Approved, but the poll did not prove the request's key: no token, and
  // the approval waits for the poll that does.
  struct ApprovedUnproven {};
  struct Denied {};
  std::variant<Pending, Approved, ApprovedUnproven, Denied> value;
};

struct PairVerified {
  std::string token;
  std::uint64_t idle_ttl_secs = 0;
  std::string client_id;
};

struct PairResponse {
  struct Approved {
    core::PairedMcpClient client;
  };
  struct Denied {
    std::string client_name;
    std::string pubkey_fingerprint;  // empty when the key does not decode
  };
  std::variant<Approved, Denied> value;
};

struct McpAuthContext {
  std::string client_id;
  std::string client_name;
};

// One undecided request as the approval list shows it.
struct PendingPairingInfo {
  std::string pairing_id;
  std::string client_name;
  std::string client_version;
  std::string pubkey_fingerprint;
  std::uint64_t expires_in_secs = 0;

  friend bool operator==(const PendingPairingInfo&, const PendingPairingInfo&) = default;
};

void write_json(core::json::Writer& w, const PendingPairingInfo& info);

// A request that expired without an answer, for the audit trail.
struct ExpiredPairingAudit {
  std::string client_name;
  std::string pubkey_fingerprint;
};

struct PendingPairing {
  struct Pending {};
  struct Approved {
    std::string client_id;
  };
  struct Denied {};

  std::string client_name;
  std::string client_version;
  std::string pubkey;
  std::variant<Pending, Approved, Denied> decision;
  std::chrono::nanoseconds requested_at{};

  bool undecided() const noexcept { return std::holds_alternative<Pending>(decision); }
};

// The 65-byte uncompressed point of a key sent as standard base64 of a P-256
// SubjectPublicKeyInfo; Auth errors otherwise.
std::expected<std::array<std::uint8_t, 65>, core::ZevrinDbError> p256_point_from_spki_b64(std::string_view pubkey);

core::ZevrinDbError auth_err(std::string message);

class McpPairingManager {
 public:
  static constexpr std::size_t kMaxPending = 8;
  static constexpr std::size_t kMaxExpiredQueue = 32;

  McpPairingManager(std::uint64_t pairing_ttl_secs, std::uint64_t challenge_ttl_secs, std::uint64_t token_idle_ttl_secs,
                    std::shared_ptr<const core::Clock> clock = core::system_clock());
  // 120, 60 and 900 seconds on the system clock.
  McpPairingManager();

  std::expected<PairStart, core::ZevrinDbError> begin_pair(std::string_view client_name,
                                                           std::string_view client_version, std::string_view pubkey);
  // `proof`: the signature of core::pairing_poll_message by the request's key
  // (empty when none came). Only a poll that proves the key collects a
  // decision; any other poll reads the status and changes nothing.
  std::expected<PairPoll, core::ZevrinDbError> poll(std::string_view pairing_id, std::string_view proof);
  std::expected<PairResponse, core::ZevrinDbError> respond(std::string_view pairing_id, bool approve);
  std::expected<PairVerified, core::ZevrinDbError> verify_challenge(std::string_view pubkey,
                                                                    std::string_view signature);
  std::string mint_token(const std::string& client_id);
  std::expected<McpAuthContext, core::ZevrinDbError> validate_token(std::string_view token);
  std::expected<core::PairedMcpClient, core::ZevrinDbError> revoke(std::string_view client_id);
  std::vector<core::PairedMcpClient> revoke_all();
  std::vector<PendingPairingInfo> pending_requests();

  std::optional<core::PairedMcpClient> client(std::string_view client_id) const;
  std::optional<core::PairedMcpClient> client_by_pubkey(std::string_view pubkey) const;
  std::vector<core::PairedMcpClient> paired_clients() const;
  void hydrate(std::vector<core::PairedMcpClient> clients);

  core::McpSettings settings() const;
  // Switching MCP from on to off drops every token, challenge and pending request.
  void set_settings(core::McpSettings settings);

  void queue_expired_audit(const PendingPairing& request);
  std::vector<ExpiredPairingAudit> take_expired_unanswered();

 private:
  struct Challenge {
    std::array<std::uint8_t, 32> bytes{};
    std::chrono::nanoseconds issued_at{};
  };
  struct IssuedToken {
    std::string token;
    std::chrono::nanoseconds last_used{};
  };

  std::chrono::nanoseconds now() const { return clock_->elapsed(); }
  std::chrono::nanoseconds age(std::chrono::nanoseconds since) const;
  bool expired(std::chrono::nanoseconds since, std::uint64_t ttl_secs) const;
  void sweep_expired();

  std::uint64_t pairing_ttl_secs_;
  std::uint64_t challenge_ttl_secs_;
  std::uint64_t token_idle_ttl_secs_;
  std::shared_ptr<const core::Clock> clock_;

  // Lock order: pending before registry, never the reverse; no other nesting.
  mutable std::mutex pending_mutex_;
  std::unordered_map<std::string, PendingPairing> pending_;
  mutable std::shared_mutex registry_mutex_;
  std::unordered_map<std::string, core::PairedMcpClient> registry_;
  mutable std::mutex challenges_mutex_;
  std::unordered_map<std::string, Challenge> challenges_;
  mutable std::mutex tokens_mutex_;
  std::unordered_map<std::string, IssuedToken> tokens_;
  mutable std::shared_mutex settings_mutex_;
  core::McpSettings settings_;
  mutable std::mutex expired_mutex_;
  std::vector<ExpiredPairingAudit> expired_;
};

}  // namespace zevrindb::auth
