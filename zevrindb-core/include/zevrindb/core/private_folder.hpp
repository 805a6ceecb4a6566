#pragma once

#include <filesystem>
#include <system_error>

namespace zevrindb::core {

// Creates `folder` and its missing parents with mode 0700 and takes group
// and other rights from `folder` itself if an older run made it wider: the
// program's data and logs are the user's alone.
std::error_code make_private_folder(const std::filesystem::path& folder);

}  // namespace zevrindb::core
