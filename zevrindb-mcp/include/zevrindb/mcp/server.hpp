#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "zevrindb/mcp/discovery.hpp"
#include "zevrindb/mcp/failure.hpp"
#include "zevrindb/mcp/manifest.hpp"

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
inline constexpr std::string_view kPairingAccountPrefix = "pairing-key-p256:";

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

struct ClientIdentity {
  std::string name;
  std::string version;     // empty when the client's version was unusable
  std::string client_key;  // the name in lower case: what identifies the client

  // An unusable version alone is dropped, never refused.
  static std::expected<ClientIdentity, McpFailure> from_client_info(std::string_view name, std::string_view version);
};

class ZevrinDbMcp {
 public:
  ZevrinDbMcp(Manifest manifest, Discovery discovery);

  const Manifest& manifest() const noexcept { return manifest_; }
  const Discovery& discovery() const noexcept { return discovery_; }

  // The server description, with protocolVersion "2025-11-25".
  nlohmann::json get_info() const;
  // Stores the client's parameters and answers with the negotiated version.
  nlohmann::json initialize(const nlohmann::json& params);
  void on_initialized();

  std::expected<ClientIdentity, McpFailure> caller_identity() const;
  std::expected<void, McpFailure> check_same_client(const ClientIdentity& identity) const;

  // The pairing account is set once; later fills keep the first value.
  // Returns the account the cell holds.
  std::string fill_pairing_account(const std::string& account);

  // Every request after the handshake.
  boost::asio::awaitable<std::variant<nlohmann::json, RpcError>> handle_request(std::string method,
                                                                              nlohmann::json params);

 private:
  Manifest manifest_;
  Discovery discovery_;
  mutable std::mutex mutex_;
  std::optional<nlohmann::json> init_params_;
  std::optional<std::string> pairing_account_;
};

// Negotiates: a supported version is echoed, anything else gets the default.
std::string_view negotiate_protocol_version(const nlohmann::json& requested);

// Serves one MCP session on `in_fd` and `out_fd` until the input ends.
// Fails when the handshake does not complete.
std::expected<void, std::string> serve(ZevrinDbMcp& handler, const boost::asio::any_io_executor& executor,
                                       int in_fd, int out_fd);

}  // namespace zevrindb::mcp
