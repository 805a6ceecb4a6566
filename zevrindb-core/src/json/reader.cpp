/*
 * Reads typed values on top of the reader's peek and consume calls, and builds JSON trees whose
 * shape is not known beforehand. The typed reads check the kind first and then the range, and
 * leave through fail, which throws. As the exception passes outward, enclosing levels put their
 * key or index in front of its path, so the final error names the place where reading stopped.
 */
#include "zevrindb/core/json/reader.hpp"

#include <charconv>
#include <unordered_map>

#include <fmt/format.h>

#include "json/text_format.hpp"

namespace zevrindb::core::json {

std::string JsonError::with_path() const { return path.empty() ? message : path + ": " + message; }

namespace detail {

// Called from the innermost level outward, so each step goes in front. A failure at id in the
// third cell grows from "id" to "[2].id" and then to "cells[2].id"; no dot is put before a
// bracket.
void ReadFailure::prepend_key(std::string_view key) {
  if (error.path.empty() || error.path.front() == '[') {
    error.path.insert(0, key);
  } else {
    error.path.insert(0, 1, '.');
    error.path.insert(0, key);
  }
}

void ReadFailure::prepend_index(std::size_t index) {
  // The dot is needed only where a key follows; nested indexes join directly, as in [1][2].
  if (!error.path.empty() && error.path.front() != '[') error.path.insert(0, 1, '.');
  error.path.insert(0, fmt::format("[{}]", index));
}

}  // namespace detail

namespace {

bool is_whole_number_text(std::string_view text) { return text.find_first_of(".eE") == std::string_view::npos; }

}  // namespace

void Reader::fail(std::string_view text) {
  detail::ReadFailure failure;
  failure.error.message.assign(text);
  locate(failure.error);
  throw failure;
}

// Describes the value that was found and throws. Scalars are consumed on the way, but of an array
// or object only the opening is, since the kind alone is reported.
void Reader::fail_invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case ValueKind::Null:
      consume_null();
      found = "null";
      break;
    case ValueKind::Bool:
      found = consume_bool() ? "boolean `true`" : "boolean `false`";
      break;
    case ValueKind::Number: {
      const std::string_view text = consume_number();
      // Decided by spelling and not by value: 1.0 and 1e3 count as floating point, 1 as an
      // integer.
      found = fmt::format("{} `{}`", is_whole_number_text(text) ? "integer" : "floating point", text);
      break;
    }
    case ValueKind::String:
      // The content may be a secret: it is never shown.
      consume_string();
      wipe_scratch();
      found = "string";
      break;
    case ValueKind::Array:
      begin_array();
      found = "sequence";
      break;
    case ValueKind::Object:
      begin_object();
      found = "map";
      break;
  }
  fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

// Moves past a value of any kind. Containers are walked to their end by recursion, so the reader
// stands after the whole value and the next key or element can be read.
void Reader::skip_value() {
  switch (peek()) {
    case ValueKind::Null:
      return consume_null();
    case ValueKind::Bool:
      consume_bool();
      return;
    case ValueKind::Number:
      consume_number();
      return;
    case ValueKind::String:
      consume_string();
      return;
    case ValueKind::Array:
      begin_array();
      while (next_element()) skip_value();
      return;
    case ValueKind::Object:
      begin_object();
      while (next_key()) skip_value();
      return;
  }
}

bool Reader::read_bool() {
  if (peek() != ValueKind::Bool) fail_invalid_type("a boolean");
  return consume_bool();
}

std::string_view Reader::read_string_view() {
  if (peek() != ValueKind::String) fail_invalid_type("a string");
  return consume_string();
}

double Reader::read_double() {
  if (peek() != ValueKind::Number) fail_invalid_type("f64");
  const std::string_view text = consume_number();
  double value = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  // Reached by text such as 1e999, which is well-formed JSON but too large for a double.
  if (res.ec != std::errc()) fail("number out of range");
  return value;
}

