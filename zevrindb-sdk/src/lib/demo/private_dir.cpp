/*
 * Works out where private folders live and makes or checks one. make_private_dir creates the
 * folder if needed, then opens it and runs the owner and mode checks on that descriptor, so they
 * all concern the same folder even if the path changes meanwhile.
 */
#include "lib/demo/private_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace zevrindb::sdk::detail {

namespace fs = std::filesystem;

namespace {

std::string failure(const fs::path& dir, std::string_view reason) {
  return fmt::format("{}: {}", dir.string(), reason);
}

}  // namespace

std::expected<void, std::string> make_private_dir(const fs::path& dir, uid_t owner) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(failure(dir, std::strerror(errno)));
  // Opened without following a link, so the checks and the chmod concern the
  // folder itself and not whatever a planted link points to.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved because the lstat below may overwrite errno.
    const int error = errno;
    struct stat link{};
    if (::lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return std::unexpected(failure(dir, "is a symbolic link"));
    }
    if (error == ENOTDIR) return std::unexpected(failure(dir, "is not a folder"));
    return std::unexpected(failure(dir, std::strerror(error)));
  }
  struct stat info{};
  // Starts as success and changes only when a step fails, so every outcome passes the one close.
  // The mode test covers the special bits too: 0750 and 01700 are both reset to 0700.
  std::expected<void, std::string> result;
  if (::fstat(fd, &info) != 0) {
    result = std::unexpected(failure(dir, std::strerror(errno)));
  } else if (info.st_uid != owner) {
    result = std::unexpected(failure(dir, "belongs to another user"));
  } else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    result = std::unexpected(failure(dir, std::strerror(errno)));
  }
  ::close(fd);
  return result;
}

fs::path private_dir_from(const char* runtime_dir, const char* data_dir, std::string_view name) {
  // With "/run/user/1000" and "demo" this gives /run/user/1000/zevrindb/demo. A relative or empty
  // runtime folder falls through to the data folder, and without one to zevrindb-data/demo under
  // the working directory.
  if (runtime_dir != nullptr && runtime_dir[0] == '/') return fs::path(runtime_dir) / "zevrindb" / name;
  const fs::path data = (data_dir != nullptr && data_dir[0] != '\0') ? fs::path(data_dir) : fs::path("zevrindb-data");
  return data / name;
}

fs::path demo_dir_from(const char* runtime_dir, const char* data_dir) {
  return private_dir_from(runtime_dir, data_dir, "demo");
}

}  // namespace zevrindb::sdk::detail
