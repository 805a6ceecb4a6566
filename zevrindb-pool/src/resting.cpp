#include "zevrindb/pool/resting.hpp"

#include <poll.h>

namespace zevrindb::pool {

bool socket_has_news(int fd) noexcept {
  if (fd < 0) return true;
  pollfd watched{fd, POLLIN, 0};
  const int ready = ::poll(&watched, 1, 0);
  return ready != 0;  // readable, hung up, or poll itself failed
}

bool needs_ping(int fd, std::chrono::steady_clock::time_point rested_since) noexcept {
  return socket_has_news(fd) || std::chrono::steady_clock::now() - rested_since >= kPingAfterRest;
}

}  // namespace zevrindb::pool
