#pragma once

#include <filesystem>

// Where the program keeps its data and logs on Linux: the XDG base
// directories. The desktop program and the MCP sidecar both find the data
// folder here, so they always agree on it.
namespace zevrindb::core::app_dirs {

// HOME, or "." when unset or not UTF-8.
std::filesystem::path home_dir();

// XDG_DATA_HOME / ZevrinDB; XDG_DATA_HOME defaults to HOME / .local / share
// (also when it is relative or not UTF-8, as the base-directory rules say).
std::filesystem::path default_data_dir();

// XDG_STATE_HOME / ZevrinDB / logs; XDG_STATE_HOME defaults to HOME / .local / state.
std::filesystem::path default_log_dir();

// Where earlier builds kept the data: HOME / Library / Application Support / ZevrinDB.
std::filesystem::path legacy_data_dir();

}  // namespace zevrindb::core::app_dirs
