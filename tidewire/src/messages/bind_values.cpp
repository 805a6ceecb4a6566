// Bind descriptions and bind values of execute requests.
#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "messages/execute.hpp"
#include "messages/write_steps.hpp"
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

constexpr std::uint32_t kRowIdLength = 18;
constexpr std::uint32_t kMinJsonVectorSize = 100;
constexpr std::uint32_t kLobBindSize = 112;

struct BindDescription {
  OracleType type = OracleType::Varchar;
  std::uint32_t size = 0;
  std::uint64_t continuation_flags = 0;
  std::uint8_t csfrm = 0;
};

std::string compact_json(const JsonDocument& doc) {
  // Replacing bad UTF-8 keeps the size computation from throwing; the image
  // itself is the OSON encoder's.
  return doc.get().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::size_t vector_size(const OracleVector& vector) {
  return std::visit(
      [](const auto& v) -> std::size_t {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, SparseVector>) {
          const bool binary = std::holds_alternative<std::vector<std::uint8_t>>(v.values);
          return std::size_t{v.num_dimensions} * (binary ? 64 : 8);
        } else {
          return std::visit(
              [](const auto& values) -> std::size_t {
                using E = typename std::decay_t<decltype(values)>::value_type;
                return std::is_same_v<E, std::uint8_t> ? values.size() : values.size() * 8;
              },
              v);
        }
      },
      vector);
}

// The size a value claims in its position's description.
std::size_t value_size(const Value& value) {
  if (const auto* text = value.get_if<std::string>()) return text->size();
  if (const auto* bytes = value.get_if<Bytes>()) return bytes->size();
  if (const auto* json = value.get_if<JsonDocument>()) return compact_json(*json).size();
  if (const auto* vector = value.get_if<OracleVector>()) return vector_size(*vector);
  return 0;
}

std::uint32_t clamp_u32(std::size_t v) { return static_cast<std::uint32_t>(std::min<std::size_t>(v, UINT32_MAX)); }

BindDescription describe(const Value& value, std::size_t size) {
  const std::uint32_t s = clamp_u32(size);
  switch (value.kind()) {
    case ValueKind::Null:
      return {OracleType::Varchar, 1, 0, 1};
    case ValueKind::String:
      return {OracleType::Varchar, std::max(s, 1u), 0, 1};
    case ValueKind::Bytes:
      return {OracleType::Raw, std::max(s, 1u), 0, 0};
    case ValueKind::Integer:
    case ValueKind::Number:
      return {OracleType::Number, 22, 0, 0};
    case ValueKind::Float:
      return {OracleType::BinaryDouble, 8, 0, 0};
    case ValueKind::Date:
      return {OracleType::Date, 7, 0, 0};
    case ValueKind::Timestamp:
      return {OracleType::Timestamp, 13, 0, 0};
    case ValueKind::RowId:
      return {OracleType::Varchar, kRowIdLength, 0, 1};
    case ValueKind::Boolean:
      return {OracleType::Boolean, 1, 0, 0};
    case ValueKind::Lob: {
      const auto* locator = std::get_if<LobLocator>(value.get_if<LobValue>());
      const OracleType type = locator != nullptr ? locator->oracle_type : OracleType::Clob;
      return {type, kLobBindSize, kLobContinuationFlag, static_cast<std::uint8_t>(type == OracleType::Blob ? 0 : 1)};
    }
    case ValueKind::Json:
      return {OracleType::Json, std::max(s, kMinJsonVectorSize), kLobContinuationFlag, 1};
    case ValueKind::Vector:
      return {OracleType::Vector, std::max(s, kMinJsonVectorSize), kLobContinuationFlag, 0};
    case ValueKind::Cursor:
      return {OracleType::Cursor, 0, 0, 0};
    case ValueKind::Collection:
      return {OracleType::Object, 0, 0, 0};
  }
  return {};
}

// "_type_oid" as bytes, when the object carries one as text or bytes.
std::optional<Bytes> type_oid(const DbObject& object) {
  const Value* oid = object.get("_type_oid");
  if (oid == nullptr) return std::nullopt;
  if (const auto* text = oid->get_if<std::string>()) return Bytes(text->begin(), text->end());
  if (const auto* bytes = oid->get_if<Bytes>()) return *bytes;
  return std::nullopt;
}

