#include <array>
#include <string>
#include <vector>

#include "lib/target_checks/messages.hpp"
#include "zevrindb/sdk/target_checks.hpp"

namespace zevrindb::sdk {
namespace {

// Each followed by "/" so that only whole segments match.
constexpr std::array<std::string_view, 21> kUnixSystemDirs{
    "/etc/",          "/proc/",          "/sys/",          "/dev/",           "/boot/",
    "/root/",         "/var/log/",       "/var/lib/",      "/var/spool/",     "/var/db/",
    "/usr/",          "/lib/",           "/lib64/",        "/bin/",           "/sbin/",
    "/private/etc/",  "/private/var/log/", "/private/var/lib/", "/private/var/spool/", "/private/var/db/",
    "/private/usr/",
};

// Compared after "{drive letter}:".
constexpr std::array<std::string_view, 9> kWindowsSystemDirs{
    "/windows/system32/config/", "/windows/system32/drivers/etc/", "/windows/repair/",
    "/programdata/",             "/program files/",                "/program files (x86)/",
    "/system volume information/", "/recovery/",                   "/$recycle.bin/",
};

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool slash(char c) { return c == '/' || c == '\\'; }

// "\\server\share" and "//server/share"; "//" alone, "///x" and "/\x" are not shares.
bool network_share(std::string_view path) {
  return path.size() >= 3 && slash(path[0]) && path[1] == path[0] && !slash(path[2]);
}

CheckResult check_sqlite_path(std::string_view path, std::string_view share_message) {
  if (path.empty() || path == "main" || path == ":memory:" || path == "localhost") return {};
  if (network_share(path)) return refuse(share_message);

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
    if (segment == "..") return refuse(kSqliteDotDot);
    if (!canonical.empty() && canonical.back() != '/') canonical.push_back('/');
    for (const char c : segment) canonical.push_back(ascii_lower(c));
  }
  canonical.push_back('/');

  for (const std::string_view dir : kUnixSystemDirs) {
    if (canonical.starts_with(dir)) return refuse(kSqliteUnixDir);
  }
  if (canonical.size() >= 2 && canonical[0] >= 'a' && canonical[0] <= 'z' && canonical[1] == ':') {
    const std::string_view after_drive = std::string_view(canonical).substr(2);
    for (const std::string_view dir : kWindowsSystemDirs) {
      if (after_drive.starts_with(dir)) return refuse(kSqliteWindowsDir);
    }
  }
  return {};
}

}  // namespace

CheckResult validate_sqlite_path(std::string_view path) { return check_sqlite_path(path, kSqliteShareConnect); }

CheckResult validate_sqlite_path_inline(std::string_view path) { return check_sqlite_path(path, kSqliteShareSaved); }

}  // namespace zevrindb::sdk
