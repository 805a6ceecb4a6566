#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zevrindb::error_sanitize {

// Whether users read the server's own message (Sanitized) or the client
// library's full text (Raw, for diagnosis).
class SanitizeMode {
 public:
  enum Value : std::uint8_t { Sanitized, Raw };

  constexpr SanitizeMode(Value value = Sanitized) noexcept : value_(value) {}  // NOLINT: implicit by design
  constexpr operator Value() const noexcept { return value_; }                 // NOLINT: switch on it

  // The process-wide mode: ZEVRINDB_RAW_ERRORS, read on the first call only;
  // later changes to the environment have no effect.
  static SanitizeMode from_env();
  // How a value of ZEVRINDB_RAW_ERRORS reads: missing or not UTF-8 is
  // Sanitized; otherwise trimmed of Unicode white space and ASCII-lower-cased,
  // "", "0", "no" and "false" are Sanitized and anything else is Raw.
  static SanitizeMode from_value(std::optional<std::string_view> value);

 private:
  Value value_;
};

}  // namespace zevrindb::error_sanitize
