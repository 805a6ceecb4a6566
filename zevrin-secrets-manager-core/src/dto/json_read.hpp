#pragma once

// Small readers shared by the record, file and folder values.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zevrin_secrets_manager_core/dto/secret_json.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"

namespace zevrin_secrets_manager_core::dto::detail {

inline constexpr std::string_view kDtoTarget = "zevrin_secrets_manager_core::dto::dtos";

// The member's text, or null when it is missing or not a text.
template <typename Map>
const auto* text_member(const Map& map, std::string_view name) {
  using Json = typename Map::mapped_type;
  const auto found = map.find(name);
  return found != map.end() && found->second.is_string()
             ? &found->second.template get_ref<const typename Json::string_t&>()
             : nullptr;
}

template <typename Json>
const typename Json::string_t* text_of(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? &found->template get_ref<const typename Json::string_t&>()
                                                     : nullptr;
}

// A JSON number read as a float and truncated toward zero; out-of-range values
// saturate.
template <typename Json>
std::int64_t saturating_int(const Json& value) {
  const double d = value.template get<double>();
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

struct FileRefMerge {
  std::size_t fields = 0;  // "fileRef" fields found
  std::size_t values = 0;  // values collected from them
  bool changed = false;
  bool inserted = false;  // one merged field took the first one's place
};

// Replaces the "fileRef" fields of the array `fields` by one field {"type",
// "value"} holding all their values, at the place of the first (no field when
// they hold no values). Leaves the array alone with fewer than `min_count`.
FileRefMerge merge_file_refs(SecretJson& fields, std::size_t min_count);

}  // namespace zevrin_secrets_manager_core::dto::detail
