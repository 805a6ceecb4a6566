#pragma once

// The file SQLite would open for a path text, and the rule that keeps
// SQLite away from the operating system's folders. Both the connection
// checks and the SQLite driver use them, so what is checked is what opens.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevrindb::core {

enum class SqlitePathProblem {
  NetworkShare,
  DotDot,
  UnixSystemDir,
  WindowsSystemDir,
  UriAuthority,
  UriParameter,
  UriNul,
  SymlinkLoop,
};

struct SqlitePathRefusal {
  SqlitePathProblem problem;
  std::string detail;  // the URI parameter refused, for UriParameter
};

// The refusal's text; `share` is the network-share text the caller uses.
std::string sqlite_path_message(const SqlitePathRefusal& refusal, std::string_view share);
inline constexpr std::string_view kSqliteShareMessage =
    "SQLite path must not be a UNC / network share \u2014 opening one would leak SMB credentials";

// The text rule alone: network shares, ".." segments, the Unix and Windows
// system folders. Reads no file.
std::optional<SqlitePathProblem> sqlite_path_text_problem(std::string_view path);

struct SqliteFile {
  std::string path;        // absolute with every symbolic link resolved; ":memory:" for an in-memory database
  bool read_only = false;  // "mode=ro"
  bool may_create = true;  // false for "mode=ro" and "mode=rw"
  bool memory() const { return path == ":memory:"; }
};

// Relative paths are taken from the user's home folder, never from the
// program's working folder, which depends on how it was started.
std::filesystem::path sqlite_base_folder();

// Reads a path text as SQLite does: the "file:" URI form (authority empty or
// "localhost", percent-decoding, the parameters "mode" and "cache" only),
// ":memory:" and the empty text as in-memory databases; then makes the path
// absolute against `base` and resolves its symbolic links, also a dangling
// last one, since SQLite would create the file it points at.
std::expected<SqliteFile, SqlitePathRefusal> parse_sqlite_file(std::string_view text,
                                                               const std::filesystem::path& base);

// parse_sqlite_file with the text rule applied to the text, the decoded path
// and the resolved path.
std::expected<SqliteFile, SqlitePathRefusal> check_sqlite_file(std::string_view text,
                                                               const std::filesystem::path& base);

// The folders a connection may create a new database file in: the home and
// temporary folders, resolved.
std::vector<std::filesystem::path> sqlite_own_folders();
bool sqlite_may_create_in(const SqliteFile& file, const std::vector<std::filesystem::path>& own);

}  // namespace zevrindb::core
