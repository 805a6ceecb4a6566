#pragma once

// One HTTP exchange over libcurl, blocking. Certificates are always checked,
// proxies come from the environment (https_proxy, no_proxy, ...), redirects
// are not followed, and the path is sent exactly as given (no "." or ".."
// folding, no "//" squashing). Every request has a connect time-out and a
// time-out for the whole exchange. Retries belong to the caller (AwsClient).

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/aws/error.hpp"

namespace zevrindb::curl_share {
class SharePool;
}  // namespace zevrindb::curl_share

namespace zevrindb::aws {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method;  // "GET", "HEAD", "PUT", "POST", "DELETE"
  std::string url;     // scheme, authority, encoded path and query
  std::vector<HttpHeader> headers;
  std::string body;
  // On a connection of its own, closed afterwards: libcurl sends a request
  // again by itself when a reused connection closes without an answer.
  bool fresh_connection = false;
};

struct HttpResponse {
  long status = 0;
  std::vector<HttpHeader> headers;
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct TransportOptions {
  std::chrono::milliseconds connect_timeout{3000};
  std::chrono::milliseconds request_timeout{30000};
};

class HttpTransport {
 public:
  explicit HttpTransport(TransportOptions options = {});
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  const TransportOptions& options() const noexcept { return options_; }

  // Any status is a response. Failures: Transport when no response arrived,
  // Body when a 2xx status arrived but the body was cut off.
  std::expected<HttpResponse, AwsError> send(const HttpRequest& request) const;
  // The same, with the body handed to `body_sink` piece by piece as it
  // arrives instead of collected in `HttpResponse::body`: a caller that
  // receives secrets keeps them in a buffer of its own.
  using BodySink = std::function<void(std::string_view)>;
  std::expected<HttpResponse, AwsError> send(const HttpRequest& request, const BodySink& body_sink) const;

 private:
  TransportOptions options_;
  std::unique_ptr<curl_share::SharePool> pool_;
};

}  // namespace zevrindb::aws
