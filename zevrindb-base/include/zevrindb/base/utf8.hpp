#pragma once

// UTF-8 stepping and upper-casing of single code points, shared by the wire
// clients and core.

#include <locale.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zevrindb::base {

// The character that starts at `index`: its code point and length, or
// `valid` false with the length of the ill-formed part (0 when the input ends
// inside it; maximal subparts, as the Unicode standard recommends).
struct Utf8Char {
  bool valid = false;
  char32_t code_point = 0;
  std::size_t length = 0;
};
Utf8Char utf8_char_at(std::string_view text, std::size_t index) noexcept;

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(char32_t code_point, std::string& out);

// Appends the full upper case of one code point, the mappings to several
// characters included (U+00DF gives "SS").
void append_upper(char32_t code_point, std::string& out);
// The one-character upper-case form (characters whose upper case is longer
// stay as they are).
char32_t simple_upper(char32_t code_point) noexcept;

// C.UTF-8's character classes, made once for the process; null where the
// locale is missing (then only ASCII changes case).
locale_t utf8_locale() noexcept;

}  // namespace zevrindb::base
