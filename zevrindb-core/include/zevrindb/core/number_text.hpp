#pragma once

// Whole-text tests for numbers a user typed, before they are written into SQL
// unquoted: anything else stays a quoted string.

#include <string_view>

namespace zevrindb::core {

// An optional sign and one or more ASCII digits.
bool is_integer_text(std::string_view text) noexcept;

// [+-] (digits [. [digits]] | . digits) [(e|E) [+-] digits]: never the words
// for infinity or not-a-number, which a server would read as names.
bool is_decimal_text(std::string_view text) noexcept;

}  // namespace zevrindb::core
