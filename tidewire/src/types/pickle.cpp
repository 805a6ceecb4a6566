/*
 * Converts collection objects between their binary image and a DbObject. An image is a short
 * header with a total length, an optional prefix, a collection code, a count and then the
 * elements, each behind its own length. decode_collection walks that layout with one ReadBuffer
 * and hands each element's bytes to decode_element, which picks the Value by type code.
 * encode_collection writes the same layout, calls encode_value per element and fills in the total
 * length last, since it is known only then. The one-byte and FE length forms are shared by counts
 * and elements, so reader and writer must agree on the marker bytes.
 */
#include "tidewire/types/pickle.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>

#include "big_endian.hpp"
#include "tidewire/buffer/read_buffer.hpp"
#include "tidewire/types/binary.hpp"
#include "tidewire/types/date.hpp"
#include "tidewire/types/number.hpp"
#include "tidewire/utf8.hpp"

namespace tidewire {
namespace {

constexpr std::uint8_t kImageFlags = 0x88;
// Tested against the first image byte. The flags written here, 0x88, leave this bit clear.
constexpr std::uint8_t kFlagStoredInLob = 0x10;
constexpr std::uint8_t kLongLength = 0xFE;
// Written for a null element. On reading, FD and a plain zero length mean null as well.
constexpr std::uint8_t kNullElement = 0xFF;
constexpr std::uint8_t kAltNullElement = 0xFD;
// Largest length written as a single byte. Stopping here keeps a length from being mistaken for
// the FD, FE and FF markers.
constexpr std::uint32_t kMaxShortLength = 245;
// Offset of the four-byte total length, right after flags, version and the FE marker. It must stay
// in step with kHeader in encode_collection.
constexpr std::size_t kLengthPlaceholder = 3;

namespace code {
constexpr std::uint8_t kVarchar = 1;
constexpr std::uint8_t kNumber = 2;
constexpr std::uint8_t kBinaryInteger = 3;
constexpr std::uint8_t kDate = 12;
constexpr std::uint8_t kRaw = 23;
constexpr std::uint8_t kVarcharAlias = 25;
constexpr std::uint8_t kChar = 96;
constexpr std::uint8_t kBinaryFloat = 100;
constexpr std::uint8_t kBinaryDouble = 101;
constexpr std::uint8_t kTimestamp = 180;
constexpr std::uint8_t kTimestampTz = 181;
constexpr std::uint8_t kTimestampLtz = 231;
constexpr std::uint8_t kBoolean = 252;
}  // namespace code

// Falls back to VARCHAR when the type names no element type, and folds code 25 into 1 so that
// decode_element needs one case for both.
std::uint8_t element_code(const DbObjectType& type) {
  const std::uint8_t c = type.element_type ? static_cast<std::uint8_t>(*type.element_type) : code::kVarchar;
  return c == code::kVarcharAlias ? code::kVarchar : c;
}

std::uint8_t collection_code(std::uint8_t kind) {
  switch (kind) {
    case DbObjectType::kIndexByTable:
      return 1;
    case DbObjectType::kNestedTable:
      return 2;
    default:
      return 3;
  }
}

// A count or length: one byte, or FE and four bytes.
Result<std::uint32_t> read_length(ReadBuffer& in) {
  auto first = in.read_u8();
  if (!first) return fail(std::move(first.error()));
  if (*first == kLongLength) return in.read_u32_be();
  return std::uint32_t{*first};
}

// Expects at least one byte: decode_collection turns zero lengths into nulls before calling, which
// is what makes data.back() valid for short booleans. Binary values of an unfitting size become
// null, while malformed text, numbers and dates fail the whole decode.
Result<Value> decode_element(ByteView data, std::uint8_t type) {
  switch (type) {
    case code::kVarchar:
    case code::kChar: {
      if (auto fault = utf8_fault(data)) return fail(Error::data_conversion("Invalid UTF-8: " + *fault));
      return Value::string(std::string(data.begin(), data.end()));
    }
    case code::kNumber: {
      auto number = decode_oracle_number(data);
      if (!number) return fail(std::move(number.error()));
      // Integers that fit 64 bits become plain integers; fractions and larger integers stay as
      // decimal numbers, so no digits are lost.
      if (number->is_integer) {
        if (auto i = number->to_i64()) return Value::integer(*i);
      }
      return Value::number(std::move(*number));
    }
    case code::kBinaryInteger:
      if (data.size() < 4) return Value::null();
      return Value::integer(read_be32(data));
    case code::kDate: {
      auto date = decode_oracle_date(data);
      if (!date) return fail(std::move(date.error()));
      return Value::date(*date);
    }
    case code::kRaw:
      return Value::bytes(Bytes(data.begin(), data.end()));
    case code::kBinaryFloat:
      if (data.size() != 4) return Value::null();
      return Value::floating(decode_binary_float(data));
    case code::kBinaryDouble:
      if (data.size() != 8) return Value::null();
      return Value::floating(decode_binary_double(data));
    case code::kTimestamp:
    case code::kTimestampTz:
    case code::kTimestampLtz: {
      auto ts = decode_oracle_timestamp(data);
      if (!ts) return fail(std::move(ts.error()));
      return Value::timestamp(*ts);
    }
    case code::kBoolean:
      // Fewer than four bytes are judged by the last one, so 00 01 is true. From four bytes on,
      // the big-endian word is tested.
      if (data.size() < 4) return Value::boolean(data.back() != 0);
      return Value::boolean(read_be32(data) != 0);
    // Unknown type codes hand the raw bytes to the caller instead of failing.
    default:
      return Value::bytes(Bytes(data.begin(), data.end()));
  }
}

Status write_with_length(WriteBuffer& out, ByteView data) {
  if (auto s = write_length(out, static_cast<std::uint32_t>(data.size())); !s) return s;
  return out.write_bytes(data);
}

Status write_number(WriteBuffer& out, std::string_view text) {
  auto encoded = encode_oracle_number(text);
  if (!encoded) return fail(std::move(encoded.error()));
  return write_with_length(out, *encoded);
}

// The shortest plain decimal text that reads back as the same double.
std::string plain_decimal(double value) {
  // Fixed notation writes out all the zeros: 1e-7 becomes 0.0000001. The largest double has 309
  // digits and the smallest need some 325 characters, so 400 leaves room for both.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

}  // namespace

// 245 is written as F5, but 246 as FE 00 00 00 F6.
Status write_length(WriteBuffer& out, std::uint32_t length) {
  if (length <= kMaxShortLength) return out.write_u8(static_cast<std::uint8_t>(length));
  if (auto s = out.write_u8(kLongLength); !s) return s;
  return out.write_u32_be(length);
}

Result<DbObject> decode_collection(const DbObjectType& type, ByteView image) {
  DbObject collection(type.package_name ? fmt::format("{}.{}.{}", type.schema, *type.package_name, type.name)
                                        : fmt::format("{}.{}", type.schema, type.name));
  collection.is_collection = true;
  // An empty image is an empty collection, not an error.
  if (image.empty()) return collection;

  ReadBuffer in = ReadBuffer::from_slice(image);
  if (image.size() < 3) return fail(Error::buffer_underflow(1, 0));
  std::size_t header_end = 3;
  // With the FE marker the header is 3 + 4 = 7 bytes, otherwise 3. The length itself is passed
  // over without being read; the bounds come from the image size.
  if (image[2] == kLongLength) {
    if (image.size() - 3 < 4) return fail(Error::buffer_underflow(4, image.size() - 3));
    header_end = 7;
  }
  if ((image[0] & kFlagStoredInLob) != 0) {
    return fail(Error::data_conversion("DbObject stored in LOB is not supported"));
  }
  (void)in.skip_raw_bytes(header_end);
  // Passes over the optional prefix, which encode_collection writes as 01 01. The single byte
  // skipped next is the collection code; the kind is taken from the type instead.
  if (in.remaining() >= 2 && in.unread()[0] == 0x01) (void)in.skip_raw_bytes(2);
  if (auto s = in.skip_raw_bytes(1); !s) return fail(std::move(s.error()));
  auto count = read_length(in);
  if (!count) return fail(std::move(count.error()));

  const std::uint8_t element_type = element_code(type);
  const bool indexed = type.collection_kind == DbObjectType::kIndexByTable;
  // Every element takes at least one byte, so the count cannot ask for more
  // room than the image has.
  collection.elements.reserve(std::min<std::size_t>(*count, in.remaining()));
  for (std::uint32_t i = 0; i < *count; ++i) {
    if (indexed) {
      // The index must be consumed to reach the element's prefix, but it is not kept: elements
      // holds the values in image order.
      if (auto index = in.read_u32_be(); !index) return fail(std::move(index.error()));
    }
    auto prefix = in.read_u8();
    if (!prefix) return fail(std::move(prefix.error()));
    if (*prefix == kNullElement || *prefix == kAltNullElement || *prefix == 0) {
      collection.elements.push_back(Value::null());
      continue;
    }
    std::uint32_t length = *prefix;
    if (*prefix == kLongLength) {
      auto long_length = in.read_u32_be();
      if (!long_length) return fail(std::move(long_length.error()));
      length = *long_length;
      if (length == 0) {
        collection.elements.push_back(Value::null());
        continue;
      }
    }
    // The start is noted before the skip, and the skip comes before the slice because it is what
    // fails when the length runs past the image; subspan itself does no such check.
    const std::size_t start = in.position();
    if (auto s = in.skip_raw_bytes(length); !s) return fail(std::move(s.error()));
    auto value = decode_element(in.bytes().subspan(start, length), element_type);
    if (!value) return fail(std::move(value.error()));
    collection.elements.push_back(std::move(*value));
  }
  return collection;
}

// The kind of the value picks the layout; element_type matters only for integers and floats, which
// have native binary forms beside the decimal one. An empty string or byte value becomes a lone
// zero length, which decode_collection reads back as null.
Status encode_value(WriteBuffer& out, const Value& value, std::uint8_t element_type) {
  if (element_type == code::kVarcharAlias) element_type = code::kVarchar;
  switch (value.kind()) {
    case ValueKind::Null:
      return out.write_u8(kNullElement);
    case ValueKind::String:
      return write_with_length(out, as_bytes(*value.get_if<std::string>()));
    case ValueKind::Bytes:
      return write_with_length(out, *value.get_if<Bytes>());
    case ValueKind::Integer: {
      const std::int64_t i = *value.get_if<std::int64_t>();
      if (element_type == code::kBinaryInteger) {
        if (auto s = out.write_u8(4); !s) return s;
        // Two's complement, so -2 goes out as FF FF FF FE.
        return out.write_u32_be(static_cast<std::uint32_t>(i));
      }
      return write_number(out, std::to_string(i));
    }
    case ValueKind::Float: {
      const double f = *value.get_if<double>();
      if (element_type == code::kBinaryFloat) {
        if (auto s = out.write_u8(4); !s) return s;
        return out.write_bytes(encode_binary_float(static_cast<float>(f)));
      }
      if (element_type == code::kBinaryDouble) {
        if (auto s = out.write_u8(8); !s) return s;
        return out.write_bytes(encode_binary_double(f));
      }
      return write_number(out, plain_decimal(f));
    }
    case ValueKind::Number:
      return write_number(out, value.get_if<OracleNumber>()->value);
    case ValueKind::Date: {
      auto bytes = encode_oracle_date(*value.get_if<OracleDate>());
      if (!bytes) return fail(std::move(bytes.error()));
      return write_with_length(out, *bytes);
    }
    case ValueKind::Timestamp: {
      auto bytes = encode_oracle_timestamp(*value.get_if<OracleTimestamp>());
      if (!bytes) return fail(std::move(bytes.error()));
      return write_with_length(out, *bytes);
    }
    // Four bytes after the length, so true is 04 00 00 00 01.
    case ValueKind::Boolean:
      if (auto s = out.write_u8(4); !s) return s;
      return out.write_u32_be(*value.get_if<bool>() ? 1 : 0);
    default:
      return fail(
          Error::data_conversion(fmt::format("Type {} not supported in collections", value_kind_name(value.kind()))));
  }
}

Result<Bytes> encode_collection(const DbObject& collection, const DbObjectType& type) {
  WriteBuffer out;
  // Flags, version, the long length form (filled in at the end) and the prefix.
  constexpr std::array<std::uint8_t, 9> kHeader{kImageFlags, 0x01, kLongLength, 0, 0, 0, 0, 0x01, 0x01};
  (void)out.write_bytes(kHeader);
  (void)out.write_u8(collection_code(type.collection_kind));
  // The count field holds at most 32 bits.
  if (collection.elements.size() > UINT32_MAX) {
    return fail(Error::data_conversion("Too many elements for a collection image"));
  }
  (void)write_length(out, static_cast<std::uint32_t>(collection.elements.size()));
  const std::uint8_t element_type = element_code(type);
  const bool indexed = type.collection_kind == DbObjectType::kIndexByTable;
  for (std::size_t i = 0; i < collection.elements.size(); ++i) {
    // Index-by tables get their zero-based position as the index in front of each element.
    if (indexed) (void)out.write_u32_be(static_cast<std::uint32_t>(i));
    if (auto s = encode_value(out, collection.elements[i], element_type); !s) return fail(std::move(s.error()));
  }
  Bytes image = std::move(out).into_bytes();
  const auto total = static_cast<std::uint32_t>(image.size());
  // Big-endian and counting the whole image, header included: 300 bytes give 00 00 01 2C.
  for (int i = 0; i < 4; ++i) image[kLengthPlaceholder + i] = static_cast<std::uint8_t>(total >> (24 - 8 * i));
  return image;
}

}  // namespace tidewire
