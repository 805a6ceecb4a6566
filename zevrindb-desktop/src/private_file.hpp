#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace zevrindb_desktop {

enum class FolderMode { AsItIs, Private };

// Writes `bytes` to `path` through a temporary file (mode 0600), fsync and a
// rename, so a reader sees the old file or the whole new one. With Private
// the folder is created and restricted to 0700 first. The error names the step.
std::expected<void, std::string> replace_private_file(const std::filesystem::path& path, const std::string& bytes,
                                                      FolderMode folder);

}  // namespace zevrindb_desktop