std::int64_t Reader::read_signed(std::string_view expected, std::int64_t min, std::int64_t max) {
  if (peek() != ValueKind::Number) fail_invalid_type(expected);
  const std::string_view text = consume_number();
  // from_chars would stop at the dot and take 1.5 as 1, so such text is refused beforehand.
  if (!is_whole_number_text(text)) fail(fmt::format("invalid type: floating point `{}`, expected {}", text, expected));
  std::int64_t value = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  // Covers both overflow of 64 bits and the caller's narrower range: 300 with a max of 127 fails
  // here.
  if (res.ec != std::errc() || value < min || value > max) {
    fail(fmt::format("invalid value: integer `{}`, expected {}", text, expected));
  }
  return value;
}

std::uint64_t Reader::read_unsigned(std::string_view expected, std::uint64_t max) {
  if (peek() != ValueKind::Number) fail_invalid_type(expected);
  const std::string_view text = consume_number();
  if (!is_whole_number_text(text)) fail(fmt::format("invalid type: floating point `{}`, expected {}", text, expected));
  std::uint64_t value = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars refuses the minus sign of a negative number.
  if (res.ec != std::errc() || value > max) {
    fail(fmt::format("invalid value: integer `{}`, expected {}", text, expected));
  }
  return value;
}

namespace {

// Objects beyond this size look keys up in a hash index instead of scanning,
// so that a document with many keys reads in linear time.
constexpr std::size_t kLinearLookupLimit = 16;

// Collects the members in document order. Reading {"a":1,"b":2,"a":3} gives a with 3, then b with
// 2.
JsonObject read_object(Reader& r) {
  std::vector<JsonObject::Member> members;
  std::unordered_map<std::string, std::size_t> index;
  r.begin_object();
  while (auto key_view = r.next_key()) {
    std::string key(*key_view);
    // members.size() stands for "not found", and it is also the position a new member will take.
    std::size_t existing = members.size();
    if (members.size() <= kLinearLookupLimit) {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == key) existing = i;
      }
    } else {
      // Built once, when a key arrives while 17 members are already held; later insertions keep it
      // up to date.
      if (index.empty()) {
        for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
      }
      if (auto it = index.find(key); it != index.end()) existing = it->second;
    }
    try {
      if (existing < members.size()) {
        // A repeated key keeps its first position and takes the last value.
        JsonValue value;
        read_json(r, value);
        members[existing].second = std::move(value);
      } else {
        // This has to run before the next line moves key away. An empty index means the linear
        // scan is still in use, so there is nothing to update.
        if (!index.empty()) index.emplace(key, members.size());
        members.emplace_back(std::move(key), JsonValue());
        read_json(r, members.back().second);
      }
    } catch (detail::ReadFailure& failure) {
      failure.prepend_key(members[existing].first);  // a new member sits at `existing` too
      throw;
    }
  }
  // Repeated keys were merged in the loop, so the members are distinct, as this call expects.
  return JsonObject::from_distinct_members(std::move(members));
}

}  // namespace

// Object members come back to this function through read_object. out is assigned only after the
// value has been read in full, so a failure leaves it as it was.
void read_json(Reader& r, JsonValue& out) {
  switch (r.peek()) {
    case ValueKind::Null:
      r.consume_null();
      out = JsonValue();
      return;
    case ValueKind::Bool:
      out = JsonValue(r.consume_bool());
      return;
    case ValueKind::Number:
      out = *JsonValue::number_from_text(r.consume_number());
      return;
    case ValueKind::String:
      out = JsonValue(r.consume_string());
      return;
    case ValueKind::Array: {
      JsonArray items;
      read_json(r, items);
      out = JsonValue(std::move(items));
      return;
    }
    case ValueKind::Object:
      out = JsonValue(read_object(r));
      return;
  }
}

}  // namespace zevrindb::core::json
