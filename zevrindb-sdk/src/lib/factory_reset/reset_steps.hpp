#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "zevrindb/core/entities/storage_models/profile.hpp"

namespace zevrindb::sdk::detail {

// The secret-store keys the reset deletes, sorted by bytes, each once: those
// the "shared" profile names (when it could be read) and those of every
// supported AI provider.
std::vector<std::string> reset_secret_keys(const core::Profile* shared_profile);

// Removes the program's entries from the data directory: `entries` (files,
// or folders whole) and the repository's settings documents, with the folders
// those leave empty. The count of entries and documents removed; a missing
// directory gives 0; the first failure ends the walk.
std::expected<std::uint64_t, std::error_code> remove_app_data(const std::filesystem::path& data_dir,
                                                              const std::vector<std::filesystem::path>& entries);

}  // namespace zevrindb::sdk::detail
