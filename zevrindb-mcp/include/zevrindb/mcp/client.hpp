#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "zevrindb/core/json/value.hpp"
#include "zevrindb/core/secret_string.hpp"
#include "zevrindb/mcp/failure.hpp"

// The one way the sidecar reaches the desktop program: its HTTP API on the
// loopback interface.
namespace zevrindb::mcp {

namespace detail {
class AbortSignal;
}

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

class ZevrinClient {
 public:
  static constexpr long kConnectTimeoutMs = 2'000;
  static constexpr long kTotalTimeoutMs = 120'000;

  // `base_url` is "http://127.0.0.1:{port}", without a trailing slash.
  explicit ZevrinClient(std::string base_url);

  const std::string& base_url() const noexcept { return base_url_; }

  // One HTTP exchange: no retry. A 2xx answer gives its JSON body (null when
  // the body is empty or not JSON); any other status goes through map_error.
  boost::asio::awaitable<std::expected<nlohmann::json, McpFailure>> request(std::string method, std::string path,
                                                                            std::optional<core::SecretString> bearer,
                                                                            std::optional<nlohmann::json> body) const;
  boost::asio::awaitable<std::expected<nlohmann::json, McpFailure>> request_with_query(
      std::string method, std::string path, QueryPairs query, std::optional<core::SecretString> bearer,
      std::optional<nlohmann::json> body) const;

  // A GET without bearer or body that sends `headers` ("Name: value") too.
  boost::asio::awaitable<std::expected<nlohmann::json, McpFailure>> get_with_headers(
      std::string path, std::vector<std::string> headers) const;

  // The same exchange, the answer decoded keeping every number's exact text
  // (a 23-digit integer, "1.10"): what a tool result hands on to the agent.
  // `abort` ends the exchange early, closing its connection.
  boost::asio::awaitable<std::expected<core::json::JsonValue, McpFailure>> request_exact(
      std::string method, std::string path, QueryPairs query, std::optional<core::SecretString> bearer,
      std::optional<nlohmann::json> body, std::shared_ptr<detail::AbortSignal> abort = nullptr) const;

  // The blocking exchange behind both; for callers already off the run time.
  std::expected<nlohmann::json, McpFailure> request_blocking(const std::string& method, const std::string& path,
                                                             const QueryPairs& query,
                                                             const std::optional<core::SecretString>& bearer,
                                                             const std::optional<nlohmann::json>& body) const;
  std::expected<core::json::JsonValue, McpFailure> request_exact_blocking(
      const std::string& method, const std::string& path, const QueryPairs& query,
      const std::optional<core::SecretString>& bearer, const std::optional<nlohmann::json>& body,
      const std::shared_ptr<detail::AbortSignal>& abort = nullptr) const;

 private:
  // The body text of a 2xx answer, or the mapped failure.
  std::expected<std::string, McpFailure> exchange_blocking(const std::string& method, const std::string& path,
                                                           const QueryPairs& query,
                                                           const std::optional<core::SecretString>& bearer,
                                                           const std::optional<nlohmann::json>& body,
                                                           const std::shared_ptr<detail::AbortSignal>& abort,
                                                           const std::vector<std::string>& headers = {}) const;
  // The JSON of a 2xx body: null when it is empty or not JSON.
  static std::expected<nlohmann::json, McpFailure> decoded(std::expected<std::string, McpFailure> text);

  std::string base_url_;
};

// The failure for a non-2xx answer of the desktop program; `body` is its
// decoded JSON (null when it had none).
McpFailure map_error(std::uint16_t status, const nlohmann::json& body);

}  // namespace zevrindb::mcp
