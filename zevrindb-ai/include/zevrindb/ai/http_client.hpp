#pragma once

// The HTTP client every AI provider talks through: libcurl driven by one
// background thread, so a long stream holds no thread of its own. It follows
// no redirects, checks certificates, connects only to addresses the AI
// address rule allows (looked up once and pinned, and checked again at the
// socket), and gives each request one deadline covering connect, send and the
// whole reply.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/ai/security.hpp"
#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::ai {

// Request headers; values may be keys, so they are held as secrets. Names
// compare without regard to ASCII case.
class HeaderMap {
 public:
  // Replaces any value held under the same name.
  void set(std::string_view name, std::string_view value);
  const core::SecretString* find(std::string_view name) const;
  const std::vector<std::pair<std::string, core::SecretString>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, core::SecretString>> entries_;
};

struct TransportError {
  bool timeout = false;
  bool connect = false;     // failed before a connection stood
  std::string description;  // never holds the URL
};

struct HttpClientOptions {
  std::uint64_t timeout_secs = 60;  // 0: every request times out at once
  HostLookup lookup = system_lookup();
  // A PEM bundle trusted in place of the system's (ZEVRINDB_AI_CA_FILE).
  std::optional<std::string> ca_file;
};

struct Transfer;

// A reply body arriving piece by piece. Dropping it aborts the transfer.
class HttpBody {
 public:
  explicit HttpBody(std::shared_ptr<Transfer> transfer);
  HttpBody(HttpBody&&) noexcept = default;
  HttpBody& operator=(HttpBody&& other) noexcept;
  ~HttpBody();

  // The next piece; none at the end of the body.
  boost::asio::awaitable<std::expected<std::optional<std::string>, TransportError>> next();
  boost::asio::awaitable<std::expected<std::string, TransportError>> read_all();

 private:
  void abandon() noexcept;

  std::shared_ptr<Transfer> transfer_;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  HttpBody body;

  std::optional<std::string_view> header(std::string_view lower_name) const;
};

class AiHttpClient {
 public:
  // Never fails: a client whose transport cannot be set up refuses every
  // request instead of sending it without its protections.
  explicit AiHttpClient(HttpClientOptions options);

  // `body` none: a GET. The URL must already have passed the request check.
  boost::asio::awaitable<std::expected<HttpResponse, TransportError>> send(std::string url, const HeaderMap& headers,
                                                                           std::optional<std::string> body) const;

  std::uint64_t timeout_secs() const { return options_.timeout_secs; }

 private:
  HttpClientOptions options_;
  std::optional<std::string> broken_;  // why no request can be sent
};

// Plain-HTTP GETs to the machine's own metadata server, the one destination
// the AI address rule refuses that Google's credential discovery needs. A
// client of its own, so the shared rule stays whole for every other request:
// callers give it only a URL the program fixes (or the operator's
// GCE_METADATA_HOST), never settings or request input. Like the AI client it
// follows no redirects, uses no proxy and gives each request one deadline.
class MetadataHttpClient {
 public:
  explicit MetadataHttpClient(std::uint64_t timeout_secs);

  boost::asio::awaitable<std::expected<HttpResponse, TransportError>> get(std::string url,
                                                                          const HeaderMap& headers) const;

 private:
  std::uint64_t timeout_secs_;
  std::optional<std::string> broken_;
};

// `ca_file` from ZEVRINDB_AI_CA_FILE when set.
std::shared_ptr<const AiHttpClient> build_ai_http_client(std::uint64_t timeout_secs,
                                                         HostLookup lookup = system_lookup());

// Error bodies as text: by the Content-Type charset (UTF-8 when absent or
// unknown), a byte-order mark first, bad sequences as U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
// The same appended to `out`, runs of valid bytes copied whole.
void append_utf8_lossy(std::string& out, std::string_view bytes);
std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace zevrindb::ai
