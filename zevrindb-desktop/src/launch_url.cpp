#include "launch_url.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "build_info.hpp"
#include "private_file.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb_desktop {

namespace logging = zevrindb::core::logging;

namespace {

bool same_file(int a, int b) {
  struct stat first{}, second{};
  if (::fstat(a, &first) != 0 || ::fstat(b, &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

std::filesystem::path launch_url_path(const std::filesystem::path& data_dir) { return data_dir / "launch-url"; }

void write_launch_url(const std::filesystem::path& data_dir, const std::string& address) {
  const auto path = launch_url_path(data_dir);
  if (auto written = replace_private_file(path, address + "\n", FolderMode::AsItIs); !written) {
    logging::warn(kLogTarget, "Launch address file write failed",
                  {logging::field("path", path.string()), logging::field("error", written.error())});
    return;
  }
  logging::info(kLogTarget, "Launch address written", {logging::field("path", path.string())});
}

void remove_launch_url(const std::filesystem::path& data_dir) {
  const auto path = launch_url_path(data_dir);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    logging::warn(kLogTarget, "Launch address file remove failed",
                  {logging::field("path", path.string()), logging::field("error", std::strerror(errno))});
  }
}

void print_address(const std::string& address) {
  const std::string line = address + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  if (!same_file(STDOUT_FILENO, STDERR_FILENO)) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }
}

void repeat_address(const std::string& address) {
  const std::string line = address + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace zevrindb_desktop
