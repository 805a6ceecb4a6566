/*
 * Turns decoded values into text, calendar dates and numbers, and gives rows their typed getters.
 * Dates are day counts from 0001-01-01 that pass through a count from 1970-01-01 to reach year,
 * month and day. Text goes into small stack buffers through the put helpers, which return null for
 * values outside their fixed layout; the to_string methods then fall back to fmt. The getters of
 * Row share read_as, which tells a bad index, a null and an unsuitable type apart. None of this
 * keeps state between calls.
 */
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "tds/value.hpp"

namespace tds {
namespace {

// Subtracted to go from the stored day count to Unix days and added to go back.
constexpr std::int32_t kDaysFrom0001To1970 = 719162;
constexpr std::uint64_t kNanosPerDay = 86'400'000'000'000ULL;

// Civil-from-days over the proleptic Gregorian calendar (days since 1970-01-01).
CivilDate civil_from_unix_days(std::int64_t z) {
  // Moves day 0 to 0000-03-01. With years starting in March the leap day falls at the very end, so
  // month lengths need no leap case. For 1970-01-01, z becomes 719468, which gives era 4 and day
  // 135080 within it.
  z += 719468;
  // Rounds down for negative days too: -1 belongs to era -1, where plain division would give 0.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(z - era * 146097);
  // Takes out the leap days before dividing by 365: (135080 - 92 + 3 - 0) / 365 = 369, so y is
  // 1969.
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March = 0, and five of them from March span 153 days. Day 306 gives mp = 10,
  // which is January, and d = 306 - 306 + 1 = 1.
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const std::uint64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::uint64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they add one: 1969 becomes
  // 1970.
  return {static_cast<std::int32_t>(y + (m <= 2)), static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(d)};
}

// The exact reverse of the function above, for a month from 1 to 12. 1970-01-01 gives y = 1969,
// doy = 306 and doe = 135080, and 4 * 146097 + 135080 - 719468 = 0.
std::int64_t unix_days_from_civil(CivilDate c) {
  const std::int64_t y = static_cast<std::int64_t>(c.year) - (c.month <= 2);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<std::uint64_t>(y - era * 400);
  const std::uint64_t mp = c.month > 2 ? c.month - 3 : c.month + 9;
  const std::uint64_t doy = (153 * mp + 2) / 5 + c.day - 1;
  const std::uint64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Shortest of none, 3, 6 or 9 digits that loses nothing: 120,000,000 gives .120 and 1,500 gives
// .000001500. It has to choose the same widths as put_time, or times past 24 hours would look
// different.
std::string fraction(std::uint64_t ns) {
  if (ns == 0) return {};
  if (ns % 1'000'000 == 0) return fmt::format(".{:03}", ns / 1'000'000);
  if (ns % 1'000 == 0) return fmt::format(".{:06}", ns / 1'000);
  return fmt::format(".{:09}", ns);
}

// Indexed by the variant's position, so the names must stay in the order of the alternatives of
// Value.
const char* type_name(const Value& v) {
  static constexpr const char* names[] = {"null",
                                          "boolean",
                                          "unsigned 8-bit integer",
                                          "16-bit integer",
                                          "32-bit integer",
                                          "64-bit integer",
                                          "32-bit float",
                                          "64-bit float",
                                          "decimal",
                                          "money",
                                          "date",
                                          "time",
                                          "date-time",
                                          "date-time with offset",
                                          "unique identifier",
                                          "bytes",
                                          "text"};
  return names[v.index()];
}

// "00" to "99": numbers are written two digits at a time, right to left.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// v must be below 100, or the copy would read past the table.
inline void put_pair(char* d, std::uint64_t v) { std::memcpy(d, kDigitPairs + 2 * v, 2); }

}  // namespace

// Digits are written backwards from the end of the buffer, so the text starts wherever put_before
// stopped.
std::string Decimal::to_string() const {
  char buf[kMaxText];
  return std::string(put_before(buf + sizeof buf), buf + sizeof buf);
}

// Writes the text so that it ends just before `end` and returns its start; no terminating zero is
// added. Magnitude 12345 at scale 2 is written as 45, the point, 23 and 1, giving 123.45. The
// caller must provide room for the sign, the point and the digits.
char* Decimal::put_before(char* const end) const {
  char* d = end;
  // Digits go right to left with the point set after the last fraction
  // digit, so that nothing is moved afterwards.
  std::size_t fraction_left = scale;
  // 128-bit division is a library call: it runs only while the magnitude
  // does not fit 64 bits, which few values need.
  unsigned __int128 m = magnitude;
  while (m > std::numeric_limits<std::uint64_t>::max()) {
    *--d = static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
    // The point may fall within this loop. fraction_left is then 0, and the fraction block below
    // is skipped.
    if (fraction_left != 0 && --fraction_left == 0) *--d = '.';
  }
  auto small = static_cast<std::uint64_t>(m);
  if (fraction_left != 0) {
    // Runs for the full scale even once small is 0, which supplies the zeros after the point: 5 at
    // scale 3 becomes 05, then 0, then the point, and ends as 0.005.
    for (; fraction_left >= 2; fraction_left -= 2, small /= 100) put_pair(d -= 2, small % 100);
    if (fraction_left != 0) {
      *--d = static_cast<char>('0' + static_cast<int>(small % 10));
      small /= 10;
    }
    *--d = '.';
  }
  // At least one integer digit, 0 when all were fraction.
  for (; small >= 100; small /= 100) put_pair(d -= 2, small % 100);
  // A single digit gets its own branch because a pair would write 7 as 07.
  if (small >= 10) {
    put_pair(d -= 2, small);
  } else {
    *--d = static_cast<char>('0' + static_cast<int>(small));
  }
  // A zero flagged negative is written without a sign.
  if (negative && magnitude != 0) *--d = '-';
  return d;
}

// Going through text gives strtod all the digits at once, where converting the magnitude and then
// dividing by a power of ten could round twice.
double Decimal::to_double() const { return std::strtod(to_string().c_str(), nullptr); }

std::string Money::to_string() const {
  const bool neg = scaled < 0;
  // Negated in unsigned arithmetic because the smallest 64-bit value has no positive counterpart:
  // it still gives 922337203685477.5808.
  const unsigned long long mag =
      neg ? 0ULL - static_cast<unsigned long long>(scaled) : static_cast<unsigned long long>(scaled);
  // The remainder is padded to four digits, so 10005 gives 1.0005 and not 1.5.
  return fmt::format("{}{}.{:04}", neg ? "-" : "", mag / 10000, mag % 10000);
}

CivilDate Date::civil() const { return civil_from_unix_days(static_cast<std::int64_t>(days) - kDaysFrom0001To1970); }

// Reverse of civil(): 1900-01-01 gives -25567 + 719162 = 693595.
Date Date::from_civil(CivilDate date) {
  return Date{static_cast<std::int32_t>(unix_days_from_civil(date) + kDaysFrom0001To1970)};
}

namespace {

// Writes exactly `width` digits with leading zeros and returns the position after them. Higher
// digits would be lost, so v must be below 10^width. For v = 7 and width 3, the pair 07 goes last
// and the odd digit 0 goes first.
char* put_digits(char* d, std::uint64_t v, int width) {
  int k = width;
  for (; k >= 2; k -= 2, v /= 100) put_pair(d + k - 2, v % 100);
  if (k != 0) d[0] = static_cast<char>('0' + v % 10);
  return d + width;
}

// YYYY-MM-DD into `d` for the years the server stores; null for others.
char* put_date(char* d, const Date& date) {
  const CivilDate c = date.civil();
  // Tested before anything is written; a fifth year digit would be dropped by put_digits.
  if (c.year < 0 || c.year > 9999) return nullptr;
  d = put_digits(d, static_cast<std::uint64_t>(c.year), 4);
  *d++ = '-';
  d = put_digits(d, c.month, 2);
  *d++ = '-';
  return put_digits(d, c.day, 2);
}

// HH:MM:SS and its fraction into `d` for a time within the day; null for others.
char* put_time(char* d, const Time& time) {
  // Keeps the hours at 23 or less. On null, nothing has been written.
  if (time.nanoseconds >= kNanosPerDay) return nullptr;
  const std::uint64_t secs = time.nanoseconds / 1'000'000'000ULL;
  const std::uint64_t ns = time.nanoseconds % 1'000'000'000ULL;
  d = put_digits(d, secs / 3600, 2);
  *d++ = ':';
  d = put_digits(d, secs / 60 % 60, 2);
  *d++ = ':';
  d = put_digits(d, secs % 60, 2);
  if (ns == 0) return d;
  *d++ = '.';
  // Same choice of 3, 6 or 9 digits as fraction(), without building a string.
  if (ns % 1'000'000 == 0) return put_digits(d, ns / 1'000'000, 3);
  if (ns % 1'000 == 0) return put_digits(d, ns / 1'000, 6);
  return put_digits(d, ns, 9);
}

}  // namespace

// Needs room for 10 characters, adds no terminating zero and passes on the null for years outside
// 0 to 9999.
char* Date::put(char* out) const { return put_date(out, *this); }

// Needs up to 18 characters: 8 for the clock, the point and 9 digits.
char* Time::put(char* out) const { return put_time(out, *this); }

std::string Date::to_string() const {
  char buf[10];
  if (char* end = put_date(buf, *this)) return std::string(buf, end);
  const CivilDate c = civil();
  // Reached for years outside 0 to 9999, where the text may be longer than the buffer.
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::string Time::to_string() const {
  char buf[18];
  if (char* end = put_time(buf, *this)) return std::string(buf, end);
  const std::uint64_t secs = nanoseconds / 1'000'000'000ULL;
  // Reached from 24 hours on, so the hour field can show 24 or more.
  return fmt::format("{:02}:{:02}:{:02}{}", secs / 3600, secs / 60 % 60, secs % 60,
                     fraction(nanoseconds % 1'000'000'000ULL));
}

std::string DateTime::to_string() const {
  // Ten characters of date, a space and up to 18 of time.
  char buf[29];
  if (char* mid = put_date(buf, date)) {
    *mid++ = ' ';
    if (char* end = put_time(mid, time)) return std::string(buf, end);
  }
  // If either half does not fit the layout, the buffer is dropped and both halves are built again,
  // each with its own fallback.
  return date.to_string() + " " + time.to_string();
}

DateTime DateTimeOffset::local() const {
  // Signed, because a negative offset can take the time below midnight: 00:30 at -60 minutes
  // becomes -30 minutes, then 23:30 on the day before.
  std::int64_t ns =
      static_cast<std::int64_t>(utc.time.nanoseconds) + static_cast<std::int64_t>(offset_minutes) * 60'000'000'000LL;
  std::int32_t days = utc.date.days;
  const auto per_day = static_cast<std::int64_t>(kNanosPerDay);
  while (ns < 0) {
    ns += per_day;
    --days;
  }
  while (ns >= per_day) {
    ns -= per_day;
    ++days;
  }
  return DateTime{Date{days}, Time{static_cast<std::uint64_t>(ns)}};
}

std::string DateTimeOffset::to_string() const {
  // The sign is written separately so that it survives a zero hour: -30 minutes gives -00:30.
  const int mag = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return fmt::format("{} {}{:02}:{:02}", local().to_string(), offset_minutes < 0 ? '-' : '+', mag / 60, mag % 60);
}

std::string Guid::to_string() const {
  const auto& b = bytes;
  // The first three groups are stored with their lowest byte first, hence the reversed indexes;
  // the last eight bytes are in reading order.
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
      "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
      b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

bool Row::is_null(std::size_t index) const {
  // An index past the row counts as null here, while the getters report an error for it.
  return index >= values_.size() || std::holds_alternative<std::monostate>(values_[index]);
}

namespace {

// Applies `convert` (value -> optional<T>, none when the form does not fit).
template <typename T, typename Convert>
Read<T> read_as(const std::vector<Value>& values, const std::vector<Column>* columns, std::size_t index,
                const char* wanted, Convert convert) {
  if (index >= values.size()) {
    return std::unexpected(Error::other(
        ErrorKind::Conversion, fmt::format("column index {} is out of range (the row has {})", index, values.size())));
  }
  const Value& v = values[index];
  // A null is a success holding an empty optional, not an error, and is settled before the
  // conversion so that it fits every requested type.
  if (std::holds_alternative<std::monostate>(v)) return std::optional<T>{};
  if (std::optional<T> out = convert(v)) return out;
  // The columns may be absent or fewer than the values; the message then shows an empty name.
  const std::string name = columns != nullptr && index < columns->size() ? (*columns)[index].name : std::string();
  return std::unexpected(Error::other(
      ErrorKind::Conversion,
      fmt::format("column {} ('{}') holds a {} and cannot be read as {}", index, name, type_name(v), wanted)));
}

template <typename Target>
std::optional<Target> integer(const Value& v) {
  auto fits = [](auto x) -> std::optional<Target> {
    // x is 64 bits wide and signed in each call, so the limits compare without a signed and
    // unsigned mix. 70000 read as a 16-bit integer yields nothing, which read_as reports as an
    // error.
    if (x < std::numeric_limits<Target>::min() || x > std::numeric_limits<Target>::max()) return std::nullopt;
    return static_cast<Target>(x);
  };
  // Needs no range test, as 0 to 255 fits each of the signed targets used below.
  if (auto p = std::get_if<std::uint8_t>(&v)) return static_cast<Target>(*p);
  if (auto p = std::get_if<std::int16_t>(&v)) return fits(static_cast<std::int64_t>(*p));
  if (auto p = std::get_if<std::int32_t>(&v)) return fits(static_cast<std::int64_t>(*p));
  if (auto p = std::get_if<std::int64_t>(&v)) return fits(*p);
  return std::nullopt;
}

// Accepts the stored type alone, with no widening or narrowing.
template <typename T>
std::optional<T> exactly(const Value& v) {
  if (auto p = std::get_if<T>(&v)) return *p;
  return std::nullopt;
}

}  // namespace

// Variadic because a lambda argument may contain commas inside braces, which the preprocessor
// would take for further arguments. It expects `index` in the calling method.
#define TDS_ROW_READ(T, wanted, ...) \
  read_as<T>(values_, columns_ ? columns_.get() : nullptr, index, wanted, __VA_ARGS__)

Read<bool> Row::get_bool(std::size_t index) const { return TDS_ROW_READ(bool, "boolean", exactly<bool>); }

// Stricter than the signed getters: a 16-bit 5 is refused even though it would fit.
Read<std::uint8_t> Row::get_u8(std::size_t index) const {
  return TDS_ROW_READ(std::uint8_t, "unsigned 8-bit integer", exactly<std::uint8_t>);
}

Read<std::int16_t> Row::get_i16(std::size_t index) const {
  return TDS_ROW_READ(std::int16_t, "16-bit integer", integer<std::int16_t>);
}

Read<std::int32_t> Row::get_i32(std::size_t index) const {
  return TDS_ROW_READ(std::int32_t, "32-bit integer", integer<std::int32_t>);
}

Read<std::int64_t> Row::get_i64(std::size_t index) const {
  return TDS_ROW_READ(std::int64_t, "64-bit integer", integer<std::int64_t>);
}

Read<float> Row::get_f32(std::size_t index) const { return TDS_ROW_READ(float, "32-bit float", exactly<float>); }

Read<double> Row::get_f64(std::size_t index) const {
  // Money and decimals are accepted with the rounding that double brings; integers are not.
  return TDS_ROW_READ(double, "64-bit float", [](const Value& v) -> std::optional<double> {
    if (auto p = std::get_if<double>(&v)) return *p;
    if (auto p = std::get_if<float>(&v)) return static_cast<double>(*p);
    if (auto p = std::get_if<Money>(&v)) return p->to_double();
    if (auto p = std::get_if<Decimal>(&v)) return p->to_double();
    return std::nullopt;
  });
}

Read<Decimal> Row::get_decimal(std::size_t index) const {
  return TDS_ROW_READ(Decimal, "exact decimal", [](const Value& v) -> std::optional<Decimal> {
    if (auto p = std::get_if<Decimal>(&v)) return *p;
    if (auto p = std::get_if<Money>(&v)) {
      const bool neg = p->scaled < 0;
      const unsigned long long mag =
          neg ? 0ULL - static_cast<unsigned long long>(p->scaled) : static_cast<unsigned long long>(p->scaled);
      // Money becomes a decimal without loss: scaled -15000 gives magnitude 15000, negative, scale
      // 4, or -1.5000. Nineteen digits cover the largest 64-bit magnitude.
      return Decimal{mag, neg, 19, 4};
    }
    return std::nullopt;
  });
}

Read<Money> Row::get_money(std::size_t index) const { return TDS_ROW_READ(Money, "money", exactly<Money>); }
Read<Date> Row::get_date(std::size_t index) const { return TDS_ROW_READ(Date, "date", exactly<Date>); }
Read<Time> Row::get_time(std::size_t index) const { return TDS_ROW_READ(Time, "time", exactly<Time>); }

// A value with an offset is refused, so its UTC time is not mistaken for a plain one.
Read<DateTime> Row::get_datetime(std::size_t index) const {
  return TDS_ROW_READ(DateTime, "date-time", exactly<DateTime>);
}

Read<DateTimeOffset> Row::get_datetimeoffset(std::size_t index) const {
  return TDS_ROW_READ(DateTimeOffset, "date-time with offset", exactly<DateTimeOffset>);
}

Read<Guid> Row::get_guid(std::size_t index) const { return TDS_ROW_READ(Guid, "unique identifier", exactly<Guid>); }
Read<Bytes> Row::get_bytes(std::size_t index) const { return TDS_ROW_READ(Bytes, "bytes", exactly<Bytes>); }

// Returns a copy of stored text; numbers and dates are refused, not formatted.
Read<std::string> Row::get_text(std::size_t index) const {
  return TDS_ROW_READ(std::string, "text", exactly<std::string>);
}

#undef TDS_ROW_READ

}  // namespace tds
