#pragma once

// Reading records from JSON text or from a `JsonValue`.
//
// A type takes part by an overload found by argument-dependent lookup:
//   void read_json(json::Reader&, T&);
// which reads one value into an object that starts out default-constructed.
// It reports bad input through `Reader::fail...`; these calls do not return
// (they unwind to the entry point, which returns the error), so a read
// function is plain straight-line code. Read functions are only ever called
// below `from_text` / `from_value`, never on their own.
//
// The reader's rules, shared by every record:
//   - syntax is strict JSON; nesting deeper than 127 levels (the outer value is
//     level 1) fails "recursion limit exceeded"; text after the value other
//     than blanks fails "trailing characters";
//   - a wrong JSON type fails "invalid type: {found}, expected {what}", where
//     {found} is "null", "boolean `true`", "integer `5`", "floating point
//     `1.5`", "string", "sequence" or "map": string contents never appear in
//     an error, since they may be secrets that end up in a log;
//   - integer members take whole numbers inside their type only ("invalid
//     value: integer `-1`, expected u64");
//   - record and enumeration rules are in record.hpp.
// Errors read from text end with " at line L column C": L counts from 1, C is
// the number of bytes of that line up to and including the offending one.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/json/error.hpp"
#include "zevrindb/core/json/value.hpp"

namespace zevrindb::core::json {

enum class ValueKind : std::uint8_t { Null, Bool, Number, String, Array, Object };

class Reader {
 public:
  virtual ~Reader() = default;

  // Steps. `peek` tells the kind of the next value without taking it; the
  // consume_* step must match it. Views stay valid until the next step.
  virtual ValueKind peek() = 0;
  virtual void consume_null() = 0;
  virtual bool consume_bool() = 0;
  virtual std::string_view consume_number() = 0;  // the exact text
  virtual std::string_view consume_string() = 0;
  virtual void begin_array() = 0;
  // True when another element follows (read it next); false once the array closed.
  virtual bool next_element() = 0;
  virtual void begin_object() = 0;
  // The next member's key (read its value next), or none once the object closed.
  virtual std::optional<std::string_view> next_key() = 0;
  // Overwrites the buffer that unescaped strings pass through (after a secret).
  virtual void wipe_scratch() noexcept = 0;

  void skip_value();

  // Typed reads; another JSON type fails with "invalid type".
  bool read_bool();
  std::string read_string();
  std::string_view read_string_view();
  double read_double();
  template <std::integral T>
  T read_integer();

  [[noreturn]] void fail(std::string_view text);
  // Takes the next value to describe it as {found}.
  [[noreturn]] void fail_invalid_type(std::string_view expected);

 protected:
  // Adds the position of the last byte taken to the message, when there is one.
  virtual void locate(JsonError& error) const = 0;

 private:
  std::int64_t read_signed(std::string_view expected, std::int64_t min, std::int64_t max);
  std::uint64_t read_unsigned(std::string_view expected, std::uint64_t max);
};

namespace detail {

// Unwinds from a failing read to the entry point, gathering the path on the way.
struct ReadFailure {
  JsonError error;
  void prepend_key(std::string_view key);
  void prepend_index(std::size_t index);
};

template <std::integral T>
constexpr std::string_view integer_type_name() {
  constexpr bool s = std::signed_integral<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

using ReadStep = void (*)(Reader&, void*);
std::expected<void, JsonError> run_on_text(std::string_view text, ReadStep step, void* target);
std::expected<void, JsonError> run_on_value(const JsonValue& value, ReadStep step, void* target);

}  // namespace detail

template <std::integral T>
T Reader::read_integer() {
  constexpr std::string_view name = detail::integer_type_name<T>();
  if constexpr (std::signed_integral<T>) {
    return static_cast<T>(read_signed(name, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  } else {
    return static_cast<T>(read_unsigned(name, std::numeric_limits<T>::max()));
  }
}

// Built-in value forms.
template <std::same_as<bool> B>
void read_json(Reader& r, B& out) {
  out = r.read_bool();
}
template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>)
void read_json(Reader& r, I& out) {
  out = r.read_integer<I>();
}
inline void read_json(Reader& r, double& out) { out = r.read_double(); }
inline void read_json(Reader& r, std::string& out) { out = r.read_string(); }
// Any JSON value; a repeated key keeps its first position and its last value.
void read_json(Reader& r, JsonValue& out);

// null reads as absent.
template <typename T>
void read_json(Reader& r, std::optional<T>& out) {
  if (r.peek() == ValueKind::Null) {
    r.consume_null();
    out.reset();
    return;
  }
  out.emplace();
  read_json(r, *out);
}

template <typename T>
void read_json(Reader& r, std::vector<T>& out) {
  if (r.peek() != ValueKind::Array) r.fail_invalid_type("a sequence");
  r.begin_array();
  out.clear();
  while (r.next_element()) {
    try {
      read_json(r, out.emplace_back());
    } catch (detail::ReadFailure& failure) {
      failure.prepend_index(out.size() - 1);
      throw;
    }
  }
}

template <typename T>
concept JsonReadable = std::default_initializable<T> && requires(Reader& r, T& value) { read_json(r, value); };

// Entry points. The text form reads the whole input and refuses trailing text.
template <JsonReadable T>
std::expected<T, JsonError> from_text(std::string_view text) {
  T value{};
  auto status = detail::run_on_text(text, [](Reader& r, void* p) { read_json(r, *static_cast<T*>(p)); }, &value);
  if (!status) return std::unexpected(std::move(status.error()));
  return value;
}

template <JsonReadable T>
std::expected<T, JsonError> from_value(const JsonValue& source) {
  T value{};
  auto status = detail::run_on_value(source, [](Reader& r, void* p) { read_json(r, *static_cast<T*>(p)); }, &value);
  if (!status) return std::unexpected(std::move(status.error()));
  return value;
}

inline std::expected<JsonValue, JsonError> parse(std::string_view text) { return from_text<JsonValue>(text); }

// Sets `out` to the compact text (writer.hpp) of the JSON text, the same as
// parse then to_compact would give; false when the text is not JSON by the
// rules above. A text whose strings already escape as the writer does and
// whose objects repeat no key (a database's JSON output) is read in one pass
// without building a value.
bool compact_text(std::string_view text, std::string& out);

}  // namespace zevrindb::core::json
