/*
 * Reads the server's date and time texts into plain field structs and writes those fields back as
 * cell text. The take_ functions each consume the front of one shared string_view, so the order of
 * the calls is the grammar, and the four public functions accept a text only when nothing is left
 * over. The append_ functions write into the fixed buffer of Text, which has no bounds check, so
 * their output length relies on the ranges checked while reading. Fields stay as read, except when
 * a timestamptz with a nonzero offset is moved to UTC.
 */
#include "temporal.hpp"

#include <chrono>
#include <cstdint>

namespace zevrindb::driver_postgres::temporal {

namespace {

struct Date {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
};

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanos = 0;
};

// Reads exactly `width` ASCII digits at the front of `text` and drops them.
std::optional<int> take_digits(std::string_view& text, std::size_t width) {
  if (text.size() < width) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // Reached only when the full width was digits, so a failed read leaves the view untouched.
  text.remove_prefix(width);
  return value;
}

bool take_char(std::string_view& text, char expected) {
  if (text.empty() || text.front() != expected) return false;
  text.remove_prefix(1);
  return true;
}

std::optional<Date> take_date(std::string_view& text, bool long_years) {
  std::size_t width = 4;
  // For "10000-01-01" the width grows from 4 to 5 and stops at the dash. Without long_years four
  // digits are read, the dash check meets the fifth digit, and the result is none.
  if (long_years) {
    // The server writes years past 9999 with all their digits.
    while (width < text.size() && width < 6 && text[width] >= '0' && text[width] <= '9') ++width;
  }
  const auto year = take_digits(text, width);
  if (!year || !take_char(text, '-')) return std::nullopt;
  const auto month = take_digits(text, 2);
  if (!month || !take_char(text, '-')) return std::nullopt;
  const auto day = take_digits(text, 2);
  if (!day) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                        std::chrono::day{static_cast<unsigned>(*day)}};
  // The digits alone would let through month 13 or a day the month lacks, such as 2023-02-29.
  if (!ymd.ok()) return std::nullopt;
  return Date{*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)};
}

// Stops after the seconds or their fraction and leaves the rest, which timestamptz_utc_text reads
// as the offset.
std::optional<TimeOfDay> take_time(std::string_view& text) {
  TimeOfDay time;
  const auto hour = take_digits(text, 2);
  if (!hour || *hour > 23 || !take_char(text, ':')) return std::nullopt;
  const auto minute = take_digits(text, 2);
  if (!minute || *minute > 59 || !take_char(text, ':')) return std::nullopt;
  const auto second = take_digits(text, 2);
  if (!second || *second > 59) return std::nullopt;
  time.hour = *hour;
  time.minute = *minute;
  time.second = *second;
  if (take_char(text, '.')) {
    std::size_t digits = 0;
    std::uint32_t nanos = 0;
    while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
      // Nine digits reach at most 999,999,999, which fits 32 bits; a tenth could overflow, and
      // nanoseconds could not hold it anyway.
      if (digits == 9) return std::nullopt;
      nanos = nanos * 10 + static_cast<std::uint32_t>(text.front() - '0');
      ++digits;
      text.remove_prefix(1);
    }
    if (digits == 0) return std::nullopt;
    // Scales the fraction to nanoseconds: ".5" reads as 5 with one digit, and eight more steps
    // make it 500,000,000.
    for (; digits < 9; ++digits) nanos *= 10;
    time.nanos = nanos;
  }
  return time;
}

