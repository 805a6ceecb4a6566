#pragma once

#include <array>
#include <cstdint>

#include "tidewire/bytes.hpp"
#include "tidewire/error.hpp"

namespace tidewire {

struct OracleDate {
  std::int32_t year = 0;  // negative for BC
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;

  bool operator==(const OracleDate&) const = default;
};

struct OracleTimestamp {
  std::int32_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t microsecond = 0;
  // Zero when the value carries no zone; the fields above are not shifted.
  std::int8_t tz_hour_offset = 0;
  std::int8_t tz_minute_offset = 0;

  bool operator==(const OracleTimestamp&) const = default;
};

// Seven bytes: century + 100, year of century + 100, month, day, hour + 1,
// minute + 1, second + 1. Bytes after the seventh are ignored.
Result<OracleDate> decode_oracle_date(ByteView bytes);
// The DATE bytes, then optionally fractional nanoseconds (bytes 7 to 10) and
// a zone offset (bytes 11 and 12).
Result<OracleTimestamp> decode_oracle_timestamp(ByteView bytes);

// The reverse forms; fail with `DataConversion` for a field whose byte would
// wrap around (a year beyond -10099..15599, a time field of 255, more than
// 4294967 microseconds).
Result<std::array<std::uint8_t, 7>> encode_oracle_date(const OracleDate& date);
// The 11-byte form with fraction; the zone offset is not written.
Result<std::array<std::uint8_t, 11>> encode_oracle_timestamp(const OracleTimestamp& timestamp);

}  // namespace tidewire
