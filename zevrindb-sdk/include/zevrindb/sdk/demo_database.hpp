#pragma once

// The demo SQLite database: its private folder, its files and their seeding.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/sdk/engine_service.hpp"

namespace zevrindb::sdk {

class DemoDatabase : public detail::EngineService {
 public:
  using EngineService::EngineService;

  // The demo database's folder, private to the user: $XDG_RUNTIME_DIR
  // /zevrindb/demo, else "demo" in the data directory (ZEVRINDB_DATA_DIR,
  // else "zevrindb-data" in the working directory). Computed only.
  static std::filesystem::path demo_dir();
  // chinook.db in demo_dir(), the same every time.
  static std::filesystem::path demo_chinook_db_path();
  // chinook-{n}.db in demo_dir(), n from a process-wide counter that starts
  // at 2 and wraps after 2^32 - 1.
  static std::filesystem::path demo_chinook_db_unique_path();
  // Creates demo_dir() (and its "zevrindb" parent under $XDG_RUNTIME_DIR)
  // with mode 0700, or makes an existing one 0700; refuses a folder that is
  // a symbolic link, not a folder or not the user's own. The error text says
  // which folder and why.
  static std::expected<void, std::string> prepare_demo_dir();

  // Writes a fresh demo database at `path` inside the private demo folder
  // (prepared first): an older file there and its journal companions are
  // removed, the new file is created without following a link. One seeding
  // at a time. Returns the path.
  Result<std::filesystem::path> seed_demo_chinook_db(std::filesystem::path path);
  // A SQLite connection to the demo file: its path as the host, nothing else.
  static core::ConnectionInfo demo_connection_info(const std::filesystem::path& path);
  // Whether a live session other than `except_token` has that SQLite file open.
  bool sqlite_file_in_use(const std::filesystem::path& path, std::string_view except_token) const;
};

template <>
DemoDatabase& service_of<DemoDatabase>(ZevrinDb& engine) noexcept;

}  // namespace zevrindb::sdk
