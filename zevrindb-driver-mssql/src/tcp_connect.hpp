#pragma once

// The driver opens TCP itself, so that it can tell a refused port, an unknown
// name and a silent host apart before the tds client signs in over the socket.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tds/error.hpp"

namespace zevrindb::driver_mssql::detail {

struct TcpFailure {
  tds::IoKind kind = tds::IoKind::Other;
  std::string text;
};

// A connected socket to host:port within `timeout` (none: no bound), trying
// every address of the name. Past the time-out: TimedOut "TCP connect to
// {host}:{port} timed out after {timeout in short form}".
std::expected<int, TcpFailure> tcp_connect(const std::string& host, std::uint16_t port,
                                           std::optional<std::chrono::milliseconds> timeout);

// Switches on TCP no-delay; false with errno set when the socket refuses.
bool set_no_delay(int fd);

// "30s" for whole seconds, "250ms" otherwise.
std::string short_duration(std::chrono::milliseconds duration);

}  // namespace zevrindb::driver_mssql::detail
