#pragma once

#include <expected>
#include <string>

#include "zevrin_secrets_manager_core/custom_error.hpp"
#include "zevrin_secrets_manager_core/storage.hpp"

namespace zevrin_secrets_manager_core::helpers {

// The host a request goes to: "ZSM_HOSTNAME", else the stored "hostname" (or,
// when that is stored empty, `client_host`), else the default region; a region
// code becomes its host and anything else is reduced to the host of the URL it
// forms. Never fails; the error side is kept for the request loop's sake.
std::expected<std::string, ZSMRError> get_servers(std::string client_host, storage::KvStoreType config);

}  // namespace zevrin_secrets_manager_core::helpers
