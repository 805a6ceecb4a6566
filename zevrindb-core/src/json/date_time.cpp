/*
 * Formats UTC timestamps as RFC 3339 text, parses such text back, and connects both to the JSON
 * reader and writer through DateTimeCodec. In both directions a time is handled as whole seconds
 * plus a nanosecond part that is not negative. The parser folds a numeric offset into UTC and does
 * not keep it, so a time read with +02:00 is written back with Z or +00:00. Text that does not fit
 * gives nullopt, which the codec turns into a read failure.
 */
#include "zevrindb/core/json/date_time.hpp"

#include <cstring>

#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core::json {

namespace {

using namespace std::chrono;

// Fills the field from the right, which pads it with zeros: 7 at width 2 gives "07". Digits beyond
// the width are dropped, and out ends up just past the field.
void put_digits(char*& out, std::uint64_t value, int width) noexcept {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out += width;
}

// Reads `width` digits at `pos`.
std::optional<int> digits_at(std::string_view text, std::size_t pos, std::size_t width) {
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool char_at(std::string_view text, std::size_t pos, char c) { return pos < text.size() && text[pos] == c; }

}  // namespace

std::size_t format_date_time(UtcTimestamp time, UtcSuffix suffix, char* out) noexcept {
  // floor rounds toward the past, which keeps the remainder non-negative before 1970: half a
  // second before the epoch becomes second -1 plus 500,000,000 ns and prints as
  // 1969-12-31T23:59:59.500.
  const auto seconds_part = floor<seconds>(time);
  const auto day = floor<days>(seconds_part);
  const year_month_day date(day);
  const hh_mm_ss clock(seconds_part - day);
  const auto nanos = static_cast<std::uint64_t>((time - seconds_part).count());

  char* o = out;
  put_digits(o, static_cast<std::uint64_t>(static_cast<int>(date.year())), 4);
  *o++ = '-';
  put_digits(o, static_cast<unsigned>(date.month()), 2);
  *o++ = '-';
  put_digits(o, static_cast<unsigned>(date.day()), 2);
  *o++ = 'T';
  put_digits(o, static_cast<std::uint64_t>(clock.hours().count()), 2);
  *o++ = ':';
  put_digits(o, static_cast<std::uint64_t>(clock.minutes().count()), 2);
  *o++ = ':';
  put_digits(o, static_cast<std::uint64_t>(clock.seconds().count()), 2);
  if (nanos != 0) {
    *o++ = '.';
    // Takes the shortest of 3, 6 or 9 digits that loses nothing: 250,000,000 ns gives .250 and
    // 250,000 ns gives .000250. With nine digits and +00:00 the text is 35 characters long, which
    // out has to hold.
    if (nanos % 1'000'000 == 0)
      put_digits(o, nanos / 1'000'000, 3);
    else if (nanos % 1'000 == 0)
      put_digits(o, nanos / 1'000, 6);
    else
      put_digits(o, nanos, 9);
  }
  if (suffix == UtcSuffix::Z) {
    *o++ = 'Z';
  } else {
    std::memcpy(o, "+00:00", 6);
    o += 6;
  }
  return static_cast<std::size_t>(o - out);
}

std::string format_date_time(UtcTimestamp time, UtcSuffix suffix) {
  char buf[kMaxDateTimeLength];
  return std::string(buf, format_date_time(time, suffix, buf));
}

std::optional<UtcTimestamp> parse_date_time(std::string_view text) {
  const auto y = digits_at(text, 0, 4), mo = digits_at(text, 5, 2), d = digits_at(text, 8, 2);
  const auto h = digits_at(text, 11, 2), mi = digits_at(text, 14, 2), s = digits_at(text, 17, 2);
  // digits_at gives nullopt past the end of the text, so short input stops here and the values can
  // be dereferenced below.
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  if (!char_at(text, 4, '-') || !char_at(text, 7, '-') || !(char_at(text, 10, 'T') || char_at(text, 10, 't')) ||
      !char_at(text, 13, ':') || !char_at(text, 16, ':')) {
    return std::nullopt;
  }
  const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  // Dates such as 30 February are refused, and so is a leap second written as :60.
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;

  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (char_at(text, pos, '.')) {
    ++pos;
    const std::size_t first = pos;
    // The first digit is worth 100,000,000 ns, so .25 adds 200,000,000 and then 50,000,000.
    std::int64_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanos += (text[pos] - '0') * scale;  // digits past the ninth add 0
      scale /= 10;
      ++pos;
    }
    if (pos == first) return std::nullopt;
  }

  std::int64_t offset_seconds = 0;
  if (char_at(text, pos, 'Z') || char_at(text, pos, 'z')) {
    ++pos;
  } else if (char_at(text, pos, '+') || char_at(text, pos, '-')) {
    const auto oh = digits_at(text, pos + 1, 2), om = digits_at(text, pos + 4, 2);
    if (!oh || !om || !char_at(text, pos + 3, ':') || *oh > 23 || *om > 59) return std::nullopt;
    offset_seconds = (*oh * 3600 + *om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  // Local time is UTC plus the offset, so the offset is subtracted: 02:00 at +02:00 has an offset
  // of 7200 and lands on 00:00 UTC.
  const std::int64_t utc_seconds =
      sys_seconds(sys_days(date)).time_since_epoch().count() + *h * 3600 + *mi * 60 + *s - offset_seconds;
  // Nanoseconds in 64 bits reach from 1677-09-21 to 2262-04-11.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  // The limit stops one second short of the largest whole second, which leaves room to add nanos
  // below without overflow.
  if (utc_seconds > kLimit || utc_seconds < -kLimit) return std::nullopt;
  return UtcTimestamp(nanoseconds(utc_seconds * 1'000'000'000 + nanos));
}

template <UtcSuffix S>
void DateTimeCodec<S>::write(Writer& w, const UtcTimestamp& time) {
  char buf[kMaxDateTimeLength];
  w.string(std::string_view(buf, format_date_time(time, S, buf)));
}

template <UtcSuffix S>
void DateTimeCodec<S>::read(Reader& r, UtcTimestamp& time) {
  constexpr std::string_view kExpected = "an RFC 3339 date-time";
  if (r.peek() != ValueKind::String) r.fail_invalid_type(kExpected);
  const auto parsed = parse_date_time(r.consume_string());
  // The message leaves out the text that was read. Because fail throws, time keeps its old value.
  if (!parsed) r.fail("invalid value: string, expected an RFC 3339 date-time");
  time = *parsed;
}

// The template bodies live in this source file, so each suffix used elsewhere has to be
// instantiated here to link.
template struct DateTimeCodec<UtcSuffix::Z>;
template struct DateTimeCodec<UtcSuffix::PlusZero>;

}  // namespace zevrindb::core::json
