/*
 * Sends an AWS request in a loop of attempts: each one fetches credentials, signs the request
 * afresh, hands it to the transport and turns any answer outside 2xx into an AwsError. The loop
 * ends with a 2xx response, a credentials failure, an error that must not be repeated, or the
 * error of the last allowed attempt. Whether to repeat depends on the error and on the request's
 * own repeatable flag, and the waits in between are random under a growing cap.
 */
#include "zevrindb/aws/client.hpp"

#include <algorithm>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "zevrindb/core/logging.hpp"

namespace zevrindb::aws {
namespace {

namespace logging = core::logging;

constexpr std::string_view kClientLogTarget = "zevrindb_aws::client";

// Refusals that say the request was not carried out.
bool throttled(const AwsError& error) {
  // Compared whole and case-sensitively, which works because service_error has already cut any
  // prefix from the code.
  static constexpr std::string_view kCodes[] = {"SlowDown", "ThrottlingException", "Throttling",
                                                "ProvisionedThroughputExceededException", "RequestLimitExceeded"};
  if (error.kind != AwsErrorKind::Service) return false;
  if (error.status.value_or(0) == 429) return true;
  return std::find(std::begin(kCodes), std::end(kCodes), error.code) != std::end(kCodes);
}

// Throttling is tested first because a refused request did not run, so it may go again even when
// it is not repeatable. A 503 with code SlowDown is thus retried for every request, a plain 500
// only for a repeatable one, and a 404 or a cut-off 2xx body for none.
bool retryable(const AwsError& error, bool repeatable) {
  if (throttled(error)) return true;
  if (!repeatable) return false;
  if (error.kind == AwsErrorKind::Transport) return true;
  return error.kind == AwsErrorKind::Service && error.status.value_or(0) >= 500;
}

std::chrono::milliseconds backoff(const RetryOptions& retry, int retry_number) {
  // The cap doubles with each retry: with a base of 100 and a maximum of 1000, retry 3 draws from
  // 0 to 400 and retry 5 from 0 to 1000. retry_number must start at 1, since 0 would shift by a
  // negative count.
  const double cap = std::min<double>(static_cast<double>(retry.max_delay.count()),
                                      static_cast<double>(retry.base_delay.count()) * (1 << (retry_number - 1)));
  // One generator per thread, so concurrent senders need no lock.
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_real_distribution<double> pick(0.0, cap);
  return std::chrono::milliseconds(static_cast<long long>(pick(random)));
}

// Error codes and messages are short; anything longer is cut so that an odd
// body cannot flood a log line.
std::string bounded(std::string_view text) {
  constexpr std::size_t kMax = 512;
  return std::string(text.substr(0, kMax));
}

}  // namespace

// Does not fail on an odd body: what cannot be parsed leaves the code and message empty, and the
// status still stands.
AwsError service_error(const HttpResponse& response) {
  AwsError error;
  error.kind = AwsErrorKind::Service;
  error.status = response.status;
  std::string_view body = response.body;
  while (!body.empty() && (body.front() == ' ' || body.front() == '\n' || body.front() == '\r')) body.remove_prefix(1);
  if (body.starts_with('<')) {
    pugi::xml_document doc;
    if (doc.load_buffer(body.data(), body.size())) {
      // S3 answers <Error>, STS and other query services <ErrorResponse><Error>.
      const pugi::xpath_node node = doc.select_node("//Error");
      if (node) {
        error.code = bounded(node.node().child_value("Code"));
        error.service_message = bounded(node.node().child_value("Message"));
      }
    }
  } else if (body.starts_with('{')) {
    // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
    // skips the lookups below.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_object()) {
      for (const char* key : {"__type", "code", "Code"}) {
        if (auto it = json.find(key); it != json.end() && it->is_string()) {
          std::string code = it->get<std::string>();
          // Keeps what follows the last "#": "some.namespace#ThrottlingException" becomes
          // "ThrottlingException", the form throttled() looks for.
          if (const auto hash = code.rfind('#'); hash != std::string::npos) code.erase(0, hash + 1);
          error.code = bounded(code);
          break;
        }
      }
      for (const char* key : {"message", "Message"}) {
        if (auto it = json.find(key); it != json.end() && it->is_string()) {
          error.service_message = bounded(it->get<std::string>());
          break;
        }
      }
    }
  }
  if (error.code.empty()) {
    // Used when the body gave no code, for instance because it was empty. Text from the first ":"
    // on is dropped; without a colon, find returns npos and the whole value stays.
    if (auto type = response.header("x-amzn-ErrorType")) error.code = bounded(type->substr(0, type->find(':')));
  }
  return error;
}

// The transport reads config_.transport after the parameter has been moved from, so config_ must
// be declared before transport_ in the class.
AwsClient::AwsClient(ClientConfig config)
    : config_(std::move(config)), transport_(std::make_shared<HttpTransport>(config_.transport)) {}

std::expected<HttpResponse, AwsError> AwsClient::send(const AwsRequest& request) const {
  if (!config_.region) return std::unexpected(config_.no_region);
  if (!config_.credentials) return std::unexpected(AwsError::credentials("no credentials provider"));

  const std::string authority = request.endpoint.authority();
  // The URL must carry the very string the signature covers; another order or encoding of the
  // parameters would make the service reject it.
  const std::string query = canonical_query(request.query);
  HttpRequest http;
  http.method = request.method;
  http.url = request.endpoint.origin() + (request.path.empty() ? "/" : request.path);
  if (!query.empty()) http.url += "?" + query;
  http.body = request.body;
  http.fresh_connection = !request.repeatable;

  // A limit of zero or less still gives one attempt.
  const int attempts = std::max(1, config_.retry.max_attempts);
  for (int attempt = 1;; ++attempt) {
    // Asked again on each attempt, so a retry after a long wait does not sign with expired
    // credentials. A failure here ends the call without a retry.
    auto credentials = config_.credentials->credentials();
    if (!credentials) return std::unexpected(std::move(credentials.error()));

    // Built anew from the caller's headers, because the signature depends on the current time and
    // headers from an earlier attempt must not pile up.
    SignableRequest signable{request.method, request.path, request.query, request.headers, request.body};
    signable.headers.insert(signable.headers.begin(), HttpHeader{"Host", authority});
    const SigningResult signature =
        sign(signable, *credentials,
             {config_.signing_name, *config_.region, config_.rules, std::chrono::system_clock::now()});
    http.headers = std::move(signable.headers);
    http.headers.insert(http.headers.end(), signature.headers.begin(), signature.headers.end());

    auto response = transport_->send(http);
    AwsError error;
    if (response) {
      if (response->status >= 200 && response->status < 300) return response;
      error = service_error(*response);
    } else {
      error = std::move(response.error());
    }
    // With a limit of 3, attempts 1 and 2 may be followed by a wait, and the error of attempt 3
    // goes to the caller.
    if (attempt >= attempts || !retryable(error, request.repeatable)) return std::unexpected(std::move(error));
    const auto wait = backoff(config_.retry, attempt);
    logging::debug(kClientLogTarget, "AWS request failed, retrying",
                   {logging::field("service", config_.signing_name), logging::field("attempt", attempt),
                    logging::field("status", error.status.value_or(0)), logging::field("code", error.code),
                    logging::field("wait_ms", static_cast<long long>(wait.count()))});
    std::this_thread::sleep_for(wait);
  }
}

}  // namespace zevrindb::aws
