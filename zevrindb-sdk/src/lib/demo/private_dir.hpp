#pragma once

// A folder only its owner may enter, made or checked without following a
// symbolic link at its last component.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zevrindb::sdk::detail {

// Creates `dir` with mode 0700 when missing; otherwise it must be a real
// folder (not a symbolic link) owned by `owner`, and is set to 0700. The
// parent must exist. The error text names the folder and the reason.
std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir, uid_t owner);

// Where the program's private folder `name` lives, from the two settings
// that place it; empty or relative runtime folders are ignored.
std::filesystem::path private_dir_from(const char* runtime_dir, const char* data_dir, std::string_view name);
// The demo files' folder, "demo".
std::filesystem::path demo_dir_from(const char* runtime_dir, const char* data_dir);

}  // namespace zevrindb::sdk::detail
