#include "filesystem/file_ops.hpp"

#include <cerrno>
#include <cstdint>
#include <random>
#include <set>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zevrindb/core/unique_fd.hpp"
#include "zevrindb/core/utf8_check.hpp"

namespace zevrindb::storage::detail {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

using Fd = ::zevrindb::core::UniqueFd;

std::string temp_name(std::string_view prefix) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format("{}{:016x}", prefix, random());
}

std::expected<void, std::string> write_all(int fd, const core::StorageBytes& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> sync_directory(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno_text(errno));
  // Some file systems cannot sync a directory; the rename is then as durable as they make it.
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace

std::expected<std::optional<core::StorageBytes>, std::string> read_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<core::StorageBytes>();
    return std::unexpected(errno_text(errno));
  }
  core::StorageBytes content;
  struct stat st{};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) break;
    content.insert(content.end(), buffer, buffer + n);
  }
  return std::optional<core::StorageBytes>(std::move(content));
}

std::expected<void, std::string> replace_file(const fs::path& path, const core::StorageBytes& data,
                                              std::string_view temp_prefix) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  fs::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temp = dir / temp_name(temp_prefix);
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (raw < 0 && errno != EEXIST) return std::unexpected(errno_text(errno));
  }
  if (raw < 0) return std::unexpected(errno_text(EEXIST));
  Fd fd(raw);
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(text));
  };
  // Settings hold connection details: the user's alone, even where an older
  // run left the document readable by others; a narrower mode is kept.
  struct stat existing{};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(fd.get(), existing.st_mode & 0600);
  }
  if (auto written = write_all(fd.get(), data); !written) return fail(std::move(written.error()));
  // On disk before the rename makes it the document, and the rename itself
  // on disk before the caller is told: a save that was acknowledged must
  // survive a crash or a power cut.
  if (::fsync(fd.get()) != 0) return fail(errno_text(errno));
  if (const int err = fd.close(); err != 0) return fail(errno_text(err));
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno_text(errno));
  return sync_directory(dir);
}

std::expected<std::vector<fs::path>, std::string> walk_files(const fs::path& dir, std::string_view skip_prefix) {
  std::vector<fs::path> files;
  std::set<std::pair<dev_t, ino_t>> visited;
  struct stat top{};
  if (::stat(dir.c_str(), &top) != 0) return std::unexpected(errno_text(errno));
  visited.emplace(top.st_dev, top.st_ino);

  // Folders still to read; the order of the result is not part of the contract.
  std::vector<fs::path> pending{dir};
  while (!pending.empty()) {
    const fs::path current = std::move(pending.back());
    pending.pop_back();
    DIR* handle = ::opendir(current.c_str());
    if (handle == nullptr) return std::unexpected(errno_text(errno));
    struct Closer {
      DIR* d;
      ~Closer() { ::closedir(d); }
    } closer{handle};
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(handle);
      if (entry == nullptr) {
        if (errno != 0) return std::unexpected(errno_text(errno));
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      fs::path child = current / name;
      struct stat st{};
      // Follows links; a dangling one is listed like a file.
      if (::stat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (visited.emplace(st.st_dev, st.st_ino).second) pending.push_back(std::move(child));
        continue;
      }
      if (name.starts_with(skip_prefix)) continue;
      files.push_back(std::move(child));
    }
  }
  return files;
}

std::string lossy_utf8(std::string_view bytes) {
  if (core::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length != 0 && i + length <= bytes.size() && core::is_valid_utf8(bytes.substr(i, length))) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

}  // namespace zevrindb::storage::detail
