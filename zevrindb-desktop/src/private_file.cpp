#include "private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zevrindb_desktop {
namespace {

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

std::expected<void, std::string> make_folder(const std::filesystem::path& folder, FolderMode mode) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected("cannot create " + folder.string() + ": " + error.message());
  // The folder is ours alone even if an older run made it with wider rights.
  if (mode == FolderMode::Private && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(errno_text("cannot restrict " + folder.string()));
  }
  return {};
}

std::expected<void, std::string> write_whole(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text("write failed"));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> replace_private_file(const std::filesystem::path& path, const std::string& bytes,
                                                      FolderMode folder) {
  if (auto made = make_folder(path.parent_path(), folder); !made) return made;
  std::string temp = path.string() + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return std::unexpected(errno_text("cannot create temporary file in " + path.parent_path().string()));
  auto written = write_whole(fd, bytes);
  if (written && ::fsync(fd) != 0) written = std::unexpected(errno_text("fsync failed"));
  if (::close(fd) != 0 && written) written = std::unexpected(errno_text("close failed"));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = std::unexpected(errno_text("rename failed"));
  if (!written) ::unlink(temp.c_str());
  return written;
}

}  // namespace zevrindb_desktop
