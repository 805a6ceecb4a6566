#include "attach_guard.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "connection.hpp"
#include "zevrindb/core/sqlite_file.hpp"

namespace zevrindb::driver_sqlite {
namespace {

constexpr std::string_view kNotLiteral = "ATTACH needs its database file name as a text literal";

int guard(void* self, int action, const char* file_name, const char*, const char*, const char*) {
  if (action != SQLITE_ATTACH) return SQLITE_OK;
  auto& conn = *static_cast<SqliteConnection*>(self);
  // SQLite passes only a literal; an expression or a parameter names a file
  // no check could see.
  if (file_name == nullptr) {
    conn.set_refusal(std::string(kNotLiteral));
    return SQLITE_DENY;
  }
  // SQLite itself takes a relative ATTACH path from the working folder.
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  auto file = core::check_sqlite_file(file_name, error ? std::filesystem::path("/") : cwd);
  if (!file) {
    conn.set_refusal(core::sqlite_path_message(file.error(), core::kSqliteShareMessage));
    return SQLITE_DENY;
  }
  if (!file->memory() && !std::filesystem::exists(file->path, error) &&
      !core::sqlite_may_create_in(*file, core::sqlite_own_folders())) {
    conn.set_refusal("SQLite creates a new database file only under the home or temporary folder: " + file->path);
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

}  // namespace

void install_attach_guard(SqliteConnection& conn) { sqlite3_set_authorizer(conn.handle(), &guard, &conn); }

bool is_guard_denial(sqlite3* db) {
  return sqlite3_errcode(db) == SQLITE_AUTH || std::string_view(sqlite3_errmsg(db)) == "not authorized";
}

}  // namespace zevrindb::driver_sqlite
