#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

typedef void CURLM;

// One blocking HTTP exchange with the desktop program on loopback. Shared by
// the health probe and the API client so both keep the same transport rules.
namespace zevrindb::mcp::detail {

// Ends a running exchange from another thread at once: the client cancelled
// the call, and the desktop program stops what the request runs when its
// connection closes.
class AbortSignal {
 public:
  void abort();
  bool aborted() const noexcept { return aborted_.load(); }

  // While an exchange runs, so that abort() can wake its wait.
  void attach(CURLM* multi);
  void detach();

 private:
  std::atomic<bool> aborted_{false};
  std::mutex mutex_;
  CURLM* multi_ = nullptr;
};

inline constexpr std::string_view kAbortedText = "the request was cancelled";

struct HttpExchange {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  bool has_body = false;
  long connect_timeout_ms = 0;  // 0: libcurl's default
  long total_timeout_ms = 0;
  std::shared_ptr<AbortSignal> abort;  // none: runs to its end
};

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// The error is the transport failure (never an HTTP status). Never goes
// through a proxy and never follows a redirect: the bearer token must reach
// 127.0.0.1 and nothing else.
// An aborted exchange fails with kAbortedText.
std::expected<HttpAnswer, std::string> http_exchange(const HttpExchange& request);

// The percent-encoded form of one query name or value.
std::string form_encode(const std::string& text);

}  // namespace zevrindb::mcp::detail
