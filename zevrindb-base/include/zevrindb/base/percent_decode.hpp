#pragma once

#include <string>
#include <string_view>

namespace zevrindb::base {

// The value of one hexadecimal digit of either case; -1 for any other byte.
int hex_digit_value(char c) noexcept;

// Every "%HH" becomes its byte; a "%" without two hexadecimal digits after it
// stays as it is, as does every other byte.
std::string percent_decode(std::string_view text);

}  // namespace zevrindb::base
