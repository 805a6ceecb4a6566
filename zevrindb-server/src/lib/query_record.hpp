#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "query_string.hpp"

namespace zevrindb::server {

// One key of a record read from a query string.
template <typename T>
struct QueryField {
  std::string_view key;
  bool required;
  std::function<std::optional<std::string>(T&, std::string_view)> assign;
};

template <typename T, typename M>
QueryField<T> query_required(std::string_view key, M T::* member) {
  return {key, true, [member](T& out, std::string_view text) { return parse_query_value(text, out.*member); }};
}

// A missing key keeps the member's default.
template <typename T, typename M>
QueryField<T> query_optional(std::string_view key, M T::* member) {
  return {key, false, [member](T& out, std::string_view text) { return parse_query_value(text, out.*member); }};
}

// Reads the record: unknown keys are ignored, a key given twice fails
// "duplicate field `x`", a missing required one "missing field `x`", a value
// that does not fit "x: <why>".
template <typename T>
std::expected<T, std::string> read_query_record(std::optional<std::string_view> query,
                                                std::span<const QueryField<T>> fields) {
  std::vector<QueryPair> pairs;
  if (query) {
    auto decoded = decode_query_pairs(*query);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    pairs = std::move(*decoded);
  }
  T record{};
  std::vector<bool> seen(fields.size(), false);
  for (const auto& pair : pairs) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != pair.key) continue;
      if (seen[i]) return std::unexpected("duplicate field `" + std::string(fields[i].key) + "`");
      seen[i] = true;
      if (auto why = fields[i].assign(record, pair.value)) {
        return std::unexpected(std::string(fields[i].key) + ": " + *why);
      }
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) return std::unexpected("missing field `" + std::string(fields[i].key) + "`");
  }
  return record;
}

}  // namespace zevrindb::server
