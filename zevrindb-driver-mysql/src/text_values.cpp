/*
 * Turns one value of the text protocol into a typed FieldValue, choosing the parser by the
 * column's type number. Integers and floats go through parse_number, temporal values through
 * readers that each consume the front of a shared string_view. A value counts as read only when
 * nothing of it is left over; otherwise the whole original text comes back as bytes, so bad input
 * is kept instead of reported.
 */
#include "text_values.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

namespace zevrindb::driver_mysql {

namespace {

constexpr std::uint32_t kUnsignedFlag = 32;

// Reads exactly `count` digits.
std::optional<std::uint32_t> fixed_digits(std::string_view& text, std::size_t count) {
  if (text.size() < count) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  text.remove_prefix(count);
  return value;
}

// One or more digits.
std::optional<std::uint32_t> digits(std::string_view& text) {
  // Nine digits at most: 999999999 still fits 32 bits. A tenth digit stays in the text, so the ':'
  // expected next is missing and the value falls back to bytes.
  std::size_t count = 0;
  while (count < text.size() && count < 9 && text[count] >= '0' && text[count] <= '9') ++count;
  if (count == 0) return std::nullopt;
  return fixed_digits(text, count);
}

bool take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// ".ffffff" (one to six digits) as microseconds; nothing when absent.
std::optional<std::uint32_t> fraction(std::string_view& text) {
  // An absent fraction is a valid zero; nullopt means a malformed one, such as a dot without
  // digits.
  if (!take(text, '.')) return 0;
  std::size_t count = 0;
  while (count < text.size() && text[count] >= '0' && text[count] <= '9') ++count;
  if (count == 0 || count > 6) return std::nullopt;
  auto value = fixed_digits(text, count);
  // Scales to microseconds: ".5" reads 5 with count 1, and five multiplications give 500000.
  for (std::size_t i = count; i < 6; ++i) *value *= 10;
  return value;
}

// Checks the shape, not the calendar, so "0000-00-00" reads as a date of zeros. The fields of t
// are written once all three parts are read.
bool read_date(std::string_view& text, MysqlTime& t) {
  auto year = fixed_digits(text, 4);
  if (!year || !take(text, '-')) return false;
  auto month = fixed_digits(text, 2);
  if (!month || !take(text, '-')) return false;
  auto day = fixed_digits(text, 2);
  if (!day) return false;
  t.year = *year;
  t.month = *month;
  t.day = *day;
  return true;
}

bool read_clock(std::string_view& text, MysqlTime& t, bool long_hours) {
  auto hour = long_hours ? digits(text) : fixed_digits(text, 2);
  if (!hour || !take(text, ':')) return false;
  auto minute = fixed_digits(text, 2);
  if (!minute || !take(text, ':')) return false;
  auto second = fixed_digits(text, 2);
  if (!second) return false;
  auto micro = fraction(text);
  if (!micro) return false;
  t.hour = *hour;
  t.minute = *minute;
  t.second = *second;
  t.microsecond = *micro;
  return true;
}

FieldValue temporal(std::uint16_t type, std::string_view text) {
  // The readers eat their way through text, so the fallback needs this untouched copy.
  const std::string_view original = text;
  MysqlTime t;
  bool ok = false;
  switch (type) {
    case 10:
    case 14:
      ok = read_date(text, t);
      break;
    case 11:
    case 19:
      // The sign is taken first because digits accepts none. Hours may run past two digits here,
      // as in "-838:59:59".
      t.negative = take(text, '-');
      ok = read_clock(text, t, true);
      break;
    default:
      ok = read_date(text, t) && take(text, ' ') && read_clock(text, t, false);
      break;
  }
  if (!ok || !text.empty()) return FieldValue::bytes(original);
  return FieldValue::time(t);
}

template <typename T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first character it cannot use, so "12abc" is caught by the end
  // check and an overflowing number by ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

FieldValue decode_text_value(const FieldMeta& meta, std::string_view text) {
  switch (meta.type) {
    case 1:
    case 2:
    case 3:
    case 8:
    case 9:
    case 13:
      // The flag picks the parser, and a failure is not retried with the other sign: "-1" in an
      // unsigned column stays bytes.
      if ((meta.flags & kUnsignedFlag) != 0) {
        if (auto value = parse_number<std::uint64_t>(text)) return FieldValue::uint64(*value);
      } else if (auto value = parse_number<std::int64_t>(text)) {
        return FieldValue::int64(*value);
      }
      return FieldValue::bytes(text);
    case 4:
      if (auto value = parse_number<float>(text)) return FieldValue::float32(*value);
      return FieldValue::bytes(text);
    case 5:
      if (auto value = parse_number<double>(text)) return FieldValue::float64(*value);
      return FieldValue::bytes(text);
    case 7:
    case 10:
    case 11:
    case 12:
    case 14:
    case 17:
    case 18:
    case 19:
      return temporal(meta.type, text);
    default:
      return FieldValue::bytes(text);
  }
}

}  // namespace zevrindb::driver_mysql
