#include "zevrindb/core/sqlite_file.hpp"
#include "zevrindb/base/percent_decode.hpp"
#include "zevrindb/base/settings.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <deque>

#include <fmt/format.h>

#include "zevrindb/core/app_dirs.hpp"

namespace zevrindb::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMemory = ":memory:";
// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxSymlinks = 40;

// Each followed by "/" so that only whole segments match.
constexpr std::array<std::string_view, 21> kUnixSystemDirs{
    "/etc/",
    "/proc/",
    "/sys/",
    "/dev/",
    "/boot/",
    "/root/",
    "/var/log/",
    "/var/lib/",
    "/var/spool/",
    "/var/db/",
    "/usr/",
    "/lib/",
    "/lib64/",
    "/bin/",
    "/sbin/",
    "/private/etc/",
    "/private/var/log/",
    "/private/var/lib/",
    "/private/var/spool/",
    "/private/var/db/",
    "/private/usr/",
};

// Compared after "{drive letter}:".
constexpr std::array<std::string_view, 9> kWindowsSystemDirs{
    "/windows/system32/config/",
    "/windows/system32/drivers/etc/",
    "/windows/repair/",
    "/programdata/",
    "/program files/",
    "/program files (x86)/",
    "/system volume information/",
    "/recovery/",
    "/$recycle.bin/",
};

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool slash(char c) { return c == '/' || c == '\\'; }

// "\\server\share" and "//server/share"; "//" alone, "///x" and "/\x" are not shares.
bool network_share(std::string_view path) {
  return path.size() >= 3 && slash(path[0]) && path[1] == path[0] && !slash(path[2]);
}

std::unexpected<SqlitePathRefusal> refused(SqlitePathProblem problem, std::string detail = {}) {
  return std::unexpected(SqlitePathRefusal{problem, std::move(detail)});
}

struct Uri {
  std::string path;
  bool memory = false;
  bool read_only = false;
  bool may_create = true;
};

std::expected<Uri, SqlitePathRefusal> read_uri(std::string_view rest) {
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = rest.find('/');
    const std::string_view authority = rest.substr(0, end);
    if (!authority.empty() && authority != "localhost") return refused(SqlitePathProblem::UriAuthority);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  if (const std::size_t fragment = rest.find('#'); fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  const std::size_t query_at = rest.find('?');
  Uri uri;
  uri.path = base::percent_decode(rest.substr(0, query_at));
  if (uri.path.find('\0') != std::string::npos) return refused(SqlitePathProblem::UriNul);
  std::string_view query = query_at == std::string_view::npos ? std::string_view{} : rest.substr(query_at + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string key = base::percent_decode(pair.substr(0, eq));
    const std::string value = eq == std::string_view::npos ? std::string{} : base::percent_decode(pair.substr(eq + 1));
    if (key == "mode" && (value == "ro" || value == "rw" || value == "rwc" || value == "memory")) {
      uri.memory = uri.memory || value == "memory";
      uri.read_only = value == "ro";
      uri.may_create = value == "rwc" || value == "memory";
    } else if (key == "cache" && (value == "shared" || value == "private")) {
      // Sharing a cache changes nothing about which file opens.
    } else {
      return refused(SqlitePathProblem::UriParameter, key);
    }
  }
  if (uri.path.empty() || uri.path == kMemory) uri.memory = true;
  return uri;
}

// Follows every link, the last one too even when its target is missing;
// ".." after a link leaves the link's target, as the kernel does.
std::expected<fs::path, SqlitePathRefusal> resolve_links(const fs::path& absolute) {
  const fs::path relative = absolute.relative_path();
  std::deque<fs::path> pending(relative.begin(), relative.end());
  fs::path resolved = "/";
  int followed = 0;
  while (!pending.empty()) {
    const fs::path part = pending.front();
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      resolved = resolved.parent_path();
      continue;
    }
    fs::path candidate = resolved / part;
    struct stat seen{};
    if (::lstat(candidate.c_str(), &seen) == 0 && S_ISLNK(seen.st_mode)) {
      if (++followed > kMaxSymlinks) return refused(SqlitePathProblem::SymlinkLoop);
      std::error_code error;
      const fs::path target = fs::read_symlink(candidate, error);
      if (error) return refused(SqlitePathProblem::SymlinkLoop);
      const fs::path tail = target.relative_path();
      for (auto it = std::make_reverse_iterator(tail.end()); it != std::make_reverse_iterator(tail.begin()); ++it) {
        pending.push_front(*it);
      }
      if (target.is_absolute()) resolved = "/";
      continue;
    }
    resolved = std::move(candidate);
  }
  return resolved;
}

bool within(const fs::path& file, const fs::path& folder) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (d->empty()) continue;  // a trailing "/"
    if (f == file.end() || *f != *d) return false;
  }
  return true;
}

}  // namespace

