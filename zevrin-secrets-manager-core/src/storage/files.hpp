#pragma once

// Small POSIX file helpers for the stores and the cache: descriptors that close
// themselves, whole reads and writes, private folders and atomic replacement.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "zevrin_secrets_manager_core/bytes.hpp"

namespace zevrin_secrets_manager_core::files {

std::error_code last_error();

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  explicit operator bool() const noexcept { return fd_ >= 0; }
  int get() const noexcept { return fd_; }
  // Closes now and reports the failure that a destructor would swallow.
  std::expected<void, std::error_code> close();

 private:
  int fd_;
};

std::expected<void, std::error_code> write_all(int fd, std::string_view data);
std::expected<SecretBytes, std::error_code> read_all(int fd);

// Creates the missing folders of `path` with mode 0700; existing ones are kept.
std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& path);

enum class ReplaceStage { Open, Write };
struct ReplaceFailure {
  ReplaceStage stage;
  std::error_code error;
};

// Writes `content` to a temporary file (mode 0600) beside `path`, flushes it and
// renames it over `path`: readers see the old file or the new one, never a part.
std::expected<void, ReplaceFailure> replace_file(const std::string& path, std::string_view content);

}  // namespace zevrin_secrets_manager_core::files
