#pragma once

// A signed-request client for one AWS service: it takes credentials from a
// provider, signs every attempt afresh with Signature Version 4, sends it over
// the HTTP transport and retries transport failures, 5xx, 429 and throttling
// codes ("SlowDown", "ThrottlingException", ...) up to `max_attempts` in all, with jittered exponential back-off. A 2xx
// answer is returned; any other becomes a Service error with the status and
// the error code and message from the body (XML or JSON) or headers.
//
// Blocking and thread-safe: run `send` on the blocking pool.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zevrindb/aws/credentials.hpp"
#include "zevrindb/aws/endpoint.hpp"
#include "zevrindb/aws/error.hpp"
#include "zevrindb/aws/http.hpp"
#include "zevrindb/aws/sigv4.hpp"

namespace zevrindb::aws {

struct RetryOptions {
  int max_attempts = 3;
  // The n-th retry waits a random time up to min(max_delay, base_delay * 2^(n-1)).
  std::chrono::milliseconds base_delay{200};
  std::chrono::milliseconds max_delay{5000};
};

struct ClientConfig {
  std::string signing_name;  // "s3", "dynamodb", "sts", "bedrock"
  SigningRules rules = SigningRules::Standard;
  // None fails every request with `no_region`.
  std::optional<std::string> region;
  AwsError no_region = AwsError::configuration("no AWS region is configured");
  std::shared_ptr<CredentialsProvider> credentials;
  TransportOptions transport;
  RetryOptions retry;
};

struct AwsRequest {
  std::string method;
  Endpoint endpoint;
  std::string path;                                        // percent-encoded, as sent
  std::vector<std::pair<std::string, std::string>> query;  // decoded
  std::vector<HttpHeader> headers;                         // Host is added
  std::string body;
  // False for a request that must not run twice (a write that is not
  // idempotent): it is then retried only after a refusal that says nothing
  // ran (429 or a throttling code), never after a transport failure or a 5xx.
  bool repeatable = true;
};

class AwsClient {
 public:
  explicit AwsClient(ClientConfig config);

  std::expected<HttpResponse, AwsError> send(const AwsRequest& request) const;

  const std::optional<std::string>& region() const noexcept { return config_.region; }

 private:
  ClientConfig config_;
  std::shared_ptr<HttpTransport> transport_;
};

// The Service error of a non-2xx response.
AwsError service_error(const HttpResponse& response);

}  // namespace zevrindb::aws
