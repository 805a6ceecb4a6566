#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zevrindb/base/settings.hpp"

namespace zevrindb_desktop {

namespace base = zevrindb::base;

// The value of a setting, absent when unset.
std::optional<std::string> env_value(base::Setting setting);

// HOME, or "." when unset.
std::filesystem::path home_dir();
// The XDG state folder's ZevrinDB / logs.
std::filesystem::path log_folder();
// The XDG data folder's ZevrinDB.
std::filesystem::path default_data_dir();
// ZEVRINDB_DATA_DIR at the moment of the call, "." when unset.
std::filesystem::path data_dir();

// Moves `legacy` to `target` in one rename when `legacy` exists and `target`
// does not; answers the folder that holds the data afterwards (`legacy` when
// the move failed). Logs a move or its failure.
std::filesystem::path move_legacy_data_dir(const std::filesystem::path& legacy, const std::filesystem::path& target);

// Sets ZEVRINDB_DATA_DIR to the default when unset (after moving the folder
// of an earlier version there), for this process and any
// process it starts; logs the choice.
void resolve_data_dir();

// The cache and web-view folders a factory reset empties besides the data directory.
std::vector<std::filesystem::path> factory_reset_extra_paths();
// Where the web view keeps its data and cache: inside those folders.
std::filesystem::path web_view_data_dir();
std::filesystem::path web_view_cache_dir();

// The running executable, when /proc tells.
std::optional<std::filesystem::path> executable_path();

}  // namespace zevrindb_desktop
