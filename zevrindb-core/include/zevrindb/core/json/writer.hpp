#pragma once

// Writing records as JSON.
//
// A record is written once, as a stream of events into a `Writer`; the three
// writers below turn the same events into compact text, pretty text or an
// in-memory `JsonValue`, and `json_len::Counter` (json_len.hpp) counts the
// bytes of the compact text. All of them therefore agree on keys, key order and
// omissions. The text writers share one escaping table and one number
// formatter with the counter:
//   - strings escape only `"`, `\` and bytes below 0x20: \b \f \n \r \t, the
//     others as \u00xx in lower case; every other byte is copied;
//   - floats are the shortest text that reads back to the same double, in
//     fixed notation when the decimal exponent lies in -5..16 (whole numbers
//     keep ".0": 100.0, 0.001, 12.5) and otherwise as 1e20, 1.5e-7;
//     NaN and the infinities are written as null;
//   - compact text has no white space; pretty text indents two blanks per
//     level, writes `"key": value`, keeps an empty [] or {} on one line and
//     ends without a line feed.
//
// A type takes part by an overload found by argument-dependent lookup:
//   void write_json(json::Writer&, const T&);
// This header provides it for bool, integers, floats, strings, JsonValue,
// std::optional (absent is null), std::vector and std::span (arrays).
// record.hpp builds the overload of a struct from its table of members.

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/json/value.hpp"

namespace zevrindb::core::json {

// Receives one JSON value as events. A member is `key` followed by exactly one
// value (a scalar, or a begin ... end pair).
class Writer {
 public:
  virtual ~Writer() = default;

  virtual void begin_object() = 0;
  virtual void key(std::string_view name) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;

  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void integer(std::int64_t value) = 0;
  virtual void unsigned_integer(std::uint64_t value) = 0;
  // NaN and the infinities are written as null.
  virtual void floating(double value) = 0;
  // The exact text of a valid JSON number, copied as it is.
  virtual void number_text(std::string_view text) = 0;
  virtual void string(std::string_view text) = 0;
  // One value given as its compact text (as TextWriter writes it, checked by
  // the caller). The text writer copies it; the others replay it as events.
  virtual void compact_json(std::string_view text);
};

// Appends JSON text to a string.
class TextWriter final : public Writer {
 public:
  enum class Style : std::uint8_t { Compact, Pretty };

  explicit TextWriter(std::string& out, Style style = Style::Compact) : out_(&out), style_(style) {}

  void begin_object() override;
  void key(std::string_view name) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void null() override;
  void boolean(bool value) override;
  void integer(std::int64_t value) override;
  void unsigned_integer(std::uint64_t value) override;
  void floating(double value) override;
  void number_text(std::string_view text) override;
  void string(std::string_view text) override;
  void compact_json(std::string_view text) override;

  // For writers of large values that write compact text themselves: puts
  // what goes before one value and hands out the text to append exactly one
  // value to; null in pretty style, where the events must be used.
  std::string* compact_value();

  // Where the next comma, line break and indentation go.
  struct Layout {
    std::uint32_t depth = 0;
    bool need_comma = false;  // a value has been written at this level
    bool after_key = false;   // the next value belongs to a key just written
    bool opened = false;      // a container was just opened and is still empty
  };

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);

  std::string* out_;
  Style style_;
  Layout layout_;
};

// Builds a `JsonValue`; object members keep the order they were written in.
class ValueBuilder final : public Writer {
 public:
  void begin_object() override;
  void key(std::string_view name) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void null() override;
  void boolean(bool value) override;
  void integer(std::int64_t value) override;
  void unsigned_integer(std::uint64_t value) override;
  void floating(double value) override;
  void number_text(std::string_view text) override;
  void string(std::string_view text) override;

  JsonValue take() { return std::move(root_); }

 private:
  JsonValue& place(JsonValue value);

  JsonValue root_;
  std::vector<JsonValue*> open_;  // innermost last
  std::string key_;
};

// Built-in value forms.
template <std::same_as<bool> B>
void write_json(Writer& w, B value) {
  w.boolean(value);
}
template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>)
void write_json(Writer& w, I value) {
  if constexpr (std::signed_integral<I>)
    w.integer(static_cast<std::int64_t>(value));
  else
    w.unsigned_integer(static_cast<std::uint64_t>(value));
}
template <std::floating_point F>
void write_json(Writer& w, F value) {
  w.floating(static_cast<double>(value));
}
inline void write_json(Writer& w, std::string_view text) { w.string(text); }
inline void write_json(Writer& w, const std::string& text) { w.string(text); }
inline void write_json(Writer& w, const char* text) { w.string(text); }
void write_json(Writer& w, const JsonValue& value);
void write_json(Writer& w, const JsonObject& value);

// Whether `write_json(Writer&, const T&)` exists: false for secrets, and for
// optionals and lists of them.
template <typename T>
concept JsonWritable = requires(Writer& w, const T& value) { write_json(w, value); };

template <typename T>
  requires JsonWritable<T>
void write_json(Writer& w, const std::optional<T>& value) {
  if (value)
    write_json(w, *value);
  else
    w.null();
}
template <typename T>
  requires JsonWritable<T>
void write_json(Writer& w, std::span<const T> items) {
  w.begin_array();
  for (const T& item : items) write_json(w, item);
  w.end_array();
}
template <typename T>
  requires JsonWritable<T>
void write_json(Writer& w, const std::vector<T>& items) {
  write_json(w, std::span<const T>(items));
}

// Entry points.
template <JsonWritable T>
void append_compact(std::string& out, const T& value) {
  TextWriter w(out);
  write_json(w, value);
}
template <JsonWritable T>
std::string to_compact(const T& value) {
  std::string out;
  append_compact(out, value);
  return out;
}
template <JsonWritable T>
std::string to_pretty(const T& value) {
  std::string out;
  TextWriter w(out, TextWriter::Style::Pretty);
  write_json(w, value);
  return out;
}
template <JsonWritable T>
JsonValue to_value(const T& value) {
  ValueBuilder b;
  write_json(b, value);
  return b.take();
}

}  // namespace zevrindb::core::json
