// Describe information, column values, rows and the small messages around them.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstdlib>

#include "connection/response.hpp"
#include "connection/try.hpp"
#include "tidewire/dbobject.hpp"
#include "tidewire/types/binary.hpp"
#include "tidewire/types/date.hpp"
#include "tidewire/types/number.hpp"
#include "tidewire/types/oson.hpp"
#include "tidewire/types/pickle.hpp"
#include "tidewire/types/vector.hpp"
#include "tidewire/utf8.hpp"

namespace tidewire {
namespace {

constexpr const char* kRowsLogTarget = "tidewire::connection";

Status skip_ub8_values(ReadBuffer& buf, int count) {
  for (int i = 0; i < count; ++i) TW_TRY(buf.skip_ub8());
  return {};
}

// A ub4 and, when it is not 0, a length-prefixed text.
Result<std::optional<std::string>> read_counted_text(ReadBuffer& buf) {
  auto present = buf.read_ub4();
  if (!present) return fail(std::move(present.error()));
  if (*present == 0) return std::optional<std::string>();
  return buf.read_string_with_length();
}

std::string hex_list(ByteView bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) out += fmt::format("{}{:02x}", i == 0 ? "" : ", ", bytes[i]);
  return out + "]";
}

std::uint32_t be32(ByteView b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Intervals as text: "+2 03:04:05.000000100" (days to nanoseconds) and "-1-06" (years and months).
std::optional<std::string> interval_text(OracleType type, ByteView b) {
  constexpr std::int64_t kOffset = 0x8000'0000;
  if (type == OracleType::IntervalYm) {
    if (b.size() != 5) return std::nullopt;
    const std::int64_t years = std::int64_t{be32(b, 0)} - kOffset;
    const int months = b[4] - 60;
    const bool negative = years < 0 || months < 0;
    return fmt::format("{}{}-{:02}", negative ? '-' : '+', std::llabs(years), std::abs(months));
  }
  if (b.size() != 11) return std::nullopt;
  const std::int64_t days = std::int64_t{be32(b, 0)} - kOffset;
  const int hours = b[4] - 60, minutes = b[5] - 60, seconds = b[6] - 60;
  const std::int64_t nanos = std::int64_t{be32(b, 7)} - kOffset;
  const bool negative = days < 0 || hours < 0 || minutes < 0 || seconds < 0 || nanos < 0;
  std::string out = fmt::format("{}{} {:02}:{:02}:{:02}", negative ? '-' : '+', std::llabs(days), std::abs(hours),
                                std::abs(minutes), std::abs(seconds));
  if (nanos != 0) out += fmt::format(".{:09}", std::llabs(nanos));
  return out;
}

Result<Value> read_lob_like(ReadBuffer& buf, const ColumnInfo& column) {
  const OracleType type = column.oracle_type;
  const bool json = type == OracleType::Json || column.is_json;
  auto present = buf.read_ub4();
  if (!present) return fail(std::move(present.error()));
  if (*present == 0) {
    if (json) return Value::json(JsonDocument());
    if (type == OracleType::Vector) return Value::null();
    return Value::lob(lob::Null{});
  }
  std::uint64_t size = 0;
  std::uint32_t chunk_size = 0;
  if (type != OracleType::Bfile) {
    auto s = buf.read_ub8();
    if (!s) return fail(std::move(s.error()));
    auto c = buf.read_ub4();
    if (!c) return fail(std::move(c.error()));
    size = *s;
    chunk_size = *c;
  }
  auto locator = buf.read_bytes_with_length();
  if (!locator) return fail(std::move(locator.error()));
  if (json || type == OracleType::Vector) {
    auto image = buf.read_bytes_with_length();
    if (!image) return fail(std::move(image.error()));
    const bool empty = !*image || (*image)->empty();
    if (json) {
      if (empty) return Value::json(JsonDocument());
      auto doc = OsonDecoder::decode(**image);
      if (!doc) {
        spdlog::warn("{}: Failed to decode OSON: {}", kRowsLogTarget, doc.error().message());
        return Value::json(JsonDocument());
      }
      return Value::json(JsonDocument(std::move(*doc)));
    }
    if (empty) return Value::null();
    auto vector = decode_vector(**image);
    if (!vector) {
      spdlog::warn("{}: Failed to decode VECTOR: {}", kRowsLogTarget, vector.error().message());
      return Value::null();
    }
    return Value::vector(std::move(*vector));
  }
  if (!*locator || (*locator)->empty()) return Value::lob(lob::Empty{});
  LobLocator lob;
  lob.locator = std::make_shared<const Bytes>(std::move(**locator));
  lob.size = size;
  lob.chunk_size = chunk_size;
  lob.oracle_type = type;
  lob.csfrm = column.csfrm;
  return Value::lob(std::move(lob));
}

Result<Value> read_object(ReadBuffer& buf, const ColumnInfo& column) {
  auto toid = buf.read_ub4();
  if (!toid) return fail(std::move(toid.error()));
  if (*toid > 0) TW_TRY(buf.skip_raw_bytes(*toid));
  auto oid = buf.read_ub4();
  if (!oid) return fail(std::move(oid.error()));
  if (*oid > 0) TW_TRY(buf.read_bytes_vec(*oid));
  auto snapshot = buf.read_ub4();
  if (!snapshot) return fail(std::move(snapshot.error()));
  if (*snapshot > 0) TW_TRY(buf.skip_raw_bytes_chunked());
  TW_TRY(buf.read_ub2());
  auto length = buf.read_ub4();
  if (!length) return fail(std::move(length.error()));
  TW_TRY(buf.read_ub2());
  if (*length == 0) return Value::null();
  auto image = buf.read_bytes_with_length();
  if (!image) return fail(std::move(image.error()));
  if (!*image || (*image)->empty()) return Value::null();
  const Bytes& data = **image;
  const std::string type_name = column.type_name.value_or("UNKNOWN");
  constexpr std::uint8_t kCollectionFlag = 0x08;
  if ((data[0] & kCollectionFlag) == 0) {
    DbObject object(type_name);
    object.set("_raw_data", Value::bytes(data));
    return Value::collection(std::move(object));
  }
  const DbObjectType type = DbObjectType::collection(column.type_schema.value_or(""), type_name, DbObjectType::kVarray,
                                                     column.element_type.value_or(OracleType::Varchar));
  auto decoded = decode_collection(type, data);
  if (!decoded) {
    spdlog::warn("{}: Failed to decode collection: {}, data: {}", kRowsLogTarget, decoded.error().message(),
                 hex_list(ByteView(data).first(std::min<std::size_t>(data.size(), 20))));
    return Value::bytes(data);
  }
  return Value::collection(std::move(*decoded));
}

// A physical ROWID: a presence byte, then its fields as variable-length integers.
Result<Value> read_rowid(ReadBuffer& buf) {
  auto length = buf.read_u8();
  if (!length) return fail(std::move(length.error()));
  if (*length == 0 || *length == 0xFF) return Value::null();
  RowId rowid;
  auto rba = buf.read_ub4();
  if (!rba) return fail(std::move(rba.error()));
  auto partition = buf.read_ub2();
  if (!partition) return fail(std::move(partition.error()));
  TW_TRY(buf.skip_raw_bytes(1));
  auto block = buf.read_ub4();
  if (!block) return fail(std::move(block.error()));
  auto slot = buf.read_ub2();
  if (!slot) return fail(std::move(slot.error()));
  rowid.rba = *rba;
  rowid.partition_id = *partition;
  rowid.block_num = *block;
  rowid.slot_num = *slot;
  return Value::rowid(rowid);
}

// Character form 2 is the national character set, AL16UTF16 on every
// server this client negotiates with; form 1 is the database's UTF-8.
constexpr std::uint8_t kNationalCharacterForm = 2;

std::string column_text(const ColumnInfo& column, ByteView bytes) {
  return column.csfrm == kNationalCharacterForm ? utf16be_lossy(bytes) : utf8_lossy(bytes);
}

Result<Value> read_scalar(ReadBuffer& buf, const ColumnInfo& column) {
  const OracleType type = column.oracle_type;
  const bool is_long = type == OracleType::Long || type == OracleType::LongRaw;
  auto read = buf.read_bytes_with_length();
  if (!read) return fail(std::move(read.error()));
  if (!*read || (*read)->empty()) {
    if (is_long) TW_TRY(skip_long_column_trailer(buf));
    return Value::null();
  }
  Bytes& bytes = **read;
  switch (type) {
    case OracleType::Varchar:
    case OracleType::Char:
      return Value::string(column_text(column, bytes));
    case OracleType::Long: {
      Value text = Value::string(column_text(column, bytes));
      TW_TRY(skip_long_column_trailer(buf));
      return text;
    }
    case OracleType::Number: {
      auto number = decode_oracle_number(bytes);
      if (!number) return fail(std::move(number.error()));
      return Value::string(std::move(number->value));
    }
    case OracleType::Date: {
      auto date = decode_oracle_date(bytes);
      if (!date) return fail(std::move(date.error()));
      return Value::date(*date);
    }
    case OracleType::Raw:
      return Value::bytes(std::move(bytes));
    case OracleType::LongRaw: {
      Value raw = Value::bytes(std::move(bytes));
      TW_TRY(skip_long_column_trailer(buf));
      return raw;
    }
    case OracleType::Timestamp:
    case OracleType::TimestampTz:
    case OracleType::TimestampLtz: {
      auto ts = decode_oracle_timestamp(bytes);
      if (!ts) return fail(std::move(ts.error()));
      return Value::timestamp(*ts);
    }
    case OracleType::BinaryFloat:
      if (bytes.size() == 4) return Value::floating(decode_binary_float(bytes));
      return Value::bytes(std::move(bytes));
    case OracleType::BinaryDouble:
      if (bytes.size() == 8) return Value::floating(decode_binary_double(bytes));
      return Value::bytes(std::move(bytes));
    case OracleType::Boolean:
      return Value::boolean(bytes.back() == 1);
    case OracleType::IntervalYm:
    case OracleType::IntervalDs:
      if (auto text = interval_text(type, bytes)) return Value::string(std::move(*text));
      return Value::bytes(std::move(bytes));
    default:
      // No text form is known for the rest (UROWID, BINARY_INTEGER): the bytes stay as they came.
      return Value::bytes(std::move(bytes));
  }
}

}  // namespace

bool needs_define(OracleType type) noexcept {
  switch (type) {
    case OracleType::Long:
    case OracleType::LongRaw:
    case OracleType::Clob:
    case OracleType::Blob:
    case OracleType::Bfile:
    case OracleType::Json:
    case OracleType::Vector:
      return true;
    default:
      return false;
  }
}

Result<std::vector<ColumnInfo>> parse_describe_info(ReadBuffer& buf, std::uint8_t field_version) {
  TW_TRY(buf.skip_ub8());
  auto count = buf.read_ub4();
  if (!count) return fail(std::move(count.error()));
  std::vector<ColumnInfo> columns;
  if (*count == 0) return columns;
  TW_TRY(buf.skip_raw_bytes(1));
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto type = buf.read_u8();
    if (!type) return fail(std::move(type.error()));
    TW_TRY(buf.skip_raw_bytes(1));
    auto precision = buf.read_u8();
    if (!precision) return fail(std::move(precision.error()));
    auto scale = buf.read_u8();
    if (!scale) return fail(std::move(scale.error()));
    auto buffer_size = buf.read_ub4();
    if (!buffer_size) return fail(std::move(buffer_size.error()));
    TW_TRY(skip_ub8_values(buf, 2));
    TW_TRY(buf.read_bytes_with_length());
    TW_TRY(skip_ub8_values(buf, 2));
    auto csfrm = buf.read_u8();
    if (!csfrm) return fail(std::move(csfrm.error()));
    auto max_size = buf.read_ub4();
    if (!max_size) return fail(std::move(max_size.error()));
    if (field_version >= 8) TW_TRY(buf.skip_ub8());
    TW_TRY(buf.skip_raw_bytes(2));  // nullable flag and one more byte
    auto name = read_counted_text(buf);
    if (!name) return fail(std::move(name.error()));
    TW_TRY(read_counted_text(buf));
    TW_TRY(read_counted_text(buf));
    TW_TRY(skip_ub8_values(buf, 2));
    if (field_version >= 17) {
      TW_TRY(buf.read_string_with_ub4_length());
      TW_TRY(buf.read_string_with_ub4_length());
    }
    if (field_version >= 20) {
      auto annotations = buf.read_ub4();
      if (!annotations) return fail(std::move(annotations.error()));
      if (*annotations > 0) {
        TW_TRY(buf.skip_raw_bytes(1));
        auto entries = buf.read_ub4();
        if (!entries) return fail(std::move(entries.error()));
        TW_TRY(buf.skip_raw_bytes(1));
        for (std::uint32_t e = 0; e < *entries; ++e) {
          TW_TRY(read_counted_text(buf));
          TW_TRY(read_counted_text(buf));
          TW_TRY(buf.skip_ub8());
        }
        TW_TRY(buf.skip_ub8());
      }
    }
    if (field_version >= 24) {
      TW_TRY(buf.skip_ub8());
      TW_TRY(buf.skip_raw_bytes(2));
    }
    ColumnInfo column;
    column.name = name->value_or("");
    auto known = oracle_type_from_u8(*type);
    column.oracle_type = known ? *known : OracleType::Varchar;
    column.data_size = *max_size != 0 ? *max_size : *buffer_size;
    // Kept for the define request, which sizes each column by them.
    column.buffer_size = *buffer_size;
    column.csfrm = *csfrm;
    column.precision = *precision;
    column.scale = *scale;
    columns.push_back(std::move(column));
  }
  auto trailing = buf.read_ub4();
  if (!trailing) return fail(std::move(trailing.error()));
  if (*trailing != 0) TW_TRY(buf.skip_raw_bytes_chunked());
  TW_TRY(skip_ub8_values(buf, 4));
  auto last = buf.read_ub4();
  if (!last) return fail(std::move(last.error()));
  if (*last != 0) TW_TRY(buf.skip_raw_bytes_chunked());
  return columns;
}

