#pragma once

#include <cstddef>
#include <string_view>

namespace zevrindb_frozen::core {

// Byte length of the Unicode White_Space character that starts at `pos`, or 0.
// Invalid UTF-8 is never white space.
std::size_t white_space_length(std::string_view text, std::size_t pos) noexcept;

// Byte length of the Unicode White_Space character that ends just before `end`, or 0.
std::size_t white_space_length_before(std::string_view text, std::size_t end) noexcept;

// The text without Unicode white space at either end; a slice of the input.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace zevrindb_frozen::core
