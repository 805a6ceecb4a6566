/*
 * Reads the shared AWS files from disk into a map of profiles and looks values up in it. load()
 * finds the two paths, reads both texts, hands them to parse(), and wipes the texts once the
 * profiles hold their own copies. parse() runs parse_into() twice over one map, so the config text
 * has to go first for the credentials text to override it. find() and get() then give out pointers
 * and views into that map, which last no longer than the ProfileFiles object that owns it.
 */
#include "profile_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <openssl/crypto.h>

namespace zevrindb::aws::detail {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

void wipe_secret(std::string& text) {
  // OPENSSL_cleanse is used because a plain memset on a buffer about to be freed may be optimised
  // away. The length stays the same; just the bytes are overwritten.
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

}  // namespace

std::optional<std::string> read_secret_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  // Sized up front so that growing never leaves an unwiped copy behind.
  struct stat info{};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) text.reserve(static_cast<std::size_t>(info.st_size) + 1);
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A signal can interrupt the read before data arrives, so that case is retried; zero means end
    // of file.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  // The stack buffer still holds the last block read, which may contain keys.
  OPENSSL_cleanse(chunk, sizeof chunk);
  ::close(fd);
  return text;
}

namespace {

std::string expand_home(std::string path) {
  // Just the leading "~" is swapped: with HOME=/home/u, "~/.aws/config" becomes
  // "/home/u/.aws/config". A form such as "~bob/x" is left alone, as is the path when HOME is
  // unset.
  if (path == "~" || path.starts_with("~/")) {
    const char* home = base::raw("HOME");
    if (home != nullptr) path.replace(0, 1, home);
  }
  return path;
}

// Sections of one file, by profile name. `config_style` reads "[profile x]".
void parse_into(std::map<std::string, Profile, std::less<>>& profiles, std::string_view text, bool config_style,
                bool override_existing) {
  // The profile that receives the keys; null means that lines are skipped up to the next usable
  // header. Map nodes do not move on insertion, so the pointer stays valid.
  Profile* current = nullptr;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      current = nullptr;
      // A lone "[" fails here too, so size() - 2 below cannot wrap around.
      if (line.back() != ']') continue;
      std::string_view name = trim(line.substr(1, line.size() - 2));
      if (config_style) {
        if (name.starts_with("profile ") || name.starts_with("profile\t")) {
          // Both prefixes are 8 characters long: "profile dev" leaves "dev".
          name = trim(name.substr(8));
        } else if (name != "default") {
          continue;  // sso-session, services and other non-profile sections
        }
      }
      if (name.empty()) continue;
      current = &profiles[std::string(name)];
      continue;
    }
    // Indented lines are sub-properties of the key above (s3 = ...); not used.
    if (current == nullptr || raw.front() == ' ' || raw.front() == '\t') continue;
    // Splitting at the first '=' keeps later ones in the value: "k = a/b==" gives "a/b==".
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key(trim(line.substr(0, eq)));
    const std::string_view value = trim(line.substr(eq + 1));
    if (key.empty()) continue;
    auto [it, fresh] = current->properties.try_emplace(key, value);
    if (!fresh && override_existing) {
      // Wiped before the assignment, which might otherwise free the old buffer or overwrite just
      // part of it.
      wipe_secret(it->second);
      it->second = value;
    }
  }
}

}  // namespace

Profile::~Profile() {
  for (auto& [key, value] : properties) wipe_secret(value);
}

std::optional<std::string_view> Profile::get(std::string_view key) const {
  const auto it = properties.find(key);
  // An empty value counts as unset, so "region =" reads as if the line were absent.
  if (it == properties.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

ProfileFiles ProfileFiles::parse(std::string_view config_text, std::string_view credentials_text) {
  ProfileFiles files;
  parse_into(files.profiles_, config_text, true, true);
  parse_into(files.profiles_, credentials_text, false, true);
  return files;
}

ProfileFiles ProfileFiles::load() {
  const std::string config_path = expand_home(env_value("AWS_CONFIG_FILE").value_or("~/.aws/config"));
  const std::string credentials_path =
      expand_home(env_value("AWS_SHARED_CREDENTIALS_FILE").value_or("~/.aws/credentials"));
  std::string config_text = read_secret_file(config_path).value_or("");
  std::string credentials_text = read_secret_file(credentials_path).value_or("");
  ProfileFiles files = parse(config_text, credentials_text);
  wipe_secret(config_text);
  wipe_secret(credentials_text);
  // Set after parse(), whose result carries the default wording.
  files.locations_ = credentials_path + " or " + config_path;
  return files;
}

const Profile* ProfileFiles::find(std::string_view name) const {
  const auto it = profiles_.find(name);
  return it == profiles_.end() ? nullptr : &it->second;
}

std::string profile_name(const std::optional<std::string>& chosen) {
  if (chosen && !chosen->empty()) return *chosen;
  return env_value("AWS_PROFILE").value_or("default");
}

std::optional<std::string> env_value(base::Setting setting) { return base::non_empty(setting); }

}  // namespace zevrindb::aws::detail
