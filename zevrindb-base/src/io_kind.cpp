#include "zevrindb/base/io_kind.hpp"

#include <cerrno>

namespace zevrindb::base {

std::string_view describe(IoKind kind) noexcept {
  switch (kind) {
    case IoKind::ConnectionRefused:
      return "connection refused";
    case IoKind::ConnectionReset:
      return "connection reset";
    case IoKind::ConnectionAborted:
      return "connection aborted";
    case IoKind::HostUnreachable:
      return "host unreachable";
    case IoKind::NetworkUnreachable:
      return "network unreachable";
    case IoKind::BrokenPipe:
      return "broken pipe";
    case IoKind::NotFound:
      return "entity not found";
    case IoKind::TimedOut:
      return "timed out";
    case IoKind::UnexpectedEof:
      return "unexpected end of file";
    case IoKind::Interrupted:
      return "operation interrupted";
    case IoKind::PermissionDenied:
      return "permission denied";
    case IoKind::Other:
      return "other error";
  }
  return "other error";
}

IoKind io_kind_from_errno(int error) noexcept {
  switch (error) {
    case ECONNREFUSED:
      return IoKind::ConnectionRefused;
    case ECONNRESET:
      return IoKind::ConnectionReset;
    case ECONNABORTED:
      return IoKind::ConnectionAborted;
    case EHOSTUNREACH:
      return IoKind::HostUnreachable;
    case ENETUNREACH:
      return IoKind::NetworkUnreachable;
    case EPIPE:
      return IoKind::BrokenPipe;
    case ENOENT:
      return IoKind::NotFound;
    case ETIMEDOUT:
      return IoKind::TimedOut;
    case EINTR:
      return IoKind::Interrupted;
    case EACCES:
    case EPERM:
      return IoKind::PermissionDenied;
    default:
      return IoKind::Other;
  }
}

}  // namespace zevrindb::base
