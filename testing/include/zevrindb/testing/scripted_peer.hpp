#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zevrindb/testing/line_reader.hpp"

namespace zevrindb::testing {

// A test peer in its own process (usually a Python script speaking a real wire
// protocol). The peer binds 127.0.0.1 on a free port and prints "PORT <n>" as its
// first line on standard output; the object waits for that line and kills the
// process group on destruction.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<std::string> argv, int startup_timeout_ms = 15000);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  std::uint16_t port() const { return port_; }
  // Further lines the peer printed after the port line, read on demand.
  std::string read_line(int timeout_ms = 5000);

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::uint16_t port_ = 0;
  LineReader reader_{-1, ""};  // set once the pipe is open
};

}  // namespace zevrindb::testing
