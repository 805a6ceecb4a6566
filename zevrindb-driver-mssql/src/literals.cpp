#include "zevrindb/driver_mssql/literals.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "zevrindb/core/entities/filter_shapes.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/number_text.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::driver_mssql {

using core::ZevrinDbError;
using core::json::JsonValue;
using Literal = std::expected<std::string, ZevrinDbError>;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_hex_literal(std::string_view s) {
  if (s.size() < 4 || s.size() % 2 != 0 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
  for (std::size_t i = 2; i < s.size(); ++i) {
    if (!is_hex(s[i])) return false;
  }
  return true;
}

std::optional<std::string_view> boolean_text(std::string_view s) {
  const std::string lower = ascii_lower(core::trim_white_space(s));
  for (std::string_view t : {"1", "t", "y", "yes", "true"}) {
    if (lower == t) return "1";
  }
  for (std::string_view f : {"0", "f", "n", "no", "false"}) {
    if (lower == f) return "0";
  }
  return std::nullopt;
}

std::string hex_literal(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "0x";
  out.reserve(2 + 2 * bytes.size());
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// Shortest round-trip digits without an exponent (1e21 in full).
std::string float_text(double value) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : fmt::format("{}", value);
}

}  // namespace

ColumnClass classify_mssql_type(std::string_view type_name) {
  static const std::unordered_map<std::string_view, ColumnClass> kClasses = {
      {"char", ColumnClass::Text},
      {"varchar", ColumnClass::Text},
      {"nchar", ColumnClass::Text},
      {"nvarchar", ColumnClass::Text},
      {"text", ColumnClass::Text},
      {"ntext", ColumnClass::Text},
      {"date", ColumnClass::Text},
      {"time", ColumnClass::Text},
      {"datetime", ColumnClass::Text},
      {"datetime2", ColumnClass::Text},
      {"smalldatetime", ColumnClass::Text},
      {"datetimeoffset", ColumnClass::Text},
      {"uniqueidentifier", ColumnClass::Text},
      {"xml", ColumnClass::Text},
      {"json", ColumnClass::Text},
      {"int", ColumnClass::Integer},
      {"tinyint", ColumnClass::Integer},
      {"smallint", ColumnClass::Integer},
      {"bigint", ColumnClass::Integer},
      {"decimal", ColumnClass::Numeric},
      {"numeric", ColumnClass::Numeric},
      {"money", ColumnClass::Numeric},
      {"smallmoney", ColumnClass::Numeric},
      {"float", ColumnClass::Numeric},
      {"real", ColumnClass::Numeric},
      {"bit", ColumnClass::Boolean},
      {"binary", ColumnClass::Binary},
      {"varbinary", ColumnClass::Binary},
      {"image", ColumnClass::Binary},
      {"timestamp", ColumnClass::Binary},
      {"rowversion", ColumnClass::Binary},
  };
  const auto it = kClasses.find(ascii_lower(core::trim_white_space(type_name)));
  return it == kClasses.end() ? ColumnClass::Other : it->second;
}

std::string bracket_quote(std::string_view name) {
  std::string out = "[";
  out.reserve(name.size() + 2);
  for (const char c : name) {
    out += c;
    if (c == ']') out += ']';
  }
  return out + "]";
}

Literal text_literal(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::unexpected(ZevrinDbError::query(std::string(kNulRefusal)));
  std::string out = "N'";
  out.reserve(text.size() + 3);
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

Literal sql_value_literal(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null:
      return std::string("NULL");
    case JsonValue::Kind::Bool:
      return std::string(value.as_bool() ? "1" : "0");
    case JsonValue::Kind::Number:
      return std::string(value.number_text());
    case JsonValue::Kind::String:
      return text_literal(value.as_string());
    case JsonValue::Kind::Array:
    case JsonValue::Kind::Object:
      return text_literal(core::json::to_compact(value));
  }
  return std::string("NULL");
}

Literal cell_value_to_sql(const core::CellValue& value) {
  using Kind = core::CellValue::Kind;
  switch (value.kind()) {
    case Kind::Null:
      return std::string("NULL");
    case Kind::Bool:
      return std::string(value.as_bool() ? "1" : "0");
    case Kind::Int:
      return fmt::format("{}", value.as_int());
    case Kind::Float: {
      const double d = value.as_float();
      // SQL Server stores no NaN or infinity; their words would read as names.
      if (!std::isfinite(d)) return std::string("NULL");
      return float_text(d);
    }
    case Kind::Text:
      return text_literal(value.text());
    case Kind::Json:
      return text_literal(value.json_text());
    case Kind::Bytes:
      return hex_literal(value.bytes());
  }
  return std::string("NULL");
}

Literal format_filter_value(ColumnClass column_class, const JsonValue& value) {
  if (!value.is_string()) return sql_value_literal(value);
  const std::string& s = value.as_string();
  const std::string_view trimmed = core::trim_white_space(s);
  switch (column_class) {
    case ColumnClass::Integer:
      if (core::is_integer_text(trimmed)) return std::string(trimmed);
      break;
    case ColumnClass::Numeric:
      if (core::is_decimal_text(trimmed)) return std::string(trimmed);
      break;
    case ColumnClass::Boolean:
      if (auto b = boolean_text(s)) return std::string(*b);
      break;
    case ColumnClass::Binary:
      if (is_hex_literal(s)) return s;
      break;
    case ColumnClass::Text:
    case ColumnClass::Other:
      break;
  }
  return sql_value_literal(value);
}

std::expected<std::vector<std::string>, ZevrinDbError> build_where_clause(std::span<const core::Filter> filters,
                                                                          const ColumnClassMap& classes) {
  if (auto shapes = core::check_filter_shapes(filters); !shapes) return std::unexpected(std::move(shapes.error()));
  std::vector<std::string> conditions;
  for (const core::Filter& filter : filters) {
    using Op = core::FilterOperator;
    if (filter.operator_ == Op::ILike) {
      return std::unexpected(ZevrinDbError::query(
          fmt::format("ILIKE filter on column {} is not available on SQL Server; use LIKE", filter.column)));
    }
    std::string condition = fmt::format("{} {}", bracket_quote(filter.column), spelling(filter.operator_));
    if (filter.operator_ == Op::IsNull || filter.operator_ == Op::IsNotNull) {
      conditions.push_back(std::move(condition));
      continue;
    }
    const auto found = classes.find(filter.column);
    const ColumnClass column_class = found == classes.end() ? ColumnClass::Other : found->second;
    std::vector<std::string> values;
    const bool listed = filter.operator_ == Op::In || filter.operator_ == Op::NotIn || filter.operator_ == Op::Between;
    for (const JsonValue& item : listed ? filter.value.as_array() : std::span<const JsonValue>(&filter.value, 1)) {
      auto literal = format_filter_value(column_class, item);
      if (!literal) return std::unexpected(std::move(literal.error()));
      values.push_back(std::move(*literal));
    }
    if (filter.operator_ == Op::Between) {
      condition += fmt::format(" {} AND {}", values[0], values[1]);
    } else if (listed) {
      condition += fmt::format(" ({})", fmt::join(values, ", "));
    } else {
      condition += " " + values[0];
    }
    conditions.push_back(std::move(condition));
  }
  return conditions;
}

}  // namespace zevrindb::driver_mssql
