/*
 * Shares the SDK's target strings, such as the one given to logging, and a single wording for
 * unconfigured storage.
 */
#pragma once

#include <string_view>

#include "zevrindb/core/error.hpp"

namespace zevrindb::sdk::detail {

inline constexpr std::string_view kSdkTarget = "zevrindb_sdk";
inline constexpr std::string_view kVaultTarget = "zevrindb_sdk::vault";

inline core::ZevrinDbError storage_not_configured() { return core::ZevrinDbError::internal("Storage not configured"); }

}  // namespace zevrindb::sdk::detail
