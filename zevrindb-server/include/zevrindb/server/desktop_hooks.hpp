#pragma once

// What the desktop program lends its own server for the quit and factory
// reset routes: parts that live above the server and the engine.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zevrindb/core/error.hpp"

namespace zevrindb::server {

struct DesktopHooks {
  // The program's orderly exit (its window-close path), callable from any
  // thread. Unset: the quit route sends SIGTERM to its own process.
  std::function<void()> quit;
  // Entries of the data directory that the program creates outside the
  // engine, relative to it, each named where it is written: the migration
  // marker, the file keychain's folder, the MCP activity log, the proxy
  // certificate folder. The reset removes these and nothing else there
  // besides the secrets file and the settings documents.
  std::vector<std::filesystem::path> reset_data_entries;
  // Deletes every keychain item of the program's service; how many went.
  std::function<std::expected<std::uint64_t, core::ZevrinDbError>()> delete_keychain_items;
  // Where the master key is kept: "secret-service" or "file".
  std::string keychain_kind;
  // Asked at each lock-screen read and unlock: why the keychain cannot be
  // reached at all (no Secret Service on the bus), or nothing.
  std::function<std::optional<std::string>()> keychain_missing;
};

}  // namespace zevrindb::server
