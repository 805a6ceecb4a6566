/*
 * Converts dates and timestamps to and from Oracle's byte form. Both types share the same seven
 * leading bytes, handled by date_fields and date_bytes; timestamps add a fraction and, when
 * decoding, a time zone. Lengths are checked before date_fields reads.
 */
#include "tidewire/types/date.hpp"

#include <fmt/format.h>

#include "big_endian.hpp"

namespace tidewire {
namespace {

constexpr std::size_t kDateLength = 7;
// End offsets, not lengths: the fraction fills bytes 7 to 10 and the zone bytes 11 and 12.
constexpr std::size_t kFractionEnd = 11;
constexpr std::size_t kZoneEnd = 13;

struct Fields {
  std::int32_t year;
  std::uint8_t month, day, hour, minute, second;
};

// Needs at least seven bytes. Century and year are each stored plus 100: 120, 124 gives 12000 +
// 124 - 10100 = 2024.
Fields date_fields(ByteView b) {
  // A stored 0 in a time byte decodes as 0 rather than wrapping to 255.
  auto time = [](std::uint8_t v) { return static_cast<std::uint8_t>(v == 0 ? 0 : v - 1); };
  return {b[0] * 100 + b[1] - 10100, b[2], b[3], time(b[4]), time(b[5]), time(b[6])};
}

Result<std::array<std::uint8_t, 7>> date_bytes(std::int32_t year, std::uint8_t month, std::uint8_t day,
                                               std::uint8_t hour, std::uint8_t minute, std::uint8_t second) {
  // Truncating division keeps BC years in step with the decoder: -4712 is 53, 88.
  const std::int32_t century = year / 100 + 100;
  // The century must fit one byte, which admits years -10099 to 15599.
  if (century < 0 || century > 255) {
    return fail(Error::data_conversion(fmt::format("Year {} cannot be encoded as an Oracle DATE", year)));
  }
  // 255 would wrap to 0 when 1 is added below, and 0 decodes as a valid zero.
  if (hour == 255 || minute == 255 || second == 255) {
    return fail(Error::data_conversion("Time of day out of range for Oracle DATE"));
  }
  return std::array<std::uint8_t, 7>{static_cast<std::uint8_t>(century),
                                     static_cast<std::uint8_t>(year % 100 + 100),
                                     month,
                                     day,
                                     static_cast<std::uint8_t>(hour + 1),
                                     static_cast<std::uint8_t>(minute + 1),
                                     static_cast<std::uint8_t>(second + 1)};
}

}  // namespace

Result<OracleDate> decode_oracle_date(ByteView bytes) {
  if (bytes.size() < kDateLength) {
    return fail(Error::data_conversion(fmt::format("Oracle DATE requires 7 bytes, got {}", bytes.size())));
  }
  const Fields f = date_fields(bytes);
  return OracleDate{f.year, f.month, f.day, f.hour, f.minute, f.second};
}

Result<OracleTimestamp> decode_oracle_timestamp(ByteView bytes) {
  if (bytes.size() < kDateLength) {
    return fail(
        Error::data_conversion(fmt::format("Oracle TIMESTAMP requires at least 7 bytes, got {}", bytes.size())));
  }
  const Fields f = date_fields(bytes);
  OracleTimestamp ts{f.year, f.month, f.day, f.hour, f.minute, f.second, 0, 0, 0};
  if (bytes.size() >= kFractionEnd) {
    // Stored as nanoseconds; the division drops the rest, so 123456789 becomes 123456.
    ts.microsecond = read_be32(bytes.subspan(7)) / 1000;
  }
  // A zero in either zone byte leaves both offsets at 0.
  if (bytes.size() >= kZoneEnd && bytes[11] != 0 && bytes[12] != 0) {
    if ((bytes[11] & 0x80) != 0) return fail(Error::data_conversion("Named timezone regions are not supported"));
    // The bytes are biased by 20 and 60 so that negative offsets fit: 25, 90 is +5:30 and 15, 30
    // is -5:30.
    ts.tz_hour_offset = static_cast<std::int8_t>(bytes[11] - 20);
    ts.tz_minute_offset = static_cast<std::int8_t>(bytes[12] - 60);
  }
  return ts;
}

Result<std::array<std::uint8_t, 7>> encode_oracle_date(const OracleDate& d) {
  return date_bytes(d.year, d.month, d.day, d.hour, d.minute, d.second);
}

// Writes the date and the fraction only; the zone offsets are not part of these eleven bytes.
Result<std::array<std::uint8_t, 11>> encode_oracle_timestamp(const OracleTimestamp& t) {
  auto date = date_bytes(t.year, t.month, t.day, t.hour, t.minute, t.second);
  if (!date) return fail(std::move(date.error()));
  // Keeps the product below within 32 bits: the largest value let through is 4294967.
  if (t.microsecond > UINT32_MAX / 1000) {
    return fail(Error::data_conversion("Fractional seconds out of range for Oracle TIMESTAMP"));
  }
  const std::uint32_t nanos = t.microsecond * 1000;
  std::array<std::uint8_t, 11> out{};
  std::copy(date->begin(), date->end(), out.begin());
  // Highest byte first: 1 microsecond is 1000 nanoseconds, written 00 00 03 E8.
  for (int i = 0; i < 4; ++i) out[7 + i] = static_cast<std::uint8_t>(nanos >> (24 - 8 * i));
  return out;
}

}  // namespace tidewire
