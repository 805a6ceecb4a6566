#include <fmt/format.h>

#include "zevrindb/driver_oracle/oci/client.hpp"

namespace zevrindb::driver_oracle::oci {

namespace {

OracleError dpi(std::string message) {
  OracleError error;
  error.kind = error_sanitize::OracleErrorKind::Dpi;
  error.message = std::move(message);
  return error;
}

}  // namespace

OracleError library_missing(std::string_view detail) {
  return dpi(fmt::format("DPI-1047: Oracle Client library cannot be loaded: {}", detail));
}

OracleError not_connected() { return dpi("DPI-1010: not connected"); }

OracleError closed_by(std::int32_t ora_code) {
  return dpi(fmt::format("DPI-1080: connection was closed by ORA-{}", ora_code));
}

}  // namespace zevrindb::driver_oracle::oci
