#pragma once

// Which endpoints an AI provider may be configured with, and whether a key
// saved for one endpoint may be sent to another. Pure; safe on any thread.

#include <optional>
#include <string_view>

namespace zevrindb::ai {

// "us-east-1", "us-gov-west-1": three or four "-"-separated parts, all but the
// last of lower-case ASCII letters, the last of ASCII digits, none empty.
bool is_aws_region_label(std::string_view label) noexcept;

// Whether the API key saved with a provider's settings (whose base URL is
// `saved`) may be used for a request naming `requested`. An absent or blank
// request uses the saved endpoint. Otherwise both must be the same text once
// every trailing "/" is gone from each and the white space around the request
// is trimmed; a key saved for the default endpoint never goes elsewhere.
bool saved_key_endpoint_matches(std::optional<std::string_view> saved,
                                std::optional<std::string_view> requested) noexcept;

}  // namespace zevrindb::ai