Result<Value> parse_column_value(ReadBuffer& buf, const ColumnInfo& column, std::uint8_t field_version) {
  switch (column.oracle_type) {
    case OracleType::Clob:
    case OracleType::Blob:
    case OracleType::Bfile:
    case OracleType::Json:
    case OracleType::Vector:
      return read_lob_like(buf, column);
    case OracleType::Cursor: {
      TW_TRY(buf.skip_raw_bytes(1));
      auto columns = parse_describe_info(buf, field_version);
      if (!columns) return fail(std::move(columns.error()));
      auto id = buf.read_ub2();
      if (!id) return fail(std::move(id.error()));
      return Value::cursor(RefCursor{std::move(*columns), *id, false});
    }
    case OracleType::Object:
      return read_object(buf, column);
    case OracleType::Rowid:
      return read_rowid(buf);
    default:
      return read_scalar(buf, column);
  }
}

Result<Row> parse_row_data_with_bitvector(ReadBuffer& buf, const std::vector<ColumnInfo>& columns,
                                          std::uint8_t field_version, const std::optional<Bytes>& bit_vector,
                                          const std::vector<Value>* previous) {
  Row row;
  row.values.reserve(columns.size());
  for (std::size_t j = 0; j < columns.size(); ++j) {
    const bool sent = !bit_vector || j / 8 >= bit_vector->size() || ((*bit_vector)[j / 8] >> (j % 8) & 1) != 0;
    if (!sent) {
      row.values.push_back(previous != nullptr && previous->size() > j ? (*previous)[j] : Value::null());
      continue;
    }
    auto value = parse_column_value(buf, columns[j], field_version);
    if (!value) return fail(std::move(value.error()));
    row.values.push_back(std::move(*value));
  }
  return row;
}

