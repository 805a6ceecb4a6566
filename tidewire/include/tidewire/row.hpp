#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tidewire/bytes.hpp"
#include "tidewire/column_info.hpp"
#include "tidewire/constants.hpp"
#include "tidewire/json_document.hpp"
#include "tidewire/types/date.hpp"
#include "tidewire/types/number.hpp"
#include "tidewire/types/rowid.hpp"
#include "tidewire/types/vector.hpp"

namespace tidewire {

class DbObject;

// A LOB that the server either sent whole or points at.
struct LobLocator {
  SharedBytes locator;  // sent back unchanged when the LOB is bound
  std::uint64_t size = 0;
  std::uint32_t chunk_size = 0;
  OracleType oracle_type = OracleType::Clob;
  std::uint8_t csfrm = 0;

  bool operator==(const LobLocator& other) const;
};

namespace lob {
struct Inline {
  Bytes data;
  bool operator==(const Inline&) const = default;
};
struct Empty {
  bool operator==(const Empty&) const = default;
};
struct Null {
  bool operator==(const Null&) const = default;
};
}  // namespace lob

using LobValue = std::variant<lob::Inline, LobLocator, lob::Empty, lob::Null>;

struct RefCursor {
  std::vector<ColumnInfo> columns;
  std::uint16_t cursor_id = 0;  // 0 when none
  bool fetched = false;

  bool operator==(const RefCursor&) const = default;
};

// Owns a heap value and copies it deeply, so that recursive values (a
// collection of values) stay plain values.
template <typename T>
class Box {
 public:
  explicit Box(std::unique_ptr<T> value) : value_(std::move(value)) {}
  Box(const Box& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  const T* get() const noexcept { return value_.get(); }
  T* get() noexcept { return value_.get(); }

  friend bool operator==(const Box& a, const Box& b) {
    if (!a.value_ || !b.value_) return a.value_ == b.value_;
    return *a.value_ == *b.value_;
  }

 private:
  std::unique_ptr<T> value_;
};

enum class ValueKind : std::uint8_t {
  Null,
  String,
  Bytes,
  Integer,
  Float,
  Number,
  Date,
  Timestamp,
  RowId,
  Boolean,
  Lob,
  Json,
  Vector,
  Cursor,
  Collection,
};

// The variant's name, also its diagnostic name.
std::string_view value_kind_name(ValueKind kind) noexcept;

// One bind or column value. Copies are deep.
class Value {
 public:
  using Variant =
      std::variant<std::monostate, std::string, Bytes, std::int64_t, double, OracleNumber, OracleDate, OracleTimestamp,
                   RowId, bool, LobValue, JsonDocument, OracleVector, RefCursor, Box<DbObject>>;

  Value();  // Null
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  static Value null();
  static Value string(std::string text);
  static Value bytes(Bytes data);
  static Value integer(std::int64_t value);
  static Value floating(double value);
  static Value number(OracleNumber value);
  static Value date(OracleDate value);
  static Value timestamp(OracleTimestamp value);
  static Value rowid(RowId value);
  static Value boolean(bool value);
  static Value lob(LobValue value);
  static Value json(JsonDocument value);
  static Value vector(OracleVector value);
  static Value cursor(RefCursor value);
  static Value collection(DbObject value);

  ValueKind kind() const noexcept { return static_cast<ValueKind>(data_.index()); }
  bool is_null() const noexcept { return kind() == ValueKind::Null; }
  const Variant& variant() const noexcept { return data_; }

  template <typename T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&data_);
  }
  const DbObject* as_collection() const noexcept;

  // Integer unchanged; Float truncated toward zero, saturating, NaN as 0;
  // Number when it converts exactly; anything else none.
  std::optional<std::int64_t> as_i64() const;

  bool operator==(const Value& other) const;

 private:
  explicit Value(Variant data);
  Variant data_;
};

std::ostream& operator<<(std::ostream& os, const Value& value);

// One fetched row.
struct Row {
  std::vector<Value> values;  // in column order
  std::optional<std::vector<std::string>> column_names;

  bool operator==(const Row&) const = default;
};

}  // namespace tidewire
