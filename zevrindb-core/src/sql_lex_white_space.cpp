#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::core {

// The 25 code points of Unicode White_Space, matched on their UTF-8 bytes so
// that invalid sequences fall through untouched.
std::size_t white_space_length(std::string_view text, std::size_t pos) noexcept {
  if (pos >= text.size()) return 0;
  const auto at = [&](std::size_t k) -> unsigned {
    return pos + k < text.size() ? static_cast<unsigned char>(text[pos + k]) : 0u;
  };
  const unsigned c = at(0);
  if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  switch (c) {
    case 0xC2:  // U+0085, U+00A0
      return (at(1) == 0x85 || at(1) == 0xA0) ? 2 : 0;
    case 0xE1:  // U+1680
      return (at(1) == 0x9A && at(2) == 0x80) ? 3 : 0;
    case 0xE2: {
      const unsigned b1 = at(1);
      const unsigned b2 = at(2);
      if (b1 == 0x80) {  // U+2000..U+200A, U+2028, U+2029, U+202F
        return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
      }
      return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;  // U+205F
    }
    case 0xE3:  // U+3000
      return (at(1) == 0x80 && at(2) == 0x80) ? 3 : 0;
    default:
      return 0;
  }
}

std::size_t white_space_length_before(std::string_view text, std::size_t end) noexcept {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    if (white_space_length(text, end - len) == len) return len;
  }
  return 0;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  // ASCII bytes are read here; a byte at or above 0x80 may start or end a
  // multi-byte white-space character.
  auto ascii_space = [](unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto c = static_cast<unsigned char>(text[begin]);
    std::size_t len = 0;
    if (c < 0x80) {
      len = ascii_space(c) ? 1 : 0;
    } else {
      len = white_space_length(text, begin);
    }
    if (len == 0) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const auto c = static_cast<unsigned char>(text[end - 1]);
    std::size_t len = 0;
    if (c < 0x80) {
      len = ascii_space(c) ? 1 : 0;
    } else {
      len = white_space_length_before(text, end);
    }
    if (len == 0 || end - len < begin) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

}  // namespace zevrindb::core
