#pragma once

// One Bedrock HTTP request, authenticated with the bearer key or a SigV4
// signature (service "bedrock", non-S3 path rules), after the AI request-URL
// check. Shared by the provider's calls and the model catalogue.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zevrindb/ai/bedrock.hpp"

namespace zevrindb::ai::bedrock_detail {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;
// A final error (URL check, credentials, signing), or the transport's failure
// for the caller to word.
using SendFailure = std::variant<core::ZevrinDbError, TransportError>;

struct BedrockRequest {
  std::string method;                                      // "POST" or "GET"
  std::string url;                                         // without query; the path already percent-encoded
  std::vector<std::pair<std::string, std::string>> query;  // decoded names and values
  HeaderPairs headers;
  std::optional<std::string> body;  // POSTs: JSON
};

boost::asio::awaitable<std::expected<HttpResponse, SendFailure>> send_bedrock_request(const BedrockClientConfig& client,
                                                                                      const AiHttpClient& http,
                                                                                      const HostLookup& lookup,
                                                                                      BedrockRequest request);

}  // namespace zevrindb::ai::bedrock_detail
