#pragma once

// The date and time texts of PostgreSQL (DateStyle ISO) rewritten in the
// driver's cell forms. Each returns none when the text is not the plain form
// it expects (a five-digit year, "BC", "infinity", hour 24, ...), so the
// caller can show the server's text instead.

#include <optional>
#include <string>
#include <string_view>

namespace zevrindb::driver_postgres::temporal {

// YYYY-MM-DD.
std::optional<std::string> date_text(std::string_view text);
// HH:MM:SS, then ".mmm", ".uuuuuu" or ".nnnnnnnnn" when the seconds have a
// fraction: the fewest of 3, 6 or 9 digits that hold it exactly.
std::optional<std::string> time_text(std::string_view text);
// The date form, a blank and the time form; the fraction is kept.
std::optional<std::string> timestamp_text(std::string_view text);
// The instant in UTC: date form, blank, time form, " UTC".
std::optional<std::string> timestamptz_utc_text(std::string_view text);

}  // namespace zevrindb::driver_postgres::temporal
