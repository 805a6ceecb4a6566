/*
 * Wraps POSIX file calls so that failures come back as error codes. Reads and writes loop until
 * all data is through, and replace_file builds on them: it fills a temporary file completely
 * before the target's name is touched.
 */
#include "storage/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zevrin_secrets_manager_core::files {

// Call this directly after the failing call, as later calls may overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::error_code> Fd::close() {
  const int fd = fd_;
  // Given up before closing, so the destructor cannot close the same number again after it has
  // been reused elsewhere.
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may accept fewer bytes than asked: if 3 of 10 go out, the next round starts at the
    // fourth.
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<SecretBytes, std::error_code> read_all(int fd) {
  SecretBytes out;
  std::uint8_t chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The stack buffer still holds file content, so it is wiped on this exit as well as after
      // the loop.
      secure_wipe(chunk, sizeof chunk);
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  secure_wipe(chunk, sizeof chunk);
  return out;
}

std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& path) {
  std::filesystem::path current;
  // For "/a/b" this tries "/", "/a" and "/a/b" in turn; EEXIST just moves on to the next part.
  for (const auto& part : path) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return std::unexpected(last_error());
  }
  // EEXIST also comes back for a plain file, so the end result is checked to be a directory.
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(last_error());
  if (!S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  return {};
}

std::expected<void, ReplaceFailure> replace_file(const std::string& path, std::string_view content) {
  const std::filesystem::path target(path);
  const auto folder = target.parent_path();
  // "client-config.json" gives ".client-config.json.tmp-XXXXXX" in the same folder, because rename
  // cannot cross file systems.
  std::string hidden = ".";
  hidden += target.filename().string();
  hidden += ".tmp-XXXXXX";
  std::string name = (folder / hidden).string();
  // mkostemp writes the final name over the X's, so it needs a writable, null-terminated buffer.
  std::vector<char> temp(name.begin(), name.end());
  temp.push_back('\0');

  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(ReplaceFailure{ReplaceStage::Open, last_error()});
  auto fail = [&](std::error_code error) {
    ::unlink(temp.data());
    return std::unexpected(ReplaceFailure{ReplaceStage::Write, error});
  };
  if (::fchmod(fd.get(), 0600) != 0) return fail(last_error());
  if (auto written = write_all(fd.get(), content); !written) return fail(written.error());
  // The data must reach the disk before the rename, or a crash could leave the target name on an
  // incomplete file.
  if (::fsync(fd.get()) != 0) return fail(last_error());
  if (auto closed = fd.close(); !closed) return fail(closed.error());
  if (::rename(temp.data(), path.c_str()) != 0) return fail(last_error());

  // Make the rename itself durable; a failure here no longer affects the content.
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return {};
}

}  // namespace zevrin_secrets_manager_core::files
