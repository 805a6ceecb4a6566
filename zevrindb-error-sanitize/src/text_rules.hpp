#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zevrindb::error_sanitize::text_rules {

// Full Unicode lower-casing, for substring tests.
std::string lower(std::string_view text);
bool contains(std::string_view text, std::string_view needle) noexcept;

// The text between the first `quote` and the next one; none without a pair.
std::optional<std::string_view> between_quotes(std::string_view text, char quote) noexcept;

// The first piece of `text` split at white space, read as a decimal u16 with
// an optional leading "+"; none for any other character or a larger value.
std::optional<std::uint16_t> first_word_number(std::string_view text) noexcept;

// Whether `text` is empty after trimming Unicode white space.
bool is_blank(std::string_view text) noexcept;

}  // namespace zevrindb::error_sanitize::text_rules
