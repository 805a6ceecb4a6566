#pragma once

// Errors of the Oracle clients (the wire client and the Instant Client), in a
// form each driver fills from its own client's error.

#include <cstdint>
#include <optional>
#include <string>

#include "zevrindb/error_sanitize/sanitize_mode.hpp"

namespace zevrindb::error_sanitize {

enum class OracleErrorKind : std::uint8_t {
  Oci,    // a database error from the call layer: "OCI Error: ..."
  Dpi,    // a database error from the driver layer: "DPI Error: ..."
  Other,  // a client-side failure (null value, parse, bind, column ...)
};

struct OracleError {
  OracleErrorKind kind = OracleErrorKind::Other;
  std::int32_t ora_code = 0;  // Oci and Dpi
  std::string message;        // Oci and Dpi: the ORA text ("ORA-01017: ...")
  std::string text;           // Other: the client's display text

  // "OCI Error: " or "DPI Error: " and the message; `text` for Other.
  std::string display() const;
  // For Dpi only: the digits of a message that starts "DPI-" and has them end at ":".
  std::optional<std::uint32_t> dpi_number() const;
};

// Raw, or not a database error: the display text. Otherwise the message alone.
std::string sanitize_oracle_error(const OracleError& error, SanitizeMode mode);

// DPI-1010 and DPI-1080 when a DPI number is there; otherwise the ORA numbers
// of a lost connection (28, 1092, 2396, 2399, 3113, 3114, 12537, 12547,
// 12570, 12571).
bool is_dead_oracle_error(const OracleError& error);

}  // namespace zevrindb::error_sanitize
