#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace zevrindb::sdk::detail {

// Why an endpoint URL is refused, or the host it names.
enum class EndpointUrlProblem { NotAUrl, Scheme, Credentials, NoHost };
using EndpointUrlHost = std::variant<std::string, EndpointUrlProblem>;

// Reads an absolute http or https URL the way browsers do (surrounding
// control characters and spaces dropped, tabs and line breaks ignored, any
// run of slashes after the scheme, numeric IPv4 forms normalised) and gives
// its host; an IPv6 literal comes without its brackets.
EndpointUrlHost endpoint_url_host(std::string_view url);

}  // namespace zevrindb::sdk::detail
