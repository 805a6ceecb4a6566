#pragma once

// Which endpoints an AI provider may be configured with, and whether a key
// saved for one endpoint may be sent to another. Pure; safe on any thread.

#include <expected>
#include <optional>
#include <string_view>

#include "zevrindb/core/error.hpp"

namespace zevrindb::ai {

// A base URL a user may configure for `provider_id`: empty (the default
// endpoint), or https to a vendor's API host (any host for "custom"), a
// Vertex AI or Bedrock host, or a host of ZEVRINDB_AI_BASE_URL_ALLOWLIST (read
// at every call); plain http only to loopback. Never credentials, metadata or
// link-local hosts. Refusals are BadRequest; nothing is logged.
std::expected<void, core::ZevrinDbError> validate_ai_base_url(std::string_view base_url, std::string_view provider_id);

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
