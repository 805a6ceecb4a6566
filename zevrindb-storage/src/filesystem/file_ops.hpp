#pragma once

// The blocking file-system steps of FilesystemStorage; each runs on the
// blocking pool and reports the system's error text, which the back end
// wraps in its own messages.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/traits/storage.hpp"

namespace zevrindb::storage::detail {

// The whole content, or none when no file exists at `path`.
std::expected<std::optional<core::StorageBytes>, std::string> read_file(const std::filesystem::path& path);

// Writes `data` into a new temporary file beside `path` (named with
// `temp_prefix`), syncs it, renames it over `path` and syncs the folder. On a
// failure before the rename the temporary file is removed and `path` is left
// as it was; a failed folder sync after it is still reported.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, const core::StorageBytes& data,
                                              std::string_view temp_prefix);

// Every file below `dir` (which exists and is a folder), following links to
// folders but entering each folder (device and inode) once, and leaving out
// names that start with `skip_prefix`.
std::expected<std::vector<std::filesystem::path>, std::string> walk_files(const std::filesystem::path& dir,
                                                                          std::string_view skip_prefix);

// The text of a path for a key: bytes that are not UTF-8 become U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace zevrindb::storage::detail
