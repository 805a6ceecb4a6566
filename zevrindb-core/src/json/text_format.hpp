#pragma once

// The pieces of JSON text that the text writers and json_len share, so that a
// counted length always equals the written one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core::json::detail {

// Longest text of a finite double: "-1.2345678901234567e-308" and the like.
inline constexpr std::size_t kMaxDoubleLength = 32;
// Longest text of a 64-bit integer: "-9223372036854775808".
inline constexpr std::size_t kMaxIntegerLength = 20;

// The shortest text that reads back to the same finite double (see writer.hpp).
std::size_t format_finite_double(double value, char* out) noexcept;

// For each byte: 0 when copied as is, otherwise the letter after the
// backslash ('u' for the six-byte \u00xx form).
extern const std::array<char, 256> kEscapes;

// Bytes that `text` takes as a JSON string, quotes included.
std::uint64_t escaped_length(std::string_view text) noexcept;

// Length of the JSON number at the start of `text`, or 0 when none starts there.
std::size_t number_length(std::string_view text) noexcept;

enum class Separator : std::uint8_t { None, Comma, FirstInContainer };

// What goes before the next key or value, updating the layout.
inline Separator next_separator(TextWriter::Layout& layout) noexcept {
  if (layout.after_key) {
    layout.after_key = false;
    return Separator::None;
  }
  if (layout.opened) {
    layout.opened = false;
    return Separator::FirstInContainer;
  }
  return layout.need_comma ? Separator::Comma : Separator::None;
}

}  // namespace zevrindb::core::json::detail
