#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tds::detail {

// UTF-8 to UTF-16LE bytes, appended; invalid UTF-8 fails with a UTF-8 error.
void append_utf16le(std::vector<std::uint8_t>& out, std::string_view utf8);
std::size_t utf16_units(std::string_view utf8);

// UTF-16LE to UTF-8; unpaired surrogates become U+FFFD so that one bad
// character does not fail a whole result.
std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes);
// The same into `out`, whose room is reused.
void utf16le_to_utf8(std::span<const std::uint8_t> bytes, std::string& out);

// The Windows code page of a TDS collation (65001 for UTF-8 collations).
std::uint32_t codepage_of_collation(std::span<const std::uint8_t, 5> collation);

// Single- and multi-byte text of a code page to UTF-8; undecodable bytes become U+FFFD.
std::string codepage_to_utf8(std::uint32_t codepage, std::span<const std::uint8_t> bytes);
// The same into `out`; ASCII text reuses its room.
void codepage_to_utf8(std::uint32_t codepage, std::span<const std::uint8_t> bytes, std::string& out);

}  // namespace tds::detail
