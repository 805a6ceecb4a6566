/*
 * Gathers PEM certificates from several places into one string and hands back the path of a file
 * holding it. Each call reads the sources again, and the file is named by the hash of the content,
 * so unchanged roots find the file already there while changed ones get a new file beside it. The
 * directory is made on first use, shared by the whole process under a mutex and removed at exit.
 */
#include "tls_roots.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "zevrindb/base/settings.hpp"

namespace zevrindb::driver_postgres {

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::error_code ec;
  // A missing path or a directory gives an empty string, which simply adds no certificates.
  // Symbolic links are followed, which matters because hashed certificate names are usually links.
  if (!fs::is_regular_file(path, ec)) return {};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// OpenSSL's c_rehash names: eight hex digits, a dot and a sequence number.
bool is_hashed_certificate_name(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (std::size_t i = 0; i < 8; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  for (std::size_t i = 9; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

std::string env_or(base::Setting setting, const char* fallback) {
  const char* value = base::raw(setting);
  // Only an unset variable falls back; one set to an empty string stays empty and so names no file
  // or directory.
  return value != nullptr ? value : fallback;
}

fs::path postgres_root_file() {
  if (const char* value = base::raw("PGSSLROOTCERT"); value != nullptr && *value != '\0') return value;
  const char* home = base::raw("HOME");
  if (home == nullptr || *home == '\0') {
    const passwd* entry = ::getpwuid(::getuid());
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  // With neither HOME nor an account entry the path is empty, and gather_roots skips this source.
  if (home == nullptr) return {};
  return fs::path(home) / ".postgresql" / "root.crt";
}

// Adds each PEM certificate of `text` once.
void add_certificates(std::string_view text, std::set<std::string>& seen, std::string& bundle) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::size_t at = 0;
  while ((at = text.find(kBegin, at)) != std::string_view::npos) {
    const auto end = text.find(kEnd, at);
    // A block without its end marker stops the scan, and the blocks before it are kept. Text
    // between blocks is dropped.
    if (end == std::string_view::npos) break;
    std::string block(text.substr(at, end + kEnd.size() - at));
    at = end + kEnd.size();
    // Duplicates are matched by exact text, so the same certificate wrapped differently is kept
    // twice.
    if (seen.insert(block).second) {
      bundle += block;
      bundle += '\n';
    }
  }
}

std::string gather_roots() {
  std::set<std::string> seen;
  std::string bundle;
  add_certificates(read_file(env_or("SSL_CERT_FILE", X509_get_default_cert_file())), seen, bundle);
  const std::string dirs = env_or("SSL_CERT_DIR", X509_get_default_cert_dir());
  std::string_view rest = dirs;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path dir(rest.substr(0, colon));
    // "/a:/b" yields "/a" and leaves "/b"; the last entry has no colon and empties `rest`, which
    // ends the loop.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    std::error_code ec;
    // Directory order is unspecified; sorting the names keeps the bundle, and so its hash and file
    // name, the same from call to call.
    std::set<fs::path> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (is_hashed_certificate_name(it->path().filename().string())) names.insert(it->path());
    }
    for (const auto& name : names) add_certificates(read_file(name), seen, bundle);
  }
  if (const fs::path pg_root = postgres_root_file(); !pg_root.empty()) {
    add_certificates(read_file(pg_root), seen, bundle);
  }
  return bundle;
}

std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
  return hex;
}

struct RootsDirectory {
  std::mutex mutex;
  fs::path path;  // empty until made
};

RootsDirectory& roots_directory() {
  // Never deleted, so the path and mutex still exist when the exit handler runs. If mkdtemp fails,
  // the path stays empty and trusted_roots_file returns an empty string.
  static RootsDirectory* dir = [] {
    auto* made = new RootsDirectory;
    std::string pattern = (fs::temp_directory_path() / "zevrindb-pg-roots-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) {
      made->path = pattern;
      std::atexit([] {
        std::error_code ec;
        fs::remove_all(roots_directory().path, ec);
      });
    }
    return made;
  }();
  return *dir;
}

}  // namespace

std::string trusted_roots_file() {
  const std::string bundle = gather_roots();
  RootsDirectory& dir = roots_directory();
  // Held from the existence check to the rename, so two threads cannot both write the one partial
  // file.
  std::lock_guard lock(dir.mutex);
  if (dir.path.empty()) return {};
  const fs::path file = dir.path / (sha256_hex(bundle) + ".pem");
  std::error_code ec;
  if (fs::exists(file, ec)) return file.string();
  // Written under another name and then renamed within the same directory, so the final name never
  // shows a half-written bundle and the existence check above can rely on it. A failed write
  // leaves only the partial file, which the next attempt truncates.
  const fs::path partial = dir.path / "partial.pem";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << bundle;
    if (!out.flush()) return {};
  }
  fs::rename(partial, file, ec);
  return ec ? std::string() : file.string();
}

}  // namespace zevrindb::driver_postgres
