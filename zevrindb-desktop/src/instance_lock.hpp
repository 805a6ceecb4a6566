#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <variant>

namespace zevrindb_desktop {

// The open data directory carrying the exclusive lock; closing releases it.
class InstanceLock {
 public:
  explicit InstanceLock(int fd) noexcept : fd_(fd) {}
  InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

 private:
  int fd_;
};

struct HeldElsewhere {};

// Creates the directory, opens it and takes a non-blocking exclusive flock on it.
// The error text names the step that failed.
std::variant<InstanceLock, HeldElsewhere, std::string> try_acquire_instance_lock(const std::filesystem::path& dir);

}  // namespace zevrindb_desktop
