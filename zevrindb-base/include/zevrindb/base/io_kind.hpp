#pragma once

#include <cstdint>
#include <string_view>

namespace zevrindb::base {

// The kinds of a transport failure that callers tell apart.
enum class IoKind : std::uint8_t {
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  HostUnreachable,
  NetworkUnreachable,
  BrokenPipe,
  NotFound,
  TimedOut,
  UnexpectedEof,
  Interrupted,
  PermissionDenied,
  Other,
};

// Short lower-case description ("connection reset", "unexpected end of file").
std::string_view describe(IoKind kind) noexcept;
// The kind of a system error number (ECONNRESET is ConnectionReset, ...).
IoKind io_kind_from_errno(int error) noexcept;

}  // namespace zevrindb::base
