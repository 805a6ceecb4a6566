#include "paths.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "build_info.hpp"
#include "zevrindb/base/settings.hpp"
#include "zevrindb/core/app_dirs.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb_desktop {

namespace logging = zevrindb::core::logging;

std::optional<std::string> env_value(base::Setting setting) { return base::value(setting); }

std::filesystem::path home_dir() { return env_value("HOME").value_or("."); }

std::filesystem::path log_folder() { return zevrindb::core::app_dirs::default_log_dir(); }

std::filesystem::path default_data_dir() { return zevrindb::core::app_dirs::default_data_dir(); }

std::filesystem::path data_dir() { return env_value("ZEVRINDB_DATA_DIR").value_or("."); }

std::filesystem::path move_legacy_data_dir(const std::filesystem::path& legacy, const std::filesystem::path& target) {
  std::error_code error;
  if (!std::filesystem::is_directory(legacy, error) || std::filesystem::exists(target, error) || error) return target;
  std::filesystem::create_directories(target.parent_path(), error);
  // One rename: a crash leaves the folder wholly in one place or the other.
  // RENAME_NOREPLACE keeps a folder made meanwhile by another start intact.
  if (!error && ::renameat2(AT_FDCWD, legacy.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    logging::info(kLogTarget, "Moved the data directory of an earlier version",
                  {logging::field("from", legacy.string()), logging::field("to", target.string())});
    return target;
  }
  const std::string cause = error ? error.message() : std::strerror(errno);
  // Across file systems no single step moves it; the data stays where it is and in use.
  logging::warn(
      kLogTarget, "Could not move the data directory of an earlier version; using it where it is",
      {logging::field("from", legacy.string()), logging::field("to", target.string()), logging::field("error", cause)});
  return legacy;
}

void resolve_data_dir() {
  if (env_value("ZEVRINDB_DATA_DIR")) return;
  const auto path = move_legacy_data_dir(zevrindb::core::app_dirs::legacy_data_dir(), default_data_dir());
  logging::info(kLogTarget, "Using default data directory", {logging::field("path", path.string())});
  ::setenv("ZEVRINDB_DATA_DIR", path.c_str(), 1);
}

std::vector<std::filesystem::path> factory_reset_extra_paths() {
  const auto library = home_dir() / "Library";
  return {library / "Caches" / std::string(kBundleId), library / "Caches" / "zevrindb-desktop",
          library / "WebKit" / std::string(kBundleId)};
}

std::filesystem::path web_view_data_dir() { return home_dir() / "Library" / "WebKit" / std::string(kBundleId); }

std::filesystem::path web_view_cache_dir() { return home_dir() / "Library" / "Caches" / std::string(kBundleId); }

std::optional<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

}  // namespace zevrindb_desktop
