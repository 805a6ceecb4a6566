#pragma once

// The pieces of JSON text that the text writers and json_len share, so that a
// counted length always equals the written one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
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

// Index of the first byte at or after `from` that JSON escapes, or the size.
// Eight bytes are tested at a time (any byte below 0x20, '"' or '\\'), so long
// texts without escapes cost a word test per eight bytes instead of a table
// lookup per byte.
inline std::size_t next_escape(std::string_view text, std::size_t from) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t i = from;
  while (size - i >= 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
    if ((below_space | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) == 0) {
      i += 8;
      continue;
    }
    for (const std::size_t end = i + 8; i < end; ++i) {
      if (kEscapes[static_cast<unsigned char>(data[i])] != 0) return i;
    }
  }
  for (; i < size; ++i) {
    if (kEscapes[static_cast<unsigned char>(data[i])] != 0) return i;
  }
  return size;
}

// Writes `text` as a JSON string, quotes included, to `out`, which takes
// push_back(char) and append(const char*, size).
template <class Out>
void escape_to(Out& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = next_escape(text, 0); i < text.size(); i = next_escape(text, i + 1)) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const char escape = kEscapes[byte];
    out.append(text.data() + run, i - run);
    run = i + 1;
    if (escape == 'u') {
      const char six[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(six, sizeof six);
    } else {
      const char two[] = {'\\', escape};
      out.append(two, sizeof two);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void append_escaped(std::string& out, std::string_view text);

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
