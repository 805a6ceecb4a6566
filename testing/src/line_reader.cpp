#include "zevrindb/testing/line_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace zevrindb::testing {

std::string LineReader::read_line(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("timed out waiting for a line from " + who_);
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[512];
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error(who_ + " exited before printing a line");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace zevrindb::testing
