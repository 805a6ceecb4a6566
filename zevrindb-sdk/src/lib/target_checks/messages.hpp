#pragma once

// The refusal texts of the connection-target checks, shared by their files.

#include <string_view>
#include <expected>
#include <string>

#include "zevrindb/core/error.hpp"

namespace zevrindb::sdk {

inline constexpr std::string_view kUnixSocketHost = "Unix socket paths are not permitted as a database host";
inline constexpr std::string_view kMetadataHost =
    "Cloud instance metadata endpoints are not permitted as a database host";
inline constexpr std::string_view kSqliteDotDot = "SQLite path must not contain '..' segments";
inline constexpr std::string_view kSqliteUnixDir = "SQLite path is not permitted under a sensitive system directory";
inline constexpr std::string_view kSqliteWindowsDir =
    "SQLite path is not permitted under a sensitive Windows system directory";
// A typed-in path says why; the stored-target check keeps the short text.
inline constexpr std::string_view kSqliteShareConnect =
    "SQLite path must not be a UNC / network share \u2014 opening one would leak SMB credentials";
inline constexpr std::string_view kSqliteShareSaved = "SQLite path must not be a UNC / network share";

inline std::unexpected<core::ZevrinDbError> refuse(std::string_view message) {
  return std::unexpected(core::ZevrinDbError::connection(std::string(message)));
}

}  // namespace zevrindb::sdk
