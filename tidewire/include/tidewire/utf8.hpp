#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tidewire/bytes.hpp"
#include "zevrindb/base/utf8.hpp"

namespace tidewire {

// Strict check: none for valid UTF-8, else the description of the first bad
// sequence ("invalid utf-8 sequence of 1 bytes from index 3", or "incomplete
// utf-8 byte sequence from index 3" when the input ends inside a sequence).
std::optional<std::string> utf8_fault(ByteView bytes);

// Every ill-formed sequence becomes one U+FFFD (maximal subparts, as the
// Unicode standard recommends).
std::string utf8_lossy(ByteView bytes);

// Big-endian UTF-16 (the national character set AL16UTF16) as UTF-8; an
// unpaired surrogate or a last odd byte becomes one U+FFFD.
std::string utf16be_lossy(ByteView bytes);

// The character that starts at `index`: its code point and length, or
// `valid` false with the length of the ill-formed part (0 when the input ends
// inside it).
using Utf8Char = zevrindb::base::Utf8Char;
Utf8Char utf8_char_at(ByteView bytes, std::size_t index);

void append_utf8(char32_t code_point, std::string& out);

inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Full Unicode upper-casing, including the mappings to several characters
// (ß becomes SS). Invalid bytes become U+FFFD.
std::string unicode_upper(std::string_view text);

// Character classes of the Unicode character database, as SQL scanning needs them.
bool is_unicode_whitespace(char32_t c) noexcept;
bool is_unicode_alphabetic(char32_t c) noexcept;
// Alphabetic, or a numeric character of any script.
bool is_unicode_alphanumeric(char32_t c) noexcept;
// The one-character upper-case form (characters whose upper case is longer stay as they are).
char32_t simple_upper(char32_t c) noexcept;

}  // namespace tidewire
