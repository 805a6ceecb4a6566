#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zevrindb/base/utf8.hpp"

namespace zevrindb::core {

// Full Unicode lower-casing of UTF-8 text (including the one-to-many mapping of
// U+0130 and the final form of sigma). Invalid bytes are kept as U+FFFD.
std::string unicode_lower(std::string_view text);

// Full Unicode upper-casing of UTF-8 text, one-to-many mappings included
// ("ß" gives "SS", "ﬁ" gives "FI"). Bytes that are not UTF-8 are kept.
std::string unicode_upper(std::string_view text);

// The text with every byte that does not start or continue a well-formed
// UTF-8 sequence (and every surrogate) replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// The longest prefix of at most `limit` bytes that does not split a UTF-8
// character of well-formed text.
inline std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Appends the UTF-8 form of a code point (at most U+10FFFF).
inline void append_utf8(std::string& out, char32_t cp) { base::append_utf8(cp, out); }

}  // namespace zevrindb::core
