#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrin_secrets_manager_core/bytes.hpp"
#include "zevrin_secrets_manager_core/custom_error.hpp"

namespace zevrindb::curl_share {
class SharePool;
}  // namespace zevrindb::curl_share

namespace zevrin_secrets_manager_core::core {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpResponse {
  std::uint16_t status = 0;
  Bytes body;  // as received: no content decoding
};

// The blocking HTTPS client of a secrets-manager client and its attachments.
// Only https URLs are fetched, redirects included, because upload and download
// addresses come from the service's answers. Safe to use from several threads
// at once; copies of a client share one connection pool.
class HttpClient {
 public:
  // `proxy_url`: every request goes through it; user and password in it become
  // basic authentication. Fails with ConfigurationError for a proxy text that
  // is not an absolute URL or names an unknown proxy scheme.
  static std::expected<std::shared_ptr<const HttpClient>, ZSMRError> build(const std::optional<SecretString>& proxy_url,
                                                                           bool verify_ssl_certs);

  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // On failure the client's text: "error sending request for url ({url})" when
  // no answer arrived, another text when the answer could not be read.
  std::expected<HttpResponse, std::string> post(const std::string& url, const std::vector<HttpHeader>& headers,
                                                ByteView body) const;
  std::expected<HttpResponse, std::string> get(const std::string& url) const;

  bool verifies_certificates() const noexcept { return verify_; }

 private:
  struct Proxy;
  enum class Method { Get, Post };

  HttpClient(bool verify, std::unique_ptr<Proxy> proxy);
  std::expected<HttpResponse, std::string> perform(Method method, const std::string& url,
                                                   const std::vector<HttpHeader>& headers, ByteView body) const;

  struct Handles;

  bool verify_;
  std::unique_ptr<Proxy> proxy_;
  std::unique_ptr<zevrindb::curl_share::SharePool> pool_;
  // Idle request handles, reset and reused: a fresh one opens and closes its
  // own wake-up descriptors on every request. Declared after the pool, so
  // they are cleaned up before it.
  std::unique_ptr<Handles> handles_;
};

}  // namespace zevrin_secrets_manager_core::core
