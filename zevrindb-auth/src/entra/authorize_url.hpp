#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "zevrindb/auth/entra.hpp"

namespace zevrindb::auth::entra_detail {

// Nothing, or Auth "invalid redirect URI" when the text is no URL, or Auth
// with the loopback-root text unless it is http on localhost or 127.0.0.1
// with the path "/" (an empty path counts as "/") and no query or fragment.
std::expected<void, core::ZevrinDbError> check_loopback_redirect(std::string_view redirect_uri);

// PKCE S256: unpadded base64url of the SHA-256 of the verifier's text.
std::string code_challenge(std::string_view verifier);

// The authority's authorize endpoint with the request's query pairs.
std::expected<std::string, core::ZevrinDbError> authorize_url(const EntraConfig& config, std::string_view redirect_uri,
                                                              std::string_view state, std::string_view challenge);

}  // namespace zevrindb::auth::entra_detail
