#include "paths.hpp"

#include <cstdlib>
#include <system_error>

#include "build_info.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb_desktop {

namespace logging = zevrindb::core::logging;

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path home_dir() { return env_value("HOME").value_or("."); }

std::filesystem::path log_folder() { return home_dir() / "Library" / "Logs" / "ZevrinDB"; }

std::filesystem::path default_data_dir() { return home_dir() / "Library" / "Application Support" / "ZevrinDB"; }

std::filesystem::path data_dir() { return env_value("ZEVRINDB_DATA_DIR").value_or("."); }

void resolve_data_dir() {
  if (env_value("ZEVRINDB_DATA_DIR")) return;
  const auto path = default_data_dir();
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
