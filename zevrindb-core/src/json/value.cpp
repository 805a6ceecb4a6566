#include "zevrindb/core/json/value.hpp"

#include <charconv>
#include <cmath>

#include "json/text_format.hpp"

namespace zevrindb::core::json {

JsonObject::JsonObject(std::initializer_list<Member> members) {
  members_.reserve(members.size());
  for (const auto& [key, value] : members) set(key, value);
}

JsonObject JsonObject::from_distinct_members(std::vector<Member> members) {
  JsonObject object;
  object.members_ = std::move(members);
  return object;
}

void JsonObject::set(std::string key, JsonValue value) {
  if (JsonValue* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  members_.emplace_back(std::move(key), std::move(value));
}

JsonValue& JsonObject::append_new(std::string key, JsonValue value) {
  return members_.emplace_back(std::move(key), std::move(value)).second;
}

const JsonValue* JsonObject::find(std::string_view key) const {
  for (const auto& member : members_) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

JsonValue* JsonObject::find(std::string_view key) {
  return const_cast<JsonValue*>(static_cast<const JsonObject&>(*this).find(key));
}

bool operator==(const JsonObject& a, const JsonObject& b) { return a.members_ == b.members_; }

JsonValue::Number JsonValue::signed_text(std::int64_t value) {
  char buf[detail::kMaxIntegerLength];
  return Number{std::string(buf, std::to_chars(buf, buf + sizeof buf, value).ptr)};
}

JsonValue::Number JsonValue::unsigned_text(std::uint64_t value) {
  char buf[detail::kMaxIntegerLength];
  return Number{std::string(buf, std::to_chars(buf, buf + sizeof buf, value).ptr)};
}

JsonValue JsonValue::floating(double value) {
  if (!std::isfinite(value)) return JsonValue();
  char buf[detail::kMaxDoubleLength];
  JsonValue out;
  out.value_ = Number{std::string(buf, detail::format_finite_double(value, buf))};
  return out;
}

std::optional<JsonValue> JsonValue::number_from_text(std::string_view text) {
  if (text.empty() || detail::number_length(text) != text.size()) return std::nullopt;
  JsonValue out;
  out.value_ = Number{std::string(text)};
  return out;
}

namespace {

template <typename T>
std::optional<T> whole_number(std::string_view text) {
  T value{};
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> JsonValue::to_int64() const {
  if (!is_number()) return std::nullopt;
  return whole_number<std::int64_t>(number_text());
}

std::optional<std::uint64_t> JsonValue::to_uint64() const {
  if (!is_number()) return std::nullopt;
  return whole_number<std::uint64_t>(number_text());
}

std::optional<double> JsonValue::to_double() const {
  if (!is_number()) return std::nullopt;
  const std::string_view text = number_text();
  double value = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace zevrindb::core::json