Status skip_long_column_trailer(ReadBuffer& buf) {
  TW_TRY(buf.read_ub2());
  TW_TRY(buf.read_ub2());
  return {};
}

Status parse_return_parameters_internal(ReadBuffer& buf) {
  auto n = buf.read_ub2();
  if (!n) return fail(std::move(n.error()));
  TW_TRY(skip_ub8_values(buf, *n));
  auto b = buf.read_ub2();
  if (!b) return fail(std::move(b.error()));
  TW_TRY(buf.skip_raw_bytes(*b));
  auto k = buf.read_ub2();
  if (!k) return fail(std::move(k.error()));
  for (std::uint16_t i = 0; i < *k; ++i) {
    TW_TRY(buf.read_bytes_with_length());
    TW_TRY(buf.read_bytes_with_length());
    TW_TRY(buf.skip_ub8());
  }
  auto r = buf.read_ub2();
  if (!r) return fail(std::move(r.error()));
  return buf.skip_raw_bytes(*r);
}

Status parse_row_header(ReadBuffer& buf) {
  TW_TRY(buf.skip_raw_bytes(1));
  TW_TRY(skip_ub8_values(buf, 4));
  auto n = buf.read_ub4();
  if (!n) return fail(std::move(n.error()));
  if (*n > 0) TW_TRY(buf.skip_raw_bytes(std::size_t{1} + *n));
  auto m = buf.read_ub4();
  if (!m) return fail(std::move(m.error()));
  if (*m > 0) TW_TRY(buf.skip_raw_bytes_chunked());
  return {};
}

}  // namespace tidewire
