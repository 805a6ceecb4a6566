#include "zevrindb/storage/vault_storage/serializer.hpp"

#include <charconv>

#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::storage::vault_storage {

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool text_matches(const RecordData& object, const char* member, std::string_view name) {
  const auto found = object.find(member);
  if (found == object.end() || !found->is_string()) return false;
  const auto& text = found->get_ref<const RecordData::string_t&>();
  return ascii_iequal(std::string_view(text.data(), text.size()), name);
}

const RecordData* section(const RecordData& data, const char* name) {
  if (!data.is_object()) return nullptr;
  const auto found = data.find(name);
  if (found == data.end() || !found->is_array()) return nullptr;
  return &*found;
}

const RecordData* non_empty_value(const RecordData& field) {
  const auto value = field.find("value");
  if (value == field.end() || !value->is_array() || value->empty()) return nullptr;
  return &value->front();
}

}  // namespace

const RecordData* first_value(const RecordData& data, std::string_view name) {
  for (const char* name_of_section : {"fields", "custom"}) {
    const RecordData* fields = section(data, name_of_section);
    if (fields == nullptr) continue;
    for (const RecordData& field : *fields) {
      if (!field.is_object()) continue;
      if (!text_matches(field, "label", name) && !text_matches(field, "type", name)) continue;
      if (const RecordData* value = non_empty_value(field)) return value;
    }
  }
  return nullptr;
}

std::optional<std::string> custom_field_first_string(const RecordData& data, std::string_view label) {
  const RecordData* custom = section(data, "custom");
  if (custom == nullptr) return std::nullopt;
  for (const RecordData& field : *custom) {
    if (!field.is_object() || !text_matches(field, "label", label)) continue;
    const RecordData* value = non_empty_value(field);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const RecordData::string_t&>();
    return std::string(text.data(), text.size());
  }
  return std::nullopt;
}

std::optional<std::uint16_t> coerce_port(const RecordData& value) {
  if (value.is_string()) {
    const auto& stored = value.get_ref<const RecordData::string_t&>();
    std::string_view text = core::trim_white_space(std::string_view(stored.data(), stored.size()));
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return port;
  }
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number < 65536) return static_cast<std::uint16_t>(number);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number >= 0 && number < 65536) return static_cast<std::uint16_t>(number);
  }
  return std::nullopt;
}

}  // namespace zevrindb::storage::vault_storage
