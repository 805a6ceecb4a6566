#pragma once

// A free-form JSON value: document-database documents, JSON cells, filter
// values, row values of inserts and updates. Unlike a parsed nlohmann value it
// keeps every number as the exact text it was read or built from (a 23-digit
// integer or "1.10" is written back unchanged) and keeps object members in the
// order they were added.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zevrindb::core::json {

class JsonValue;
using JsonArray = std::vector<JsonValue>;

// Object members in insertion order, each key once. Setting a key that is
// already there replaces its value and keeps its first position, which is
// also how the reader treats an object that repeats a key.
class JsonObject {
 public:
  using Member = std::pair<std::string, JsonValue>;

  JsonObject() = default;
  JsonObject(std::initializer_list<Member> members);

  // Takes members whose keys the caller knows to be distinct.
  static JsonObject from_distinct_members(std::vector<Member> members);

  void set(std::string key, JsonValue value);
  // Appends a member whose key the caller knows to be new, without looking.
  JsonValue& append_new(std::string key, JsonValue value);
  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);

  // Defined below JsonValue: a member of the vector used here needs the
  // complete pair, which clang instantiates at once (GCC waits).
  bool empty() const noexcept;
  std::size_t size() const noexcept;
  const std::vector<Member>& members() const noexcept { return members_; }
  std::vector<Member>::const_iterator begin() const noexcept;
  std::vector<Member>::const_iterator end() const noexcept;

  // Member order counts.
  friend bool operator==(const JsonObject&, const JsonObject&);

 private:
  std::vector<Member> members_;
};

class JsonValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

  JsonValue() noexcept = default;  // null
  JsonValue(std::nullptr_t) noexcept {}
  template <std::same_as<bool> B>
  JsonValue(B value) noexcept : value_(static_cast<bool>(value)) {}
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  JsonValue(I value) : value_(integer_text(value)) {}
  template <std::floating_point F>
  JsonValue(F value) : JsonValue(floating(static_cast<double>(value))) {}
  JsonValue(std::string text) : value_(std::move(text)) {}
  JsonValue(std::string_view text) : value_(std::string(text)) {}
  JsonValue(const char* text) : value_(std::string(text)) {}
  JsonValue(JsonArray items) : value_(std::move(items)) {}
  JsonValue(JsonObject members) : value_(std::move(members)) {}

  // NaN and the infinities become null, as every writer prints them.
  static JsonValue floating(double value);
  // The exact text of a JSON number ("-0", "1.10", "1e400", 30 digits); none
  // when `text` is not one.
  static std::optional<JsonValue> number_from_text(std::string_view text);

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_number() const noexcept { return kind() == Kind::Number; }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  // Accessors for the matching kind only (checked by std::get).
  bool as_bool() const { return std::get<bool>(value_); }
  std::string_view number_text() const { return std::get<Number>(value_).text; }
  const std::string& as_string() const { return std::get<std::string>(value_); }
  const JsonArray& as_array() const { return std::get<JsonArray>(value_); }
  JsonArray& as_array() { return std::get<JsonArray>(value_); }
  const JsonObject& as_object() const { return std::get<JsonObject>(value_); }
  JsonObject& as_object() { return std::get<JsonObject>(value_); }

  // A number read as the asked type: none for another kind, for a fraction or
  // exponent where an integer is asked, or out of range.
  std::optional<std::int64_t> to_int64() const;
  std::optional<std::uint64_t> to_uint64() const;
  std::optional<double> to_double() const;

  // Numbers compare by their text, objects by members in order.
  friend bool operator==(const JsonValue&, const JsonValue&) = default;

 private:
  struct Number {
    std::string text;
    friend bool operator==(const Number&, const Number&) = default;
  };
  template <std::integral I>
  static Number integer_text(I value) {
    if constexpr (std::signed_integral<I>)
      return signed_text(static_cast<std::int64_t>(value));
    else
      return unsigned_text(static_cast<std::uint64_t>(value));
  }
  static Number signed_text(std::int64_t value);
  static Number unsigned_text(std::uint64_t value);

  std::variant<std::monostate, bool, Number, std::string, JsonArray, JsonObject> value_;
};

inline bool JsonObject::empty() const noexcept { return members_.empty(); }
inline std::size_t JsonObject::size() const noexcept { return members_.size(); }
inline std::vector<JsonObject::Member>::const_iterator JsonObject::begin() const noexcept { return members_.begin(); }
inline std::vector<JsonObject::Member>::const_iterator JsonObject::end() const noexcept { return members_.end(); }

}  // namespace zevrindb::core::json
