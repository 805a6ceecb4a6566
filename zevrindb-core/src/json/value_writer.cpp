#include "zevrindb/core/json/writer.hpp"

#include "zevrindb/core/json/reader.hpp"

namespace zevrindb::core::json {

void Writer::compact_json(std::string_view text) {
  auto value = parse(text);
  if (value) {
    write_json(*this, *value);
  } else {
    null();
  }
}

void write_json(Writer& w, const JsonObject& object) {
  w.begin_object();
  for (const auto& [key, value] : object) {
    w.key(key);
    write_json(w, value);
  }
  w.end_object();
}

void write_json(Writer& w, const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null:
      return w.null();
    case JsonValue::Kind::Bool:
      return w.boolean(value.as_bool());
    case JsonValue::Kind::Number:
      return w.number_text(value.number_text());
    case JsonValue::Kind::String:
      return w.string(value.as_string());
    case JsonValue::Kind::Array:
      w.begin_array();
      for (const JsonValue& item : value.as_array()) write_json(w, item);
      return w.end_array();
    case JsonValue::Kind::Object:
      return write_json(w, value.as_object());
  }
}

JsonValue& ValueBuilder::place(JsonValue value) {
  if (open_.empty()) {
    root_ = std::move(value);
    return root_;
  }
  JsonValue& parent = *open_.back();
  if (parent.is_array()) return parent.as_array().emplace_back(std::move(value));
  // Writers never repeat a key within one object.
  return parent.as_object().append_new(std::move(key_), std::move(value));
}

void ValueBuilder::begin_object() { open_.push_back(&place(JsonObject())); }
void ValueBuilder::begin_array() { open_.push_back(&place(JsonArray())); }
void ValueBuilder::end_object() { open_.pop_back(); }
void ValueBuilder::end_array() { open_.pop_back(); }
void ValueBuilder::key(std::string_view name) { key_.assign(name); }
void ValueBuilder::null() { place(JsonValue()); }
void ValueBuilder::boolean(bool value) { place(JsonValue(value)); }
void ValueBuilder::integer(std::int64_t value) { place(JsonValue(value)); }
void ValueBuilder::unsigned_integer(std::uint64_t value) { place(JsonValue(value)); }
void ValueBuilder::floating(double value) { place(JsonValue::floating(value)); }
void ValueBuilder::number_text(std::string_view text) {
  place(JsonValue::number_from_text(text).value_or(JsonValue()));
}
void ValueBuilder::string(std::string_view text) { place(JsonValue(text)); }

}  // namespace zevrindb::core::json
