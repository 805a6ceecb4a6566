#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>

#include "tidewire/error.hpp"

namespace tidewire {

// The client's name and version, sent in the protocol request and the logon.
inline constexpr const char* kDriverName = "tidewire : 0.1.0";

// Oracle Net packet types; 0, 8, 10 and everything above 14 are not packet types.
enum class PacketType : std::uint8_t {
  Connect = 1,
  Accept = 2,
  Ack = 3,
  Refuse = 4,
  Redirect = 5,
  Data = 6,
  Null = 7,
  Abort = 9,
  Resend = 11,
  Marker = 12,
  Attention = 13,
  Control = 14,
};

std::string_view packet_type_name(PacketType type) noexcept;
// Fails with `InvalidPacketType` for a byte that is no packet type.
Result<PacketType> packet_type_from_u8(std::uint8_t value);
std::ostream& operator<<(std::ostream& os, PacketType type);

// Oracle's data types, numbered by Oracle's data type numbers.
enum class OracleType : std::uint8_t {
  Varchar = 1,
  Number = 2,
  BinaryInteger = 3,
  Long = 8,
  Rowid = 11,
  Date = 12,
  Raw = 23,
  LongRaw = 24,
  Char = 96,
  BinaryFloat = 100,
  BinaryDouble = 101,
  Cursor = 102,
  Object = 109,
  Clob = 112,
  Blob = 113,
  Bfile = 114,
  Json = 119,
  Vector = 127,
  Timestamp = 180,
  TimestampTz = 181,
  IntervalYm = 182,
  IntervalDs = 183,
  Urowid = 208,
  TimestampLtz = 231,
  Boolean = 252,
};

std::string_view oracle_type_name(OracleType type) noexcept;
// Fails with `InvalidOracleType` for a number that is not in the table.
Result<OracleType> oracle_type_from_u8(std::uint8_t value);
std::ostream& operator<<(std::ostream& os, OracleType type);

}  // namespace tidewire
