#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zevrindb_desktop {

// The value of an environment variable, absent when unset.
std::optional<std::string> env_value(const char* name);

// HOME, or "." when unset.
std::filesystem::path home_dir();
// HOME / Library / Logs / ZevrinDB
std::filesystem::path log_folder();
// HOME / Library / Application Support / ZevrinDB
std::filesystem::path default_data_dir();
// ZEVRINDB_DATA_DIR at the moment of the call, "." when unset.
std::filesystem::path data_dir();

// Sets ZEVRINDB_DATA_DIR to the default when unset, for this process and any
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
