#include <string>

#include "lib/target_checks/messages.hpp"
#include "zevrindb/core/sqlite_file.hpp"
#include "zevrindb/sdk/target_checks.hpp"

namespace zevrindb::sdk {
namespace {

// The file SQLite would open, not only the text, is held to the rule: a
// "file:" URI, a relative path or a symbolic link could otherwise lead
// anywhere.
CheckResult check_sqlite_path(std::string_view path, std::string_view share_message) {
  if (path.empty() || path == "main" || path == ":memory:" || path == "localhost") return {};
  auto file = core::check_sqlite_file(path, core::sqlite_base_folder());
  if (!file) return refuse(core::sqlite_path_message(file.error(), share_message));
  return {};
}

}  // namespace

CheckResult validate_sqlite_path(std::string_view path) { return check_sqlite_path(path, kSqliteShareConnect); }

CheckResult validate_sqlite_path_inline(std::string_view path) { return check_sqlite_path(path, kSqliteShareSaved); }

}  // namespace zevrindb::sdk
