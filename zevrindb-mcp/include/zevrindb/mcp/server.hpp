#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "zevrindb/core/async_mutex.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/mcp/auth.hpp"
#include "zevrindb/mcp/client.hpp"
#include "zevrindb/mcp/discovery.hpp"
#include "zevrindb/mcp/failure.hpp"
#include "zevrindb/mcp/manifest.hpp"
#include "zevrindb/mcp/ops.hpp"

// The MCP handler of the one session a sidecar process serves, and the
// JSON-RPC 2.0 loop on standard input and output that drives it.
namespace zevrindb::mcp {

inline constexpr std::string_view kServerName = "zevrindb-mcp";
inline constexpr std::string_view kDefaultProtocolVersion = "2025-11-25";
inline constexpr std::string_view kSupportedProtocolVersions[] = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                                  "2025-11-25", "2026-07-28"};
inline constexpr std::string_view kInstructions =
    "Read-only bridge to the local ZevrinDB desktop app. Start with list_connections, then connect to one; query "
    "runs read-only SQL with a server-side row budget. All access is governed by ZevrinDB's Settings \u2192 MCP "
    "policy \u2014 pairing approval happens in the desktop app, and a locked ZevrinDB answers zevrindb_locked until "
    "the user unlocks it.";

namespace rpc_code {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
}  // namespace rpc_code

struct RpcError {
  int code;
  std::string message;
};

// A result already rendered as compact JSON text: tool results, whose numbers
// keep the exact text the desktop program sent.
struct RawResult {
  std::string json_text;
};
using RequestOutcome = std::variant<nlohmann::json, RpcError, RawResult>;

