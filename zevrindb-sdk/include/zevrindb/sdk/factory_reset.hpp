#pragma once

// What the factory reset removes and how it reports it.
//
// The reset never walks the data directory blindly: the directory may be a
// folder the user shares with other programs. It removes the encrypted
// secrets file, the settings documents the repository writes there (matched
// by `StorageRepository::is_document_key`), and the entries that the other
// parts of the program name in `FactoryResetScope::data_dir_entries`.
// Symbolic links are removed as links; nothing is followed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::sdk {

struct FactoryResetReport {
  bool master_key_deleted = false;
  bool secrets_file_deleted = false;  // removed now, or already absent
  std::uint64_t files_removed = 0;    // data-directory entries; a folder counts once
  std::uint64_t legacy_keychain_entries_deleted = 0;
  std::uint64_t extra_paths_wiped = 0;  // removed now, or already absent
  std::vector<std::string> errors;      // one text per failed step, in step order

  friend bool operator==(const FactoryResetReport&, const FactoryResetReport&) = default;
};

void write_json(core::json::Writer& w, const FactoryResetReport& report);

// Removes every entry inside `directory` (folders with their contents, links
// as links) and keeps the directory; the number removed. A missing directory
// gives 0; the first entry that cannot be read or removed ends the walk with
// its error.
std::expected<std::uint64_t, std::error_code> wipe_directory_contents(const std::filesystem::path& directory);

// What the reset may touch besides the engine's own state, supplied by the
// program that knows it.
struct FactoryResetScope {
  // Entries of the data directory (the secrets file's folder) that other
  // parts of the program create, relative to it: files, or folders the
  // program owns whole ("keychain", "oracle-proxy-tls").
  std::vector<std::filesystem::path> data_dir_entries;
  // Deletes every keychain item of the program's service; how many went.
  std::function<std::expected<std::uint64_t, core::ZevrinDbError>()> delete_keychain_items;
};

// The eight AI provider ids whose secrets the reset deletes whatever the
// stored settings say.
const std::vector<std::string>& factory_reset_provider_ids();

}  // namespace zevrindb::sdk