// Zero-padded decimal digits; rows can hold millions of these, so no formatter.
void append_digits(Text& out, std::uint32_t value, int width) {
  char digits[10];
  // Fills from the right, so 7 at width 2 becomes "07". A value with more digits than the width
  // would lose its leading ones, so callers pick a width that fits; the buffer allows at most 10.
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

void append_date(Text& out, const Date& date) {
  if (date.year > 9999) {
    out.push_back('+');
    append_digits(out, static_cast<std::uint32_t>(date.year), date.year > 99999 ? 6 : 5);
  } else {
    append_digits(out, static_cast<std::uint32_t>(date.year), 4);
  }
  out.push_back('-');
  append_digits(out, date.month, 2);
  out.push_back('-');
  append_digits(out, date.day, 2);
}

void append_time(Text& out, const TimeOfDay& time) {
  append_digits(out, static_cast<std::uint32_t>(time.hour), 2);
  out.push_back(':');
  append_digits(out, static_cast<std::uint32_t>(time.minute), 2);
  out.push_back(':');
  append_digits(out, static_cast<std::uint32_t>(time.second), 2);
  // A whole second gets no fraction at all. Otherwise 500,000,000 is written as "500", 123,456,000
  // as "123456", and 1,500 as "000001500".
  if (time.nanos == 0) return;
  out.push_back('.');
  if (time.nanos % 1'000'000 == 0) {
    append_digits(out, time.nanos / 1'000'000, 3);
  } else if (time.nanos % 1'000 == 0) {
    append_digits(out, time.nanos / 1'000, 6);
  } else {
    append_digits(out, time.nanos, 9);
  }
}

// "+HH", "+HH:MM" or "+HH:MM:SS" (or "-"), as seconds east of UTC.
std::optional<int> take_offset(std::string_view& text) {
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return std::nullopt;
  const int sign = text.front() == '-' ? -1 : 1;
  text.remove_prefix(1);
  const auto hours = take_digits(text, 2);
  if (!hours) return std::nullopt;
  int seconds = *hours * 3600;
  for (int unit : {60, 1}) {
    // Minutes and seconds are optional, so a missing colon ends the offset and leaves the rest for
    // the caller to judge. "+05:30" gives 5 * 3600 + 30 * 60 = 19800.
    if (!take_char(text, ':')) break;
    const auto part = take_digits(text, 2);
    if (!part || *part > 59) return std::nullopt;
    seconds += *part * unit;
  }
  // The sign covers the whole sum, so "-03:30" is -12600 and not three hours back and thirty
  // minutes forward.
  return sign * seconds;
}

}  // namespace

std::optional<Text> date_text(std::string_view text, bool long_years) {
  const auto date = take_date(text, long_years);
  // Leftover text means another form: "0044-03-15 BC" reads as a date but leaves " BC", and
  // dropping that would show a different year.
  if (!date || !text.empty()) return std::nullopt;
  Text out;
  append_date(out, *date);
  return out;
}

std::optional<Text> time_text(std::string_view text) {
  const auto time = take_time(text);
  if (!time || !text.empty()) return std::nullopt;
  Text out;
  append_time(out, *time);
  return out;
}

std::optional<Text> timestamp_text(std::string_view text, bool long_years) {
  const auto date = take_date(text, long_years);
  if (!date || !take_char(text, ' ')) return std::nullopt;
  const auto time = take_time(text);
  if (!time || !text.empty()) return std::nullopt;
  Text out;
  append_date(out, *date);
  out.push_back(' ');
  append_time(out, *time);
  return out;
}

std::optional<Text> timestamptz_utc_text(std::string_view text, bool long_years) {
  using namespace std::chrono;
  const auto date = take_date(text, long_years);
  if (!date || !take_char(text, ' ')) return std::nullopt;
  auto time = take_time(text);
  if (!time) return std::nullopt;
  const auto offset = take_offset(text);
  if (!offset || !text.empty()) return std::nullopt;

  // A session in UTC gives every value at offset zero: its fields are already
  // the UTC ones, with no calendar arithmetic for each row.
  Date utc_date = *date;
  if (*offset != 0) {
    const sys_days day{year{date->year} / month{date->month} / std::chrono::day{date->day}};
    const auto local = day + hours{time->hour} + minutes{time->minute} + seconds{time->second};
    // An offset east of UTC is ahead of it, so it is subtracted: 2024-01-01 01:30:00+05:30 becomes
    // 2023-12-31 20:00:00. The offset is in whole seconds, so the nanoseconds in `time` stay as
    // read.
    const auto utc = local - seconds{*offset};
    // Floor, not a truncating cast: before 1970 the count is negative, and rounding towards zero
    // would pick the following day and leave a negative time of day.
    const auto utc_day = floor<days>(utc);
    const year_month_day ymd{utc_day};
    utc_date = Date{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
    const hh_mm_ss clock{utc - utc_day};
    time->hour = static_cast<int>(clock.hours().count());
    time->minute = static_cast<int>(clock.minutes().count());
    time->second = static_cast<int>(clock.seconds().count());
  }
  // The shift can leave the range that was read: 9999-12-31 23:00:00-02 lands in year 10000, and
  // 0000-01-01 00:00:00+01 in year -1, which append_date cannot write because it casts the year to
  // unsigned.
  if (utc_date.year < 0 || (!long_years && utc_date.year > 9999)) return std::nullopt;

  Text out;
  append_date(out, utc_date);
  out.push_back(' ');
  append_time(out, *time);
  out += " UTC";
  return out;
}

}  // namespace zevrindb::driver_postgres::temporal
