#include "tcp_connect.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include "tds/client.hpp"

namespace zevrindb::driver_mssql::detail {

std::string short_duration(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return fmt::format("{}s", duration.count() / 1000);
  return fmt::format("{}ms", duration.count());
}

bool set_no_delay(int fd) {
  int one = 1;
  return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

std::expected<int, TcpFailure> tcp_connect(const std::string& host, std::uint16_t port,
                                           std::optional<std::chrono::milliseconds> timeout) {
  auto fd = tds::open_tcp(host, port, timeout);
  if (fd) return *fd;
  const tds::IoKind kind = fd.error().io_kind();
  if (kind == tds::IoKind::TimedOut && timeout) {
    // The driver's texts name time-outs in seconds, as its settings do.
    return std::unexpected(
        TcpFailure{kind, fmt::format("TCP connect to {}:{} timed out after {}", host, port, short_duration(*timeout))});
  }
  return std::unexpected(TcpFailure{kind, fd.error().text()});
}

}  // namespace zevrindb::driver_mssql::detail
