#include "zevrindb/core/app_dirs.hpp"

#include <cstdlib>
#include <optional>

#include "zevrindb/base/settings.hpp"
#include "zevrindb/core/utf8_check.hpp"

namespace zevrindb::core::app_dirs {
namespace {

constexpr const char* kFolder = "ZevrinDB";

// An XDG variable counts only when it holds an absolute UTF-8 path.
std::optional<std::filesystem::path> xdg_base(base::Setting setting) {
  const char* value = base::raw(setting);
  if (value == nullptr || *value != '/' || !is_valid_utf8(value)) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::filesystem::path home_dir() {
  if (const char* value = base::raw("HOME"); value != nullptr && is_valid_utf8(value)) return value;
  return ".";
}

std::filesystem::path default_data_dir() {
  return xdg_base("XDG_DATA_HOME").value_or(home_dir() / ".local" / "share") / kFolder;
}

std::filesystem::path default_log_dir() {
  return xdg_base("XDG_STATE_HOME").value_or(home_dir() / ".local" / "state") / kFolder / "logs";
}

std::filesystem::path legacy_data_dir() { return home_dir() / "Library" / "Application Support" / kFolder; }

}  // namespace zevrindb::core::app_dirs
