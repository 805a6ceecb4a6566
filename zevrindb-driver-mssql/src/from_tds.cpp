#include "zevrindb/driver_mssql/from_tds.hpp"

namespace zevrindb::driver_mssql {

namespace es = error_sanitize;

namespace {

// No default branches: a kind added to the client must be mapped here (-Wswitch).
es::TdsErrorKind kind_from_tds(tds::ErrorKind kind) noexcept {
  switch (kind) {
    case tds::ErrorKind::Io:
      return es::TdsErrorKind::Io;
    case tds::ErrorKind::Protocol:
      return es::TdsErrorKind::Protocol;
    case tds::ErrorKind::Encoding:
      return es::TdsErrorKind::Encoding;
    case tds::ErrorKind::Conversion:
      return es::TdsErrorKind::Conversion;
    case tds::ErrorKind::Utf8:
      return es::TdsErrorKind::Utf8;
    case tds::ErrorKind::Utf16:
      return es::TdsErrorKind::Utf16;
    case tds::ErrorKind::ParseInt:
      return es::TdsErrorKind::ParseInt;
    case tds::ErrorKind::Server:
      return es::TdsErrorKind::Server;
    case tds::ErrorKind::Tls:
      return es::TdsErrorKind::Tls;
    case tds::ErrorKind::Routing:
      return es::TdsErrorKind::Routing;
    case tds::ErrorKind::BulkInput:
      return es::TdsErrorKind::BulkInput;
  }
  return es::TdsErrorKind::Protocol;
}

}  // namespace

es::TdsError from_tds(const tds::Error& error) {
  es::TdsError out;
  out.kind = kind_from_tds(error.kind());
  out.text = error.text();
  out.display = error.display();
  switch (error.kind()) {
    case tds::ErrorKind::Io:
      out.io_kind = error.io_kind();
      break;
    case tds::ErrorKind::Server: {
      const tds::ServerError& s = error.server_error();
      out.server = {s.number, s.state, s.severity, s.message, s.server, s.procedure, s.line};
      break;
    }
    case tds::ErrorKind::Routing:
      out.routing_host = error.routing_host();
      out.routing_port = error.routing_port();
      break;
    default:
      break;
  }
  return out;
}

}  // namespace zevrindb::driver_mssql
