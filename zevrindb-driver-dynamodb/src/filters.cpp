/*
 * Builds a PartiQL WHERE clause from filters and supplies the name quoting it needs. Each filter
 * passes through an operator lookup and a value conversion; if both succeed, it adds one condition
 * to the text and one entry to the parameter list, so the two grow in step.
 */
#include "filters.hpp"

#include <fmt/format.h>

namespace zevrindb::driver_dynamodb {

namespace json = core::json;

// The name a"b comes out as "a""b", so a quote inside it does not end the identifier early.
std::string quote_name(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

namespace {

std::optional<std::string_view> partiql_operator(core::FilterOperator op) {
  switch (op) {
    case core::FilterOperator::Eq:
      return "=";
    case core::FilterOperator::NotEq:
      return "<>";
    case core::FilterOperator::Lt:
      return "<";
    case core::FilterOperator::Gt:
      return ">";
    case core::FilterOperator::LtEq:
      return "<=";
    case core::FilterOperator::GtEq:
      return ">=";
    default:
      return std::nullopt;
  }
}

// Wraps the value under its DynamoDB type tag: the number 1.50 becomes {"N":"1.50"}. Numbers go by
// their text, so trailing zeros and long digit strings survive. Null, arrays and objects give
// none.
std::optional<json::JsonValue> parameter(const json::JsonValue& value) {
  switch (value.kind()) {
    case json::JsonValue::Kind::String:
      return json::JsonValue(json::JsonObject{{"S", value}});
    case json::JsonValue::Kind::Number:
      return json::JsonValue(json::JsonObject{{"N", std::string(value.number_text())}});
    case json::JsonValue::Kind::Bool:
      return json::JsonValue(json::JsonObject{{"BOOL", value}});
    default:
      return std::nullopt;
  }
}

}  // namespace

// The first refused filter ends the build, and the conditions gathered so far are dropped. No
// filters give an empty text. Parameters must stay in filter order, as the n-th "?" takes the n-th
// entry.
std::expected<WhereClause, core::ZevrinDbError> build_where(std::span<const core::Filter> filters) {
  WhereClause where;
  for (const core::Filter& filter : filters) {
    const auto op = partiql_operator(filter.operator_);
    if (!op) {
      return std::unexpected(core::ZevrinDbError::not_supported(
          fmt::format("DynamoDB filter operator {} \u2014 use =, !=, <, >, <= or >=, or a PartiQL SELECT",
                      core::spelling(filter.operator_))));
    }
    auto value = parameter(filter.value);
    if (!value) {
      return std::unexpected(core::ZevrinDbError::not_supported(fmt::format(
          "DynamoDB filter on '{}' \u2014 only a string, number or boolean value can be compared", filter.column)));
    }
    where.text += where.text.empty() ? " WHERE " : " AND ";
    where.text += fmt::format("{} {} ?", quote_name(filter.column), *op);
    where.parameters.push_back(std::move(*value));
  }
  return where;
}

}  // namespace zevrindb::driver_dynamodb
