#pragma once

// The refusal texts of the connection-target checks, shared by their files.

#include <string_view>
#include <expected>
#include <string>

#include "zevrindb/core/error.hpp"
#include "zevrindb/core/sqlite_file.hpp"

namespace zevrindb::sdk {

inline constexpr std::string_view kUnixSocketHost = "Unix socket paths are not permitted as a database host";
inline constexpr std::string_view kMetadataHost =
    "Cloud instance metadata endpoints are not permitted as a database host";
// A typed-in path says why; the stored-target check keeps the short text.
inline constexpr std::string_view kSqliteShareConnect = core::kSqliteShareMessage;
inline constexpr std::string_view kSqliteShareSaved = "SQLite path must not be a UNC / network share";

inline std::unexpected<core::ZevrinDbError> refuse(std::string_view message) {
  return std::unexpected(core::ZevrinDbError::connection(std::string(message)));
}

}  // namespace zevrindb::sdk
