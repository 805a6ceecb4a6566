#pragma once

#include <array>
#include <cstdint>

#include "packet.hpp"
#include "tds/value.hpp"

namespace tds::detail {

// What decoding a column's values needs beyond the public Column.
struct ColumnDecoder {
  TypeId type = TypeId::Null;
  std::uint32_t length = 0;
  std::uint8_t precision = 0;
  std::uint8_t scale = 0;
  std::uint32_t codepage = 1252;
  bool plp = false;
};

// Reads a TYPE_INFO (and, for text, ntext and image, the table name) into both.
void read_type_info(MessageReader& in, Column& column, ColumnDecoder& decoder);
Value read_value(MessageReader& in, const ColumnDecoder& decoder);
// The same value put into `slot`; a short text reuses the room of the text
// the slot held.
void read_value_into(MessageReader& in, const ColumnDecoder& decoder, Value& slot);
// The same value appended to `values`.
void append_value(MessageReader& in, const ColumnDecoder& decoder, std::vector<Value>& values);
// The same value given to `sink`; texts are decoded into `text_room` first.
void sink_value(MessageReader& in, const ColumnDecoder& decoder, ValueSink& sink, std::string& text_room);

// Values beyond this size are refused as absurd rather than buffered.
inline constexpr std::uint64_t kMaxValueBytes = 1ULL << 30;

}  // namespace tds::detail
