#pragma once

#include <string>

namespace zevrindb::testing {

// The lines a child process writes to a pipe, each awaited with a deadline.
// The reader does not own the descriptor.
class LineReader {
 public:
  // `who` names the writer in errors ("the scripted peer").
  LineReader(int fd, std::string who) : fd_(fd), who_(std::move(who)) {}

  // The next line, without its newline. Throws std::runtime_error when none
  // comes within `timeout_ms` or the writer closes the pipe first.
  std::string read_line(int timeout_ms);

 private:
  int fd_;
  std::string who_;
  std::string buffer_;
};

}  // namespace zevrindb::testing
