#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace zevrindb::error_sanitize {

// A loopback port: listening (the kernel accepts, nobody answers) or, once
// closed, a port that refuses connections.
class LoopbackSocket {
 public:
  enum class Mode { Silent, Closed };

  explicit LoopbackSocket(Mode mode) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // Zeroing leaves sin_port at 0, which asks the kernel for a free port. getsockname then has to
    // read back the number chosen, in network byte order.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (mode == Mode::Silent) {
      ::listen(fd_, 8);
    } else {
      ::close(fd_);
      // Marks the descriptor as closed, so the destructor does not close a number that may belong
      // to another file by then.
      fd_ = -1;
    }
  }
  // A copy would close the same descriptor a second time.
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

}  // namespace zevrindb::error_sanitize
