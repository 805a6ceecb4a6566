#pragma once

// Small text helpers shared by the driver's SQL builders.

#include <string>
#include <string_view>

namespace zevrindb::driver_sqlite {

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Between `quote` characters, each one inside doubled.
std::string enclose(std::string_view text, char quote);

// Between single quotes with inner single quotes doubled; a text holding a
// NUL gives NULL, since SQLite would end the literal there.
std::string quoted_literal(std::string_view text);

}  // namespace zevrindb::driver_sqlite
