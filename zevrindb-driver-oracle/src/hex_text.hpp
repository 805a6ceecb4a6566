#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zevrindb::driver_oracle {

// Two hexadecimal digits a byte: lower case for thin RAW cells, upper case
// where Oracle's own RAW-to-text form is shown.
inline std::string hex_text(std::span<const std::uint8_t> bytes, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace zevrindb::driver_oracle
