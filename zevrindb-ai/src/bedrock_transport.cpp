#include "bedrock_transport.hpp"

#include <chrono>
#include <exception>

#include "zevrindb/aws/sigv4.hpp"
#include "zevrindb/core/blocking_pool.hpp"

namespace zevrindb::ai::bedrock_detail {

namespace {

namespace asio = boost::asio;

// Host (with port) and path of an absolute URL without query.
std::pair<std::string, std::string> authority_and_path(std::string_view url) {
  const auto scheme_end = url.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
  if (const auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return {std::string(rest), "/"};
  return {std::string(rest.substr(0, slash)), std::string(rest.substr(slash))};
}

asio::awaitable<AIResult<std::vector<aws::HttpHeader>>> sigv4_headers(const BedrockClientConfig& client,
                                                                      const BedrockRequest& request) {
  const std::shared_ptr<aws::CredentialsProvider> provider = client.sdk.credentials;
  if (!provider) {
    co_return std::unexpected(
        ai_service_error("No AWS credentials are available for Bedrock",
                         "Configure credentials in Settings > AI, or set AWS_BEARER_TOKEN_BEDROCK"));
  }
  // Named before the co_await: GCC 12 destroys a closure built inside one twice.
  auto fetch = [provider] { return provider->credentials(); };
  auto credentials = co_await core::run_blocking(std::move(fetch));
  if (!credentials) co_return std::unexpected(bedrock_credentials_failure(credentials.error()));
  const auto [authority, path] = authority_and_path(request.url);
  aws::SignableRequest signable{request.method,
                                path,
                                request.query,
                                {{"host", authority}},
                                request.body ? std::string_view(*request.body) : std::string_view()};
  if (request.body) signable.headers.push_back({"content-type", "application/json"});
  for (const auto& [name, value] : request.headers) signable.headers.push_back({name, value});
  try {
    aws::SigningResult signed_request =
        aws::sign(signable, *credentials,
                  aws::SigningParams{"bedrock", client.sdk.region, aws::SigningRules::Standard,
                                     std::chrono::system_clock::now()});
    co_return std::move(signed_request.headers);
  } catch (const std::exception& failure) {
    co_return std::unexpected(
        core::ZevrinDbError::internal(std::string("Failed to sign Bedrock request: ") + failure.what()));
  }
}

}  // namespace

asio::awaitable<std::expected<HttpResponse, SendFailure>> send_bedrock_request(const BedrockClientConfig& client,
                                                                               const AiHttpClient& http,
                                                                               const HostLookup& lookup,
                                                                               BedrockRequest request) {
  std::string url = request.url;
  if (!request.query.empty()) url += "?" + aws::canonical_query(request.query);
  if (auto checked = co_await validate_ai_request_url(url, lookup); !checked) {
    co_return std::unexpected(SendFailure(std::move(checked.error())));
  }
  HeaderMap headers;
  if (request.body) headers.set("content-type", "application/json");
  for (const auto& [name, value] : request.headers) headers.set(name, value);
  if (client.bearer) {
    if (auto set = set_bearer(headers, *client.bearer, "Invalid Bedrock API key encoding",
                              "Check the Bedrock API key in Settings > AI");
        !set) {
      co_return std::unexpected(SendFailure(std::move(set.error())));
    }
  } else {
    auto signature = co_await sigv4_headers(client, request);
    if (!signature) co_return std::unexpected(SendFailure(std::move(signature.error())));
    for (const auto& header : *signature) headers.set(header.name, header.value);
  }
  auto sent = co_await http.send(std::move(url), headers, std::move(request.body));
  if (!sent) co_return std::unexpected(SendFailure(std::move(sent.error())));
  co_return std::move(*sent);
}

}  // namespace zevrindb::ai::bedrock_detail