std::string text_attribute(const DbObject& object, std::string_view name) {
  const Value* v = object.get(name);
  const auto* text = v != nullptr ? v->get_if<std::string>() : nullptr;
  return text != nullptr ? *text : std::string();
}

Status write_with_length_byte(WriteBuffer& buf, ByteView bytes) {
  // Callers pass encodings of at most 22 bytes (NUMBER) or 18 (ROWID text).
  WriteSteps w(buf);
  return w.u8(static_cast<std::uint8_t>(bytes.size())).bytes(bytes).done();
}

// The fixed locator that precedes a JSON or VECTOR image.
Status write_value_locator_and_image(WriteBuffer& buf, ByteView image) {
  WriteSteps w(buf);
  w.ub4(40).u8(40).u16(38).u16(4).u8(0x61).u8(8).u16(0).u16(1).u64(image.size());
  w.u16(0).u16(0).u16(0).u64(0).u64(0);
  return w.bytes_with_length(image).done();
}

Status write_collection(WriteBuffer& buf, const DbObject& object) {
  WriteSteps w(buf);
  if (object.elements.empty()) return w.ub4(0).ub4(0).ub4(0).ub2(0).ub4(0).ub4(1).done();
  auto oid = type_oid(object);
  if (!oid) return fail(Error::protocol("Collection missing type OID for IN binding"));

  std::optional<OracleType> element_type;
  if (const Value* e = object.get("_element_type")) {
    if (auto number = e->as_i64(); number && *number >= 0 && *number <= 255) {
      if (auto known = oracle_type_from_u8(static_cast<std::uint8_t>(*number))) element_type = *known;
    }
  }
  std::uint8_t kind = DbObjectType::kVarray;
  if (const Value* c = object.get("_collection_type")) {
    const auto code = c->as_i64();
    if (code == 1) kind = DbObjectType::kIndexByTable;
    if (code == 2) kind = DbObjectType::kNestedTable;
  }
  DbObjectType type =
      DbObjectType::collection(text_attribute(object, "_type_schema"), text_attribute(object, "_type_name"), kind,
                               element_type.value_or(OracleType::Varchar));
  type.oid = *oid;
  auto image = encode_collection(object, type);
  if (!image) return fail(std::move(image.error()));

  Bytes descriptor = {0x00, 0x22, 0x02, 0x08};
  // GCC 12 at -O2/-O3 takes libstdc++'s vector::insert into a short vector for an access past its end: a
  // false positive (-Warray-bounds, -Wstringop-overread on the reallocating copy).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  descriptor.insert(descriptor.end(), oid->begin(), oid->end());
#pragma GCC diagnostic pop
  descriptor.insert(descriptor.end(), 8, 0x00);
  for (std::uint8_t b : {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01}) descriptor.push_back(b);
  w.ub4(clamp_u32(descriptor.size())).bytes_with_length(descriptor);
  w.ub4(0).ub4(0).ub4(0).ub4(clamp_u32(image->size())).ub4(1);
  return w.bytes_with_length(*image).done();
}

Status write_lob(WriteBuffer& buf, const LobValue& lob) {
  if (const auto* locator = std::get_if<LobLocator>(&lob)) {
    const ByteView bytes = locator->locator ? ByteView(*locator->locator) : ByteView();
    WriteSteps w(buf);
    return w.ub4(clamp_u32(bytes.size())).bytes_with_length(bytes).done();
  }
  if (std::holds_alternative<lob::Inline>(lob)) {
    return fail(errors::FeatureNotSupported{
        "binding inline LOB data; bind the text as a String or the bytes as Bytes value instead"});
  }
  return buf.write_u8(0);
}

}  // namespace

