#include "picked_files.hpp"

#include <fcntl.h>
#include <glib.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "zevrindb/core/unique_fd.hpp"

namespace zevrindb_desktop {

namespace {

constexpr const char* kNotPicked = "file not chosen in a dialog during this run";

std::string failure(std::string_view what, const std::string& path, int error) {
  return fmt::format("Could not {} {}: {}", what, path, std::strerror(error));
}

using Fd = ::zevrindb::core::UniqueFd;

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string random_suffix() {
  unsigned char bytes[6];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::to_string(::getpid());
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

}  // namespace

void PickedFiles::grant(std::string path) { paths_.insert(std::move(path)); }

bool PickedFiles::granted(std::string_view path) const { return paths_.contains(path); }

std::expected<std::string, std::string> PickedFiles::read_text(std::string_view path) const {
  if (!granted(path)) return std::unexpected(std::string(kNotPicked));
  return read_text_file(std::string(path));
}

std::expected<void, std::string> PickedFiles::write_text(std::string_view path, std::string_view contents) const {
  if (!granted(path)) return std::unexpected(std::string(kNotPicked));
  return replace_file_content(std::string(path), contents);
}

PickedFiles& picked_files() {
  static PickedFiles files;
  return files;
}

std::expected<std::string, std::string> read_text_file(const std::string& path) {
  // Non-blocking open: a picked FIFO must not hang the window.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(failure("read", path, errno));
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(failure("read", path, errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(fmt::format("Could not read {}: not a regular file", path));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure("read", path, errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
    return std::unexpected(fmt::format("Could not read {}: not UTF-8 text", path));
  }
  return text;
}

std::expected<void, std::string> replace_file_content(const std::string& path, std::string_view contents) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path target(path);
  if (fs::is_symlink(target, error)) {
    target = fs::weakly_canonical(target, error);
    if (error) return std::unexpected(fmt::format("Could not write {}: {}", path, error.message()));
  }
  struct stat existing{};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    return std::unexpected(fmt::format("Could not write {}: not a regular file", path));
  }

  // Beside the target, so the final rename stays on one file system.
  fs::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 8 && raw < 0; ++attempt) {
    // GCC 12 at -O2 takes std::string's copy of a short text for an overlapping one (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    temp = target.parent_path() / ("." + target.filename().string() + ".zevrindb-" + random_suffix());
#pragma GCC diagnostic pop
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) break;
  }
  if (raw < 0) return std::unexpected(failure("write", path, errno));
  Fd fd(raw);
  auto abandon = [&](int err) {
    if (fd.get() >= 0) ::close(fd.release());
    ::unlink(temp.c_str());
    return std::unexpected(failure("write", path, err));
  };
  if (exists) {
    if (::fchmod(fd.get(), existing.st_mode & 07777) != 0) return abandon(errno);
    // Keeps the owner where the rights allow it; a failure leaves ours.
    [[maybe_unused]] const int ignored = ::fchown(fd.get(), existing.st_uid, existing.st_gid);
  }
  if (!write_all(fd.get(), contents) || ::fsync(fd.get()) != 0) return abandon(errno);
  if (::close(fd.release()) != 0) return abandon(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno);
  return {};
}

}  // namespace zevrindb_desktop
