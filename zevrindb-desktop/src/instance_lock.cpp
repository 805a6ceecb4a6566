#include "instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "zevrindb/core/private_folder.hpp"

namespace zevrindb_desktop {

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::variant<InstanceLock, HeldElsewhere, std::string> try_acquire_instance_lock(const std::filesystem::path& dir) {
  const std::error_code error = zevrindb::core::make_private_folder(dir);
  if (error) return "cannot create " + dir.string() + ": " + error.message();
  // Close-on-exec: a re-launch or an opened helper program must not inherit the lock.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return "cannot open " + dir.string() + ": " + std::strerror(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int cause = errno;
    ::close(fd);
    if (cause == EWOULDBLOCK) return HeldElsewhere{};
    return "cannot lock " + dir.string() + ": " + std::strerror(cause);
  }
  return InstanceLock(fd);
}

}  // namespace zevrindb_desktop