Status write_bind_value(WriteBuffer& buf, const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null:
      return buf.write_u8(0);
    case ValueKind::String:
    case ValueKind::Bytes: {
      const auto* text = value.get_if<std::string>();
      const ByteView bytes = text != nullptr ? as_bytes(*text) : ByteView(*value.get_if<Bytes>());
      if (bytes.empty()) return buf.write_u8(0);
      return buf.write_bytes_with_length(bytes);
    }
    case ValueKind::Integer: {
      auto number = encode_oracle_number(std::to_string(*value.get_if<std::int64_t>()));
      if (!number) return fail(std::move(number.error()));
      return write_with_length_byte(buf, *number);
    }
    case ValueKind::Number: {
      auto number = encode_oracle_number(value.get_if<OracleNumber>()->value);
      if (!number) return fail(std::move(number.error()));
      return write_with_length_byte(buf, *number);
    }
    case ValueKind::Float: {
      const auto bytes = encode_binary_double(*value.get_if<double>());
      if (auto s = buf.write_u8(8); !s) return s;
      return buf.write_bytes(bytes);
    }
    case ValueKind::Date: {
      auto date = encode_oracle_date(*value.get_if<OracleDate>());
      if (!date) return fail(std::move(date.error()));
      return write_with_length_byte(buf, *date);
    }
    case ValueKind::Timestamp: {
      auto timestamp = encode_oracle_timestamp(*value.get_if<OracleTimestamp>());
      if (!timestamp) return fail(std::move(timestamp.error()));
      return write_with_length_byte(buf, *timestamp);
    }
    case ValueKind::RowId: {
      const auto text = value.get_if<RowId>()->to_string();
      if (!text) return buf.write_u8(0);
      return write_with_length_byte(buf, as_bytes(*text));
    }
    case ValueKind::Boolean: {
      // One content byte, as the BOOLEAN description of size 1 announces.
      const std::uint8_t form[2] = {1, static_cast<std::uint8_t>(*value.get_if<bool>() ? 1 : 0)};
      return buf.write_bytes(form);
    }
    case ValueKind::Lob:
      return write_lob(buf, *value.get_if<LobValue>());
    case ValueKind::Json: {
      auto image = OsonEncoder::encode(value.get_if<JsonDocument>()->get());
      if (!image) return fail(std::move(image.error()));
      return write_value_locator_and_image(buf, *image);
    }
    case ValueKind::Vector: {
      auto image = encode_vector(*value.get_if<OracleVector>());
      if (!image) return fail(std::move(image.error()));
      return write_value_locator_and_image(buf, *image);
    }
    case ValueKind::Cursor: {
      const std::uint16_t id = value.get_if<RefCursor>()->cursor_id;
      WriteSteps w(buf);
      if (id == 0) return w.u8(1).u8(0).done();
      return w.ub4(1).ub4(id).done();
    }
    case ValueKind::Collection:
      return write_collection(buf, *value.as_collection());
  }
  return {};
}

Status write_bind_params(const ExecuteMessage& message, WriteBuffer& buf, std::uint8_t field_version) {
  const std::vector<Value>& first = message.bind_rows.front();
  WriteSteps w(buf);
  for (std::size_t p = 0; p < first.size(); ++p) {
    std::size_t size = 0;
    for (const auto& row : message.bind_rows) {
      if (p < row.size()) size = std::max(size, value_size(row[p]));
    }
    const BindDescription d = describe(first[p], size);
    w.u8(static_cast<std::uint8_t>(d.type)).u8(1).u8(0).u8(0).ub4(d.size).ub4(0).ub8(d.continuation_flags);
    if (d.type == OracleType::Object) {
      const DbObject* object = first[p].as_collection();
      if (auto oid = object != nullptr ? type_oid(*object) : std::nullopt) {
        w.ub4(clamp_u32(oid->size())).bytes_with_length(*oid).ub4(0);
      } else {
        w.ub4(0).ub4(0);
      }
    } else {
      w.ub4(0).ub2(0);
    }
    w.ub2(d.csfrm != 0 ? kAl32Utf8 : 0).u8(d.csfrm).ub4(0);
    if (field_version >= kFieldVersion8) w.ub4(0);
  }
  if (auto s = w.done(); !s) return s;
  return write_bind_rows(message.bind_rows, buf);
}

Status write_bind_rows(const std::vector<std::vector<Value>>& rows, WriteBuffer& buf) {
  for (const auto& row : rows) {
    if (auto s = buf.write_u8(kRowDataMessage); !s) return s;
    for (const Value& v : row) {
      if (auto s = write_bind_value(buf, v); !s) return s;
    }
  }
  return {};
}

}  // namespace tidewire
