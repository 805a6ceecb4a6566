#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "zevrindb/testing/line_reader.hpp"

namespace zevrindb::desktop::testing {

// A helper daemon in its own process group, started with extra environment
// and the given standard input; killed with its group on destruction.
class DaemonProcess {
 public:
  DaemonProcess(std::vector<std::string> argv, std::vector<std::string> extra_env, std::string input = {});
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // The next line the daemon printed on standard output.
  std::string read_line(int timeout_ms = 15000);

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  zevrindb::testing::LineReader reader_{-1, ""};  // set once the pipe is open
};

}  // namespace zevrindb::desktop::testing
