#include "zevrindb/driver_mongodb/filters.hpp"

#include <string>

#include <fmt/format.h>

#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::driver_mongodb {

using core::FilterOperator;
using core::ZevrinDbError;

namespace {

const char* mongo_operator(FilterOperator op) {
  switch (op) {
    case FilterOperator::Eq:
      return "$eq";
    case FilterOperator::NotEq:
      return "$ne";
    case FilterOperator::Lt:
      return "$lt";
    case FilterOperator::Gt:
      return "$gt";
    case FilterOperator::LtEq:
      return "$lte";
    case FilterOperator::GtEq:
      return "$gte";
    default:
      return nullptr;
  }
}

std::expected<void, ZevrinDbError> check(const core::Filter& filter) {
  if (mongo_operator(filter.operator_) == nullptr) {
    return std::unexpected(
        ZevrinDbError::not_supported(fmt::format("filter operator {} on MongoDb", core::spelling(filter.operator_))));
  }
  if (filter.column.find('\0') != std::string::npos) {
    return std::unexpected(ZevrinDbError::not_supported("filter column holding a NUL character on MongoDb"));
  }
  if (filter.column.starts_with('$')) {
    return std::unexpected(ZevrinDbError::not_supported(fmt::format("filter column '{}' on MongoDb", filter.column)));
  }
  return {};
}

// {column: {$op: value}} appended to `out` under `key`.
std::expected<void, ZevrinDbError> append_condition(const core::Filter& filter, bson_t& out, const char* key) {
  const std::string text = "{\"v\":" + core::json::to_compact(filter.value) + "}";
  bson_error_t error;
  bson_t holder;
  if (!bson_init_from_json(&holder, text.c_str(), static_cast<ssize_t>(text.size()), &error)) {
    return std::unexpected(
        ZevrinDbError::query(fmt::format("Invalid filter value for '{}': {}", filter.column, error.message)));
  }
  bson_iter_t value;
  bson_iter_init_find(&value, &holder, "v");
  bson_t condition, comparison;
  bson_append_document_begin(&out, key, -1, &condition);
  bson_append_document_begin(&condition, filter.column.data(), static_cast<int>(filter.column.size()), &comparison);
  bson_append_value(&comparison, mongo_operator(filter.operator_), -1, bson_iter_value(&value));
  bson_append_document_end(&condition, &comparison);
  bson_append_document_end(&out, &condition);
  bson_destroy(&holder);
  return {};
}

}  // namespace

std::expected<void, ZevrinDbError> build_filter(std::span<const core::Filter> filters, bson_t& out) {
  for (const core::Filter& filter : filters) {
    if (auto ok = check(filter); !ok) return ok;
  }
  if (filters.empty()) return {};
  if (filters.size() == 1) {
    // The single condition's document is the filter itself.
    bson_t wrapper = BSON_INITIALIZER;
    auto made = append_condition(filters[0], wrapper, "f");
    if (made) {
      bson_iter_t iter, inner;
      bson_iter_init_find(&iter, &wrapper, "f");
      bson_iter_recurse(&iter, &inner);
      while (bson_iter_next(&inner)) bson_append_iter(&out, nullptr, 0, &inner);
    }
    bson_destroy(&wrapper);
    return made;
  }
  bson_t all;
  bson_append_array_begin(&out, "$and", -1, &all);
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const std::string index = std::to_string(i);
    if (auto made = append_condition(filters[i], all, index.c_str()); !made) {
      bson_append_array_end(&out, &all);
      return made;
    }
  }
  bson_append_array_end(&out, &all);
  return {};
}

}  // namespace zevrindb::driver_mongodb
