/*
 * Builds the WHERE and ORDER BY text for SQLite and sorts declared column types into names and
 * classes. where_clause quotes each column, looks up its class and passes the filter to
 * condition_value, which shapes lists and ranges and formats each scalar through
 * format_filter_value. Strings go on to format_string, which writes them bare only when they fully
 * match a form that suits the class. Values become part of the SQL text instead of being bound, so
 * the matching in the is_..._text helpers decides what may stand unquoted.
 */
#include "zevrindb/driver_sqlite/types.hpp"

#include <fmt/format.h>

#include "text.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::driver_sqlite {

namespace {

using core::json::JsonValue;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An optional sign, then ASCII digits only.
bool is_integer_text(std::string_view text) {
  // The sign is dropped before the empty check, so a lone "+" or "-" is refused as well as the
  // empty text.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (const char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// A decimal floating-point number with at least one digit: [sign] (digits
// [. digits] | . digits) [e [sign] digits]. Infinity and NaN are refused.
bool is_real_text(std::string_view text) {
  std::size_t i = 0;
  // Moves the shared index past a run of digits and returns its length, so a caller can tell that
  // no digit was there.
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    return i - start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // Digits on both sides of the point are added up: "5." and ".5" pass with one digit, while "."
  // has none and fails.
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
    if (digits() == 0) return false;
  }
  // Leftover characters mean no match: "1.5x" stops at index 3 of 4.
  return i == text.size();
}

// "0x" or "0X" and an even number (at least two) of hexadecimal digits.
bool is_hex_blob_text(std::string_view text) {
  // The size test comes first so that indexes 0 and 1 exist below. The prefix is two characters
  // long, so an even total means an even number of digits.
  if (text.size() < 4 || text.size() % 2 != 0) return false;
  if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  for (const char c : text.substr(2)) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

// Text that fits its class is written bare and trimmed; the rest falls through to a quoted literal
// of the original, untrimmed text. For an Integer column " 42 " gives 42, but "42a" gives '42a'.
std::string format_string(ColumnClass column_class, const std::string& text) {
  const std::string_view trimmed = core::trim_white_space(text);
  switch (column_class) {
    case ColumnClass::Integer:
      if (is_integer_text(trimmed)) return std::string(trimmed);
      break;
    case ColumnClass::Real:
      if (is_real_text(trimmed)) return std::string(trimmed);
      break;
    case ColumnClass::Boolean: {
      const std::string lower = ascii_lower(trimmed);
      if (lower == "1" || lower == "t" || lower == "y" || lower == "true" || lower == "yes") return "1";
      if (lower == "0" || lower == "f" || lower == "n" || lower == "false" || lower == "no") return "0";
      break;
    }
    case ColumnClass::Blob:
      // Matched against the untrimmed text, so a leading blank makes it an ordinary string.
      // "0x00ff" becomes X'00ff'.
      if (is_hex_blob_text(text)) return fmt::format("X'{}'", std::string_view(text).substr(2));
      break;
    case ColumnClass::Text:
    case ColumnClass::Numeric:
      break;
  }
  return quoted_literal(text);
}

std::string join(std::span<const std::string> parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

core::ZevrinDbError shape_error(const core::Filter& filter, std::string_view needs) {
  return core::ZevrinDbError::query(
      fmt::format("{} filter on column {} needs {}", core::spelling(filter.operator_), filter.column, needs));
}

// The value part of one condition, after the operator.
std::expected<std::string, core::ZevrinDbError> condition_value(const core::Filter& filter, ColumnClass column_class) {
  using Op = core::FilterOperator;
  const JsonValue& value = filter.value;
  switch (filter.operator_) {
    case Op::In:
    case Op::NotIn: {
      // The array test must precede as_array. An empty list is reported to the caller instead of
      // being written as "()".
      if (!value.is_array() || value.as_array().empty()) {
        return std::unexpected(shape_error(filter, "a non-empty JSON array of values"));
      }
      std::vector<std::string> items;
      for (const JsonValue& item : value.as_array()) items.push_back(format_filter_value(column_class, item));
      return fmt::format("({})", join(items, ", "));
    }
    case Op::Between:
      // Exactly two elements are required because both are read by index below.
      if (!value.is_array() || value.as_array().size() != 2) {
        return std::unexpected(shape_error(filter, "a JSON array of two values"));
      }
      return fmt::format("{} AND {}", format_filter_value(column_class, value.as_array()[0]),
                         format_filter_value(column_class, value.as_array()[1]));
    default:
      return format_filter_value(column_class, value);
  }
}

}  // namespace

std::string quote_identifier(std::string_view name) { return enclose(name, '"'); }

// Whole names are tried before parts of names, and a null pointer or a name that matches nothing
// gives "NULL". For example, "VARCHAR(20)" gives "TEXT" and "DECIMAL" gives "NULL".
std::string_view column_type_name(const char* declared_type) {
  if (declared_type == nullptr) return "NULL";
  const std::string type = ascii_lower(declared_type);
  if (type == "int4" || type == "int8") return "INTEGER";
  if (type == "bool" || type == "boolean") return "BOOLEAN";
  if (type == "date") return "DATE";
  if (type == "time") return "TIME";
  if (type == "datetime" || type == "timestamp") return "DATETIME";
  const auto has = [&](std::string_view part) { return type.find(part) != std::string::npos; };
  // The first matching part wins, so the order matters: "CHARINT" gives INTEGER, not TEXT.
  if (has("int")) return "INTEGER";
  if (has("char") || has("clob") || has("text")) return "TEXT";
  if (has("blob")) return "BLOB";
  if (has("real") || has("floa") || has("doub")) return "REAL";
  return "NULL";
}

// Picks the class that decides how filter strings are written. A blank type counts as Blob, in
// line with SQLite's affinity for untyped columns, and a type with no known part, such as
// "DECIMAL(10,2)", ends as Numeric. BLOB is tested before INT, so a name holding both is Blob.
ColumnClass classify_sqlite_type(std::string_view declared_type) {
  const std::string type = ascii_upper(core::trim_white_space(declared_type));
  const auto has = [&](std::string_view part) { return type.find(part) != std::string::npos; };
  if (type.empty()) return ColumnClass::Blob;
  if (type == "BOOL" || type == "BOOLEAN") return ColumnClass::Boolean;
  if (has("BLOB")) return ColumnClass::Blob;
  if (has("INT")) return ColumnClass::Integer;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return ColumnClass::Text;
  if (has("REAL") || has("FLOA") || has("DOUB")) return ColumnClass::Real;
  return ColumnClass::Numeric;
}

// Only strings depend on the column class. A number keeps its own text, with no conversion here
// that could round it, and null, arrays and objects all give NULL.
std::string format_filter_value(ColumnClass column_class, const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Bool:
      return value.as_bool() ? "1" : "0";
    case JsonValue::Kind::Number:
      return std::string(value.number_text());
    case JsonValue::Kind::String:
      return format_string(column_class, value.as_string());
    case JsonValue::Kind::Null:
    case JsonValue::Kind::Array:
    case JsonValue::Kind::Object:
      break;
  }
  return "NULL";
}

std::expected<std::string, core::ZevrinDbError> where_clause(std::span<const core::Filter> filters,
                                                             const ColumnClassMap& classes) {
  if (filters.empty()) return std::string();
  std::vector<std::string> conditions;
  conditions.reserve(filters.size());
  for (const core::Filter& filter : filters) {
    std::string condition = fmt::format("{} {}", quote_identifier(filter.column), core::spelling(filter.operator_));
    // These two operators are complete without a value, so whatever the filter carries as one is
    // ignored.
    if (filter.operator_ != core::FilterOperator::IsNull && filter.operator_ != core::FilterOperator::IsNotNull) {
      const auto found = classes.find(filter.column);
      // A column missing from the map is treated as Numeric, which leaves its strings quoted.
      auto value = condition_value(filter, found == classes.end() ? ColumnClass::Numeric : found->second);
      // The first filter with a badly shaped value ends the whole clause; no partial WHERE is
      // returned.
      if (!value) return std::unexpected(std::move(value.error()));
      condition += ' ';
      condition += *value;
    }
    conditions.push_back(std::move(condition));
  }
  return "WHERE " + join(conditions, " AND ");
}

// The order of the items is kept, since SQL sorts by the first one and uses later ones to break
// ties. An empty sort gives an empty text, without the keyword.
std::string order_by_clause(std::span<const core::SortColumn> sort) {
  if (sort.empty()) return {};
  std::vector<std::string> items;
  items.reserve(sort.size());
  for (const core::SortColumn& column : sort) {
    items.push_back(fmt::format("{} {}", quote_identifier(column.column), core::sql_keyword(column.direction)));
  }
  return "ORDER BY " + join(items, ", ");
}

}  // namespace zevrindb::driver_sqlite
