#pragma once

// Deleting a provider's AI secrets, and reading a stored custom-header list.

#include <expected>
#include <string_view>
#include <vector>

#include "zevrindb/core/entities/storage_models/ai_settings.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/secret_string.hpp"
#include "zevrindb/core/traits/secret_store.hpp"

namespace zevrindb::sdk {

// The scoped API key, then (in "shared" only) the legacy one; stops at the
// first failure.
std::expected<void, core::ZevrinDbError> delete_ai_api_key(core::SecretStore& store, std::string_view storage_namespace,
                                                           std::string_view provider);

// The scoped API key, credentials and headers, then in "shared" the legacy
// API key, credentials and headers (and "ai:custom:headers" for "custom");
// stops at the first failure, leaving the earlier deletions done.
std::expected<void, core::ZevrinDbError> delete_ai_provider_secrets(core::SecretStore& store,
                                                                    std::string_view storage_namespace,
                                                                    std::string_view provider);

// A stored header list: a JSON array of {"key", "value"} objects, or an
// object of header name to value (its members in order). Anything else is
// Internal "Failed to deserialize custom headers from keychain: " with the
// reader's error, which names the kind of value and the position only.
std::expected<std::vector<core::CustomHeaderEntry>, core::ZevrinDbError> parse_custom_headers(
    const core::SecretString& text);

}  // namespace zevrindb::sdk
