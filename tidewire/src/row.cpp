#include "tidewire/row.hpp"

#include <cmath>
#include <limits>
#include <ostream>

#include "tidewire/dbobject.hpp"

namespace tidewire {

bool LobLocator::operator==(const LobLocator& other) const {
  const bool same_locator = locator == other.locator || (locator && other.locator && *locator == *other.locator);
  return same_locator && size == other.size && chunk_size == other.chunk_size && oracle_type == other.oracle_type &&
         csfrm == other.csfrm;
}

std::string_view value_kind_name(ValueKind kind) noexcept {
  switch (kind) {
    case ValueKind::Null:
      return "Null";
    case ValueKind::String:
      return "String";
    case ValueKind::Bytes:
      return "Bytes";
    case ValueKind::Integer:
      return "Integer";
    case ValueKind::Float:
      return "Float";
    case ValueKind::Number:
      return "Number";
    case ValueKind::Date:
      return "Date";
    case ValueKind::Timestamp:
      return "Timestamp";
    case ValueKind::RowId:
      return "RowId";
    case ValueKind::Boolean:
      return "Boolean";
    case ValueKind::Lob:
      return "Lob";
    case ValueKind::Json:
      return "Json";
    case ValueKind::Vector:
      return "Vector";
    case ValueKind::Cursor:
      return "Cursor";
    case ValueKind::Collection:
      return "Collection";
  }
  return "Unknown";
}

Value::Value() = default;
Value::Value(const Value& other) = default;
Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(const Value& other) = default;
Value& Value::operator=(Value&& other) noexcept = default;
Value::~Value() = default;
Value::Value(Variant data) : data_(std::move(data)) {}

Value Value::null() { return Value(); }
Value Value::string(std::string text) { return Value(Variant(std::in_place_index<1>, std::move(text))); }
Value Value::bytes(Bytes data) { return Value(Variant(std::in_place_index<2>, std::move(data))); }
Value Value::integer(std::int64_t value) { return Value(Variant(std::in_place_index<3>, value)); }
Value Value::floating(double value) { return Value(Variant(std::in_place_index<4>, value)); }
Value Value::number(OracleNumber value) { return Value(Variant(std::in_place_index<5>, std::move(value))); }
Value Value::date(OracleDate value) { return Value(Variant(std::in_place_index<6>, value)); }
Value Value::timestamp(OracleTimestamp value) { return Value(Variant(std::in_place_index<7>, value)); }
Value Value::rowid(RowId value) { return Value(Variant(std::in_place_index<8>, value)); }
Value Value::boolean(bool value) { return Value(Variant(std::in_place_index<9>, value)); }
Value Value::lob(LobValue value) { return Value(Variant(std::in_place_index<10>, std::move(value))); }
Value Value::json(JsonDocument value) { return Value(Variant(std::in_place_index<11>, std::move(value))); }
Value Value::vector(OracleVector value) { return Value(Variant(std::in_place_index<12>, std::move(value))); }
Value Value::cursor(RefCursor value) { return Value(Variant(std::in_place_index<13>, std::move(value))); }
Value Value::collection(DbObject value) {
  return Value(Variant(std::in_place_index<14>, std::make_unique<DbObject>(std::move(value))));
}

const DbObject* Value::as_collection() const noexcept {
  const auto* boxed = std::get_if<Box<DbObject>>(&data_);
  return boxed != nullptr ? boxed->get() : nullptr;
}

std::optional<std::int64_t> Value::as_i64() const {
  if (const auto* i = std::get_if<std::int64_t>(&data_)) return *i;
  if (const auto* f = std::get_if<double>(&data_)) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (std::isnan(*f)) return 0;
    if (*f >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
    if (*f < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(*f);
  }
  if (const auto* n = std::get_if<OracleNumber>(&data_)) {
    auto converted = n->to_i64();
    if (converted) return *converted;
  }
  return std::nullopt;
}

bool Value::operator==(const Value& other) const { return data_ == other.data_; }

std::ostream& operator<<(std::ostream& os, const Value& value) {
  os << value_kind_name(value.kind());
  if (const auto* s = value.get_if<std::string>()) os << "(\"" << *s << "\")";
  if (const auto* i = value.get_if<std::int64_t>()) os << "(" << *i << ")";
  if (const auto* f = value.get_if<double>()) os << "(" << *f << ")";
  if (const auto* n = value.get_if<OracleNumber>()) os << "(" << n->value << ")";
  if (const auto* b = value.get_if<bool>()) os << "(" << (*b ? "true" : "false") << ")";
  if (const auto* bytes = value.get_if<Bytes>()) os << "(" << bytes->size() << " bytes)";
  return os;
}

}  // namespace tidewire
