/*
 * Names the demo database files and prepares private folders to hold them. The path functions only
 * compute a path from the environment settings, while prepare_private_dir touches the disk, so
 * prepare_demo_dir has to succeed before a file can be created there.
 */
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "lib/demo/private_dir.hpp"
#include "zevrindb/base/settings.hpp"
#include "zevrindb/sdk/demo_database.hpp"
#include "zevrindb/sdk/private_dir.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace fs = std::filesystem;

namespace {

// The first unique path is chinook-2.db, which sits beside the plain chinook.db. The count
// restarts with each process.
std::atomic<std::uint32_t> demo_counter{2};

}  // namespace

fs::path DemoDatabase::demo_dir() {
  return detail::demo_dir_from(base::raw("XDG_RUNTIME_DIR"), base::raw("ZEVRINDB_DATA_DIR"));
}

fs::path DemoDatabase::demo_chinook_db_path() { return demo_dir() / "chinook.db"; }

fs::path DemoDatabase::demo_chinook_db_unique_path() {
  // Relaxed order is enough: only the distinct number matters, and no other data is published with
  // it.
  const std::uint32_t n = demo_counter.fetch_add(1, std::memory_order_relaxed);
  return demo_dir() / fmt::format("chinook-{}.db", n);
}

std::expected<void, std::string> DemoDatabase::prepare_demo_dir() {
  auto prepared = prepare_private_dir("demo");
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return {};
}

std::expected<fs::path, std::string> prepare_private_dir(std::string_view name) {
  const char* runtime = base::raw("XDG_RUNTIME_DIR");
  const fs::path dir = detail::private_dir_from(runtime, base::raw("ZEVRINDB_DATA_DIR"), name);
  const uid_t me = ::geteuid();
  // Must stay the same test as in private_dir_from, which picks the path by it.
  if (runtime != nullptr && runtime[0] == '/') {
    // The runtime folder is the user's own; the program's folder in it must be too.
    if (auto parent = detail::make_private_dir(dir.parent_path(), me); !parent) {
      return std::unexpected(std::move(parent.error()));
    }
  } else {
    // The data folder may be missing at several levels, and its owner and mode are left alone;
    // only the last folder is made private.
    std::error_code error;
    fs::create_directories(dir.parent_path(), error);
    if (error) return std::unexpected(fmt::format("{}: {}", dir.parent_path().string(), error.message()));
  }
  if (auto made = detail::make_private_dir(dir, me); !made) return std::unexpected(std::move(made.error()));
  return dir;
}

}  // namespace zevrindb::sdk