// How often and how long a pending pairing is polled. One call waits at most
// `answer_within`, under the 60 s an MCP client commonly allows a request;
// the pairing itself lasts until `deadline` across calls.
struct PairingTiming {
  std::chrono::milliseconds poll_interval{2'000};
  std::chrono::milliseconds deadline{130'000};
  std::chrono::milliseconds answer_within{55'000};
};

// What one request may use besides its parameters: the signal that the
// client cancelled it, and the client's progress token with the way to send
// notifications.
struct RequestContext {
  std::shared_ptr<detail::AbortSignal> abort;
  nlohmann::json progress_token;  // null: no progress asked for
  std::function<void(const nlohmann::json& notification)> notify;
  std::string protocol_version;

  bool cancelled() const;
};

// A pairing request the user has not answered yet; later calls poll it.
struct PendingApproval {
  std::string pairing_id;
  std::string fingerprint;
  std::chrono::steady_clock::time_point started;
};

// Builds the key store once the desktop program's choice (its discovery
// record's `keychain`) is known.
using KeyStoreFactory =
    std::function<std::expected<std::shared_ptr<KeyStore>, McpFailure>(const std::optional<std::string>& choice)>;

// The one attachment to the desktop program. Every change moves the
// generation, so a slow call can tell whether what it used is still current.
struct Attached {
  std::optional<ZevrinClient> client;
  std::optional<std::string> instance;
  std::optional<core::SecretString> token;
  std::optional<std::string> keychain;
  std::optional<PendingApproval> pending;
  std::uint64_t generation = 0;

  void clear();
};

// What a tool call works with: copies, valid after the lock is released.
struct Attachment {
  ZevrinClient client;
  core::SecretString token;
  std::uint64_t generation = 0;
};

class ZevrinDbMcp {
 public:
  // Without a key store every pairing fails with the keychain unavailable.
  ZevrinDbMcp(Manifest manifest, Discovery discovery, std::shared_ptr<KeyStore> key_store = nullptr,
              PairingTiming timing = {});
  // The key store is chosen at the first pairing, from the desktop's record.
  ZevrinDbMcp(Manifest manifest, Discovery discovery, KeyStoreFactory key_store_factory, PairingTiming timing);

  const Manifest& manifest() const noexcept { return manifest_; }
  const Discovery& discovery() const noexcept { return discovery_; }

  // The server description, with protocolVersion "2025-11-25".
  nlohmann::json get_info() const;
  // Stores the client's parameters and answers with the negotiated version.
  nlohmann::json initialize(const nlohmann::json& params);
  void on_initialized();
  // The version the handshake settled on; empty before it.
  std::string protocol_version() const;

  std::expected<ClientIdentity, McpFailure> caller_identity() const;
  std::expected<void, McpFailure> check_same_client(const ClientIdentity& identity) const;

  // The pairing account is set once; later fills keep the first value.
  // Returns the account the cell holds.
  std::string fill_pairing_account(const std::string& account);

  // Every request after the handshake.
  boost::asio::awaitable<RequestOutcome> handle_request(std::string method, nlohmann::json params,
                                                        RequestContext context = {});

  // The client's key, loaded or made on a thread of its own at first use.
  boost::asio::awaitable<std::expected<std::shared_ptr<const PairingIdentity>, McpFailure>> pairing_identity(
      const ClientIdentity& identity, std::optional<std::string> keychain = std::nullopt);
  // A checked desktop instance and a token for it, pairing when none is held.
  boost::asio::awaitable<std::expected<Attachment, McpFailure>> ensure_attached(const ClientIdentity& identity,
                                                                                const RequestContext& context = {});
  // One planned request; the decoded answer keeps its numbers' exact text.
  static boost::asio::awaitable<std::expected<core::json::JsonValue, McpFailure>> run_once(
      const ZevrinClient& client, const core::SecretString& token, const PlannedRequest& request,
      std::shared_ptr<detail::AbortSignal> abort = nullptr);
  // Attach, send, and after a rejected token re-pair and send once more.
  boost::asio::awaitable<std::expected<core::json::JsonValue, McpFailure>> run(const PlannedRequest& request,
                                                                               const ClientIdentity& identity,
                                                                               const RequestContext& context = {});

  boost::asio::awaitable<GrantedGroups> granted_groups();
  boost::asio::awaitable<std::optional<std::pair<ZevrinClient, core::SecretString>>> attached_token();
  boost::asio::awaitable<void> drop_token(std::uint64_t generation);
  // Forgets the attachment when it is still the one of `generation`.
  boost::asio::awaitable<void> clear_attachment(std::uint64_t generation);

  boost::asio::awaitable<nlohmann::json> tools_list();
  boost::asio::awaitable<RequestOutcome> tools_call(const nlohmann::json& params, const RequestContext& context = {});

 private:
  struct IdentitySlot {
    std::string account;
    std::shared_ptr<const PairingIdentity> identity;
  };

  Manifest manifest_;
  Discovery discovery_;
  std::shared_ptr<KeyStore> key_store_;
  KeyStoreFactory key_store_factory_;
  PairingTiming timing_;
  mutable std::mutex mutex_;
  std::optional<nlohmann::json> init_params_;
  std::string protocol_version_;
  std::optional<std::string> pairing_account_;

  core::AsyncMutex identity_mutex_;
  std::optional<IdentitySlot> identity_slot_;
  core::AsyncMutex attach_mutex_;
  Attached attached_;
};

// The pairing exchange with the desktop program: a signed challenge when it
// knows the key, else the user's approval. An unanswered request is kept in
// `pending` and polled again by the next call; one call waits at most
// `timing.answer_within` and then fails with pairing_pending.
boost::asio::awaitable<std::expected<core::SecretString, McpFailure>> pair(
    const ZevrinClient& client, const ClientIdentity& identity, const PairingIdentity& key, const PairingTiming& timing,
    std::optional<PendingApproval>& pending, const RequestContext& context = {});

// A tool result: the value as compact JSON text with keys in ascending byte
// order. No tool declares an output schema, so no structured content.
std::string tool_result(const core::json::JsonValue& value, bool is_error);
std::string failure_result(const McpFailure& failure);
// Compact JSON text, object keys in ascending byte order, numbers unchanged.
std::string canonical_json(const core::json::JsonValue& value);

// Negotiates: a supported version is echoed, anything else gets the default.
std::string_view negotiate_protocol_version(const nlohmann::json& requested);

// JSON-RPC batches exist only in 2025-03-26.
bool version_has_batches(std::string_view version);
// From 2025-11-25 on, arguments that fail the input schema are a tool
// execution error the model can correct, not a protocol error.
bool version_reports_invalid_arguments_as_tool_errors(std::string_view version);
// `message` in progress notifications came with 2025-03-26.
bool version_has_progress_messages(std::string_view version);

// Serves one MCP session on `in_fd` and `out_fd` until the input ends.
// Requests before the handshake are refused (ping aside); fails when the
// input ends before it.
std::expected<void, std::string> serve(ZevrinDbMcp& handler, const boost::asio::any_io_executor& executor, int in_fd,
                                       int out_fd);

}  // namespace zevrindb::mcp
