#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zevrindb::core::atomic_file {

// The whole file; none when it does not exist. Errors carry the system's text.
std::expected<std::optional<std::vector<std::uint8_t>>, std::string> read_if_exists(const std::filesystem::path& path);

// Replaces `target` in one step: missing folders are created, the bytes go to
// ".tmp" + 6 random characters in the same folder (mode 0600), are flushed to
// the device and the file is renamed over `target`. On failure the temporary
// file is removed and `target` is untouched. Errors carry the system's text.
std::expected<void, std::string> write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace zevrindb::core::atomic_file
