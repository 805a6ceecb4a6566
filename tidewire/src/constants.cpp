#include "tidewire/constants.hpp"

#include <ostream>

namespace tidewire {

std::string_view packet_type_name(PacketType type) noexcept {
  switch (type) {
    case PacketType::Connect:
      return "Connect";
    case PacketType::Accept:
      return "Accept";
    case PacketType::Ack:
      return "Ack";
    case PacketType::Refuse:
      return "Refuse";
    case PacketType::Redirect:
      return "Redirect";
    case PacketType::Data:
      return "Data";
    case PacketType::Null:
      return "Null";
    case PacketType::Abort:
      return "Abort";
    case PacketType::Resend:
      return "Resend";
    case PacketType::Marker:
      return "Marker";
    case PacketType::Attention:
      return "Attention";
    case PacketType::Control:
      return "Control";
  }
  return "Unknown";
}

Result<PacketType> packet_type_from_u8(std::uint8_t value) {
  switch (value) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 9:
    case 11:
    case 12:
    case 13:
    case 14:
      return static_cast<PacketType>(value);
    default:
      return fail(errors::InvalidPacketType{value});
  }
}

std::ostream& operator<<(std::ostream& os, PacketType type) { return os << packet_type_name(type); }

std::string_view oracle_type_name(OracleType type) noexcept {
  switch (type) {
    case OracleType::Varchar:
      return "Varchar";
    case OracleType::Number:
      return "Number";
    case OracleType::BinaryInteger:
      return "BinaryInteger";
    case OracleType::Long:
      return "Long";
    case OracleType::Rowid:
      return "Rowid";
    case OracleType::Date:
      return "Date";
    case OracleType::Raw:
      return "Raw";
    case OracleType::LongRaw:
      return "LongRaw";
    case OracleType::Char:
      return "Char";
    case OracleType::BinaryFloat:
      return "BinaryFloat";
    case OracleType::BinaryDouble:
      return "BinaryDouble";
    case OracleType::Cursor:
      return "Cursor";
    case OracleType::Object:
      return "Object";
    case OracleType::Clob:
      return "Clob";
    case OracleType::Blob:
      return "Blob";
    case OracleType::Bfile:
      return "Bfile";
    case OracleType::Json:
      return "Json";
    case OracleType::Vector:
      return "Vector";
    case OracleType::Timestamp:
      return "Timestamp";
    case OracleType::TimestampTz:
      return "TimestampTz";
    case OracleType::IntervalYm:
      return "IntervalYm";
    case OracleType::IntervalDs:
      return "IntervalDs";
    case OracleType::Urowid:
      return "Urowid";
    case OracleType::TimestampLtz:
      return "TimestampLtz";
    case OracleType::Boolean:
      return "Boolean";
  }
  return "Unknown";
}

Result<OracleType> oracle_type_from_u8(std::uint8_t value) {
  switch (value) {
    case 1:
    case 2:
    case 3:
    case 8:
    case 11:
    case 12:
    case 23:
    case 24:
    case 96:
    case 100:
    case 101:
    case 102:
    case 109:
    case 112:
    case 113:
    case 114:
    case 119:
    case 127:
    case 180:
    case 181:
    case 182:
    case 183:
    case 208:
    case 231:
    case 252:
      return static_cast<OracleType>(value);
    default:
      return fail(errors::InvalidOracleType{value});
  }
}

std::ostream& operator<<(std::ostream& os, OracleType type) { return os << oracle_type_name(type); }

}  // namespace tidewire