std::string sqlite_path_message(const SqlitePathRefusal& refusal, std::string_view share) {
  switch (refusal.problem) {
    case SqlitePathProblem::NetworkShare:
      return std::string(share);
    case SqlitePathProblem::DotDot:
      return "SQLite path must not contain '..' segments";
    case SqlitePathProblem::UnixSystemDir:
      return "SQLite path is not permitted under a sensitive system directory";
    case SqlitePathProblem::WindowsSystemDir:
      return "SQLite path is not permitted under a sensitive Windows system directory";
    case SqlitePathProblem::UriAuthority:
      return "SQLite file URI must name no host other than localhost";
    case SqlitePathProblem::UriParameter:
      return fmt::format("SQLite file URI parameter '{}' is not permitted (only mode and cache are)", refusal.detail);
    case SqlitePathProblem::UriNul:
      return "SQLite file URI must not contain a NUL byte";
    case SqlitePathProblem::SymlinkLoop:
      return "SQLite path has too many levels of symbolic links";
  }
  return "SQLite path is not permitted";
}

std::optional<SqlitePathProblem> sqlite_path_text_problem(std::string_view path) {
  if (path.empty() || path == "main" || path == kMemory || path == "localhost") return std::nullopt;
  if (network_share(path)) return SqlitePathProblem::NetworkShare;

  std::string unified(path);
  for (char& c : unified) {
    if (c == '\\') c = '/';
  }
  std::string_view rest = unified;
  std::string canonical;
  if (unified.size() >= 2 && ascii_letter(unified[0]) && unified[1] == ':') {
    canonical = std::string{ascii_lower(unified[0]), ':', '/'};
    rest.remove_prefix(2);
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  } else if (!unified.empty() && unified.front() == '/') {
    canonical = "/";
  }

  bool first = true;
  while (!rest.empty() || first) {
    const std::size_t cut = rest.find('/');
    const std::string_view segment = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    first = false;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return SqlitePathProblem::DotDot;
    if (!canonical.empty() && canonical.back() != '/') canonical.push_back('/');
    for (const char c : segment) canonical.push_back(ascii_lower(c));
  }
  canonical.push_back('/');

  for (const std::string_view dir : kUnixSystemDirs) {
    if (canonical.starts_with(dir)) return SqlitePathProblem::UnixSystemDir;
  }
  if (canonical.size() >= 2 && canonical[0] >= 'a' && canonical[0] <= 'z' && canonical[1] == ':') {
    const std::string_view after_drive = std::string_view(canonical).substr(2);
    for (const std::string_view dir : kWindowsSystemDirs) {
      if (after_drive.starts_with(dir)) return SqlitePathProblem::WindowsSystemDir;
    }
  }
  return std::nullopt;
}

fs::path sqlite_base_folder() {
  const fs::path home = app_dirs::home_dir();
  if (home.is_absolute()) return home;
  // Without a usable HOME the account's own entry names it; "." would be
  // the working folder again.
  if (const passwd* entry = ::getpwuid(::getuid());
      entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir == '/') {
    return entry->pw_dir;
  }
  return "/";
}

std::expected<SqliteFile, SqlitePathRefusal> parse_sqlite_file(std::string_view text, const fs::path& base) {
  Uri uri;
  if (text.starts_with("file:")) {
    auto read = read_uri(text.substr(5));
    if (!read) return std::unexpected(std::move(read.error()));
    uri = std::move(*read);
  } else {
    uri.path = std::string(text);
    uri.memory = text.empty() || text == kMemory;
  }
  SqliteFile file{.path = std::string(kMemory), .read_only = uri.read_only, .may_create = uri.may_create};
  if (uri.memory) return file;
  fs::path absolute(uri.path);
  if (!absolute.is_absolute()) absolute = fs::absolute(base) / absolute;
  auto resolved = resolve_links(absolute.lexically_normal());
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  file.path = resolved->string();
  return file;
}

std::expected<SqliteFile, SqlitePathRefusal> check_sqlite_file(std::string_view text, const fs::path& base) {
  if (auto problem = sqlite_path_text_problem(text)) return refused(*problem);
  const bool uri = text.starts_with("file:");
  auto file = parse_sqlite_file(text, base);
  if (!file) return file;
  if (file->memory()) return file;
  if (uri) {
    // The decoded path says "..", a share or a drive before resolving hides it.
    std::string_view decoded = text.substr(5);
    std::string path = base::percent_decode(decoded.substr(0, decoded.find_first_of("?#")));
    if (path.starts_with("//")) path = path.substr(std::min(path.find('/', 2), path.size()));
    if (auto problem = sqlite_path_text_problem(path)) return refused(*problem);
  }
  if (auto problem = sqlite_path_text_problem(file->path)) return refused(*problem);
  return file;
}

std::vector<fs::path> sqlite_own_folders() {
  std::vector<fs::path> folders;
  auto add = [&](const fs::path& folder) {
    if (!folder.is_absolute()) return;
    if (auto resolved = resolve_links(folder.lexically_normal())) folders.push_back(std::move(*resolved));
  };
  add(app_dirs::home_dir());
  const char* tmp = base::raw("TMPDIR");
  add(tmp != nullptr && *tmp == '/' ? fs::path(tmp) : fs::path("/tmp"));
  return folders;
}

bool sqlite_may_create_in(const SqliteFile& file, const std::vector<fs::path>& own) {
  if (file.memory()) return true;
  if (!file.may_create) return false;
  const fs::path path(file.path);
  for (const fs::path& folder : own) {
    if (within(path, folder)) return true;
  }
  return false;
}

}  // namespace zevrindb::core
