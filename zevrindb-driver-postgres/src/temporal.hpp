#pragma once

// The date and time texts of PostgreSQL (DateStyle ISO) rewritten in the
// driver's cell forms. Each returns none when the text is not the plain form
// it expects (a five-digit year, "BC", "infinity", hour 24, ...), so the
// caller can show the server's text instead.

#include <optional>
#include <string>
#include <string_view>

namespace zevrindb::driver_postgres::temporal {

// With `long_years`, a year past 9999 is read too and written with its sign
// ("+10000"); otherwise such a text gives none.

// YYYY-MM-DD.
std::optional<std::string> date_text(std::string_view text, bool long_years = false);
// HH:MM:SS, then ".mmm", ".uuuuuu" or ".nnnnnnnnn" when the seconds have a
// fraction: the fewest of 3, 6 or 9 digits that hold it exactly.
std::optional<std::string> time_text(std::string_view text);
// The date form, a blank and the time form; the fraction is kept.
std::optional<std::string> timestamp_text(std::string_view text, bool long_years = false);
// The instant in UTC: date form, blank, time form, " UTC".
std::optional<std::string> timestamptz_utc_text(std::string_view text, bool long_years = false);

}  // namespace zevrindb::driver_postgres::temporal
