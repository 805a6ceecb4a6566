#pragma once

// Properties of tidewire's decoders of bytes a server controls: describe
// information with the column values after it, OSON images and NUMBER
// bytes. Any input gives a value or an error, never a crash; a NUMBER that
// decodes encodes back to the same number, and a decoded OSON document that
// encodes decodes to the same document.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "connection/response.hpp"
#include "tidewire/buffer/read_buffer.hpp"
#include "tidewire/types/number.hpp"
#include "tidewire/types/oson.hpp"

namespace zevrindb::fuzz {

inline tidewire::ByteView wire_bytes(std::string_view input) {
  return {reinterpret_cast<const std::uint8_t*>(input.data()), input.size()};
}

// The first byte picks the field version (the layouts differ from 8, 17, 20
// and 24); describe information follows, then up to three rows of values.
inline std::string check_describe(std::string_view input) {
  if (input.empty()) return "";
  static constexpr std::array<std::uint8_t, 5> kFieldVersions = {6, 8, 17, 20, 24};
  const std::uint8_t field_version = kFieldVersions[static_cast<std::uint8_t>(input[0]) % kFieldVersions.size()];
  tidewire::ReadBuffer buf = tidewire::ReadBuffer::from_slice(wire_bytes(input.substr(1)));
  auto columns = tidewire::parse_describe_info(buf, field_version);
  if (!columns) return "";
  // Every column takes bytes of its own, so no input describes more columns than it has bytes.
  if (columns->size() > input.size()) return "more columns than bytes: " + std::to_string(columns->size());
  for (int row = 0; row < 3 && !columns->empty(); ++row) {
    for (const tidewire::ColumnInfo& column : *columns) {
      if (!tidewire::parse_column_value(buf, column, field_version)) return "";
    }
  }
  return "";
}

// As a server writes one: at most 20 base-100 digits, each 0 to 99, the
// first and last not 0, and a negative's terminator exactly when it has room.
inline bool well_formed_number(tidewire::ByteView b) {
  if (b.size() < 2) return true;
  const bool positive = (b[0] & 0x80) != 0;
  tidewire::ByteView mantissa = b.subspan(1);
  if (!positive && mantissa.back() == 102) mantissa = mantissa.first(mantissa.size() - 1);
  if (mantissa.empty() || mantissa.size() > 20 || (!positive && mantissa.size() < 20 && b.back() != 102)) return false;
  for (const std::uint8_t byte : mantissa) {
    const int digit = positive ? byte - 1 : 101 - byte;
    if (digit < 0 || digit > 99) return false;
  }
  const auto digit_of = [&](std::uint8_t byte) { return positive ? byte - 1 : 101 - byte; };
  return digit_of(mantissa.front()) != 0 && digit_of(mantissa.back()) != 0;
}

// Decoded text is plain decimal; a well-formed NUMBER encodes back to itself.
inline std::string check_number(std::string_view input) {
  auto number = tidewire::decode_oracle_number(wire_bytes(input));
  std::string appended = "|";
  const auto shape = tidewire::append_oracle_number(wire_bytes(input), appended);
  if (shape.has_value() != number.has_value()) return "the buffer form and the string form disagree";
  if (number && (appended != "|" + number->value || shape->is_integer != number->is_integer ||
                 shape->is_max_negative != number->is_max_negative)) {
    return "appended " + appended + " where the string form gave " + number->value;
  }
  if (!number && appended != "|") return "a refused NUMBER left " + appended + " in the buffer";
  if (!number || number->is_max_negative) return "";
  const std::string& text = number->value;
  const bool negative = text.starts_with('-');
  const std::string_view digits = std::string_view(text).substr(negative ? 1 : 0);
  const std::size_t point = digits.find('.');
  const std::string_view whole = digits.substr(0, point);
  if (whole.empty() || whole.find_first_not_of("0123456789") != std::string_view::npos ||
      (whole.size() > 1 && whole[0] == '0')) {
    return "not plain decimal text: " + text;
  }
  if (point != std::string_view::npos) {
    const std::string_view fraction = digits.substr(point + 1);
    if (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string_view::npos ||
        fraction.back() == '0') {
      return "not plain decimal text: " + text;
    }
  }
  if (text == "-0") return "negative zero";
  if (!well_formed_number(wire_bytes(input))) return "";
  auto bytes = tidewire::encode_oracle_number(text);
  if (!bytes) return "decoded " + text + " does not encode: " + bytes.error().message();
  auto again = tidewire::decode_oracle_number(*bytes);
  if (!again) return "re-encoded " + text + " does not decode: " + again.error().message();
  if (again->value != text) return "decoded " + text + " re-encodes as " + again->value;
  return "";
}

inline std::string check_oson(std::string_view input) {
  auto document = tidewire::OsonDecoder::decode(wire_bytes(input));
  if (!document) return "";
  auto image = tidewire::OsonEncoder::encode(*document);
  if (!image) return "";
  auto again = tidewire::OsonDecoder::decode(*image);
  if (!again) return "re-encoded document does not decode: " + again.error().message();
  // Numbers compare by value: the encoder writes a binary double that holds
  // an integer as NUMBER, which decodes as that integer.
  if (*again != *document && again->dump() != document->dump()) {
    return "re-encoded document differs: " + document->dump().substr(0, 200) + " vs " + again->dump().substr(0, 200);
  }
  return "";
}

}  // namespace zevrindb::fuzz
