/*
 * Turns structured table requests (filters, sort orders, row values, keys, column definitions)
 * into SQL text plus the parameters that go with it. A statement function creates one BoundSql and
 * passes it by reference to the clause helpers, which bind values into it and splice the returned
 * text into their clause; the finished text is stored in its sql member last. Clause text is
 * therefore only usable with the BoundSql it was built against. Identifiers go through
 * quote_pg_ident, while column types are spliced in as written and so must first match a small
 * grammar. Refused keys and types come back as errors before any statement text is set.
 */
#include "zevrindb/driver_postgres/sql_builder.hpp"

#include "zevrindb/core/entities/filter_shapes.hpp"
#include "zevrindb/core/number_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/driver_postgres/driver.hpp"

namespace zevrindb::driver_postgres::driver {

using core::FilterOperator;
using core::ZevrinDbError;
using core::json::JsonValue;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// ASCII only and independent of the locale, so a type name with other letters passes the scanner
// only inside double quotes.
bool is_word_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_'; }

using core::is_decimal_text;
using core::is_integer_text;

// Trims and lowercases ASCII letters before comparing, so " Yes " gives true. Any other word gives
// nullopt, which the filter code takes as "not a boolean", not as false.
std::optional<bool> boolean_word(std::string_view text) {
  std::string word(core::trim_white_space(text));
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (word == "t" || word == "true" || word == "y" || word == "yes" || word == "1") return true;
  if (word == "f" || word == "false" || word == "n" || word == "no" || word == "0") return false;
  return std::nullopt;
}

// The digits of "0x.."/"0X.." with an even, non-zero count of hex digits.
std::optional<std::string_view> hex_digits(std::string_view text) {
  // The prefix has two characters, so an even total means an even digit count: "0x4F" has size 4
  // and yields "4F", while "0x" and "0xABC" (size 5) are refused.
  if (text.size() <= 2 || text.size() % 2 != 0 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
    return std::nullopt;
  }
  const std::string_view digits = text.substr(2);
  for (char c : digits) {
    if (!is_hex_digit(c)) return std::nullopt;
  }
  return digits;
}

// The shortest decimal that reads back as the same double, never with an
// exponent (a whole number without a point).
std::string plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  // Fixed notation needs room: the largest double has 309 digits before the point, and the
  // smallest ones take over 320 characters of leading zeros and digits. 400 holds both with a
  // sign.
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buffer, end) : fmt::format("{:f}", value);
}

std::string keyword(bool value) { return value ? "TRUE" : "FALSE"; }

std::string operator_text(FilterOperator op) { return std::string(core::spelling(op)); }

// A column missing from the map counts as Text, so its filter values are bound unchanged.
ColumnClass class_of(const ColumnClassMap& classes, const std::string& column) {
  const auto it = classes.find(column);
  return it == classes.end() ? ColumnClass::Text : it->second;
}

// Calls render once per item, in order. Renderers that bind parameters rely on this: parameters
// are added in the same order as their placeholders appear in the text.
template <typename Items, typename Render>
std::string join(const Items& items, std::string_view separator, Render render) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += separator;
    first = false;
    out += render(item);
  }
  return out;
}

// Reads a column type by the grammar of is_valid_type_name.
class TypeScanner {
 public:
  TypeScanner(std::string_view text, bool allow_max) : text_(text), allow_max_(allow_max) {}

  bool at_end() const { return at_ == text_.size(); }
  bool take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  void blanks() {
    while (take(' ')) {
    }
  }
  bool number() {
    const std::size_t start = at_;
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
    return at_ > start;
  }
  // One name part: plain word characters, or a double-quoted name holding no
  // quote and no control character.
  bool part() {
    if (take('"')) {
      // The loop compares as unsigned char because bytes of non-ASCII characters can be negative
      // as plain char and would then look like control characters.
      const std::size_t start = at_;
      while (at_ < text_.size() && text_[at_] != '"' && static_cast<unsigned char>(text_[at_]) >= 0x20) ++at_;
      // Refuses an empty name and one that ends without its closing quote. The position is not
      // restored here; names() does that where backing out is allowed.
      return at_ > start && take('"');
    }
    const std::size_t start = at_;
    while (at_ < text_.size() && is_word_char(text_[at_])) ++at_;
    return at_ > start;
  }
  // A dotted name.
  bool name() {
    if (!part()) return false;
    while (take('.')) {
      if (!part()) return false;
    }
    return true;
  }
  // Names separated by single blanks; false without a first name.
  bool names() {
    if (!name()) return false;
    while (true) {
      // The blank is given back when no name follows it. In "numeric (10)" the scan returns to
      // just after "numeric", and arguments() then reads the blank and the parenthesis itself.
      const std::size_t before = at_;
      if (!take(' ') || !name()) {
        at_ = before;
        return true;
      }
    }
  }
  // "(n)" or "(n,m)", directly or after one blank; nothing is read when
  // there is none, false when one starts and is malformed.
  std::optional<bool> arguments() {
    // Three outcomes: nullopt with the position restored when no parenthesis follows, true for a
    // complete list, false for a malformed one. The caller must test for a value first, since a
    // type without arguments is valid.
    const std::size_t before = at_;
    take(' ');
    if (!take('(')) {
      at_ = before;
      return std::nullopt;
    }
    blanks();
    // When max() does not match it reads nothing, so the same position can still be tried as a
    // number.
    if (allow_max_ && max()) {
      blanks();
      return take(')');
    }
    if (!number()) return false;
    blanks();
    if (take(',')) {
      blanks();
      if (!number()) return false;
      blanks();
    }
    return take(')');
  }

 private:
  // "max" in any case, as Redshift's VARCHAR(MAX) writes its length.
  bool max() {
    if (text_.size() - at_ < 3) return false;
    for (std::size_t i = 0; i < 3; ++i) {
      // Setting bit 0x20 lowercases an ASCII letter: 'M' (0x4D) becomes 'm' (0x6D).
      if ((text_[at_ + i] | 0x20) != "max"[i]) return false;
    }
    at_ += 3;
    return true;
  }

  std::string_view text_;
  bool allow_max_;
  std::size_t at_ = 0;
};

// Strips spaces and tabs only. A line break at either end stays and makes the type grammar fail.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string qualified_table(std::string_view schema, std::string_view table) {
  return quote_pg_ident(schema) + "." + quote_pg_ident(table);
}

// NULL and booleans are written into the text as keywords and add no parameter; the other kinds
// are bound. Doubles go through plain_decimal, so 1e21 is sent as a 1 with 21 zeros. Alternatives
// not named in the chain are bound as bytea.
std::string cell_value_to_sql(const core::CellValue& cell, BoundSql& out) {
  return cell.visit([&](const auto& v) -> std::string {
    using T = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<T, std::monostate>)
      return "NULL";
    else if constexpr (std::is_same_v<T, bool>)
      return keyword(v);
    else if constexpr (std::is_same_v<T, std::int64_t>)
      return out.bind(SqlParam::text(std::to_string(v)));
    else if constexpr (std::is_same_v<T, double>)
      return out.bind(SqlParam::text(plain_decimal(v)));
    else if constexpr (std::is_same_v<T, std::string_view>)
      return out.bind(SqlParam::text(std::string(v)));
    else if constexpr (std::is_same_v<T, JsonValue>)
      return out.bind(SqlParam::text(core::json::to_compact(v)));
    else
      return out.bind(SqlParam::bytea(v));
  });
}

// The JSON counterpart of cell_value_to_sql, with the same split between inline keywords and bound
// text. Arrays and objects are bound as compact JSON.
std::string sql_value_literal(const JsonValue& value, BoundSql& out) {
  switch (value.kind()) {
    case JsonValue::Kind::Null:
      return "NULL";
    case JsonValue::Kind::Bool:
      return keyword(value.as_bool());
    case JsonValue::Kind::Number:
      return out.bind(SqlParam::text(std::string(value.number_text())));
    case JsonValue::Kind::String:
      return out.bind(SqlParam::text(value.as_string()));
    case JsonValue::Kind::Array:
    case JsonValue::Kind::Object:
      return out.bind(SqlParam::text(core::json::to_compact(value)));
  }
  return "NULL";
}

// Only string values are interpreted by column class. Text that fits the class is normalised, so "
// 42 " on an Integer column is bound as "42"; text that does not fit leaves the switch and is
// bound exactly as given, spaces included. No class at all is treated as Text.
std::string format_filter_value(std::optional<ColumnClass> column_class, const JsonValue& value, BoundSql& out,
                                HexFilterForm hex_form) {
  if (!value.is_string()) return sql_value_literal(value, out);
  const std::string& text = value.as_string();
  switch (column_class.value_or(ColumnClass::Text)) {
    case ColumnClass::Integer: {
      const std::string_view trimmed = core::trim_white_space(text);
      if (is_integer_text(trimmed)) return out.bind(SqlParam::text(std::string(trimmed)));
      break;
    }
    case ColumnClass::Numeric: {
      const std::string_view trimmed = core::trim_white_space(text);
      if (is_decimal_text(trimmed)) return out.bind(SqlParam::text(std::string(trimmed)));
      break;
    }
    case ColumnClass::Boolean:
      if (const auto word = boolean_word(text)) return keyword(*word);
      break;
    case ColumnClass::Binary:
      if (const auto digits = hex_digits(text)) {
        // For "0x4F" the FromHex form binds the bare digits "4F" inside a function call, while the
        // other form binds "\x4F", PostgreSQL's hex input for bytea, and casts it.
        if (hex_form == HexFilterForm::FromHex)
          return "FROM_HEX(" + out.bind(SqlParam::text(std::string(*digits))) + ")";
        return out.bind(SqlParam::text("\\x" + std::string(*digits))) + "::bytea";
      }
      break;
    case ColumnClass::Text:
      break;
  }
  return out.bind(SqlParam::text(text));
}

std::expected<void, ZevrinDbError> check_filter_shapes(std::span<const core::Filter> filters) {
  return core::check_filter_shapes(filters);
}

// Expects the filter shapes to be checked beforehand: In, NotIn and Between read their value as an
// array, and Between reads two elements without testing the size. No filters give an empty string,
// without the WHERE keyword.
std::string build_where_clause(std::span<const core::Filter> filters, const ColumnClassMap& classes, BoundSql& out,
                               HexFilterForm hex_form) {
  if (filters.empty()) return {};
  return "WHERE " + join(filters, " AND ", [&](const core::Filter& filter) {
           std::string term = quote_pg_ident(filter.column) + " " + operator_text(filter.operator_);
           const ColumnClass column_class = class_of(classes, filter.column);
           auto value = [&](const JsonValue& v) { return format_filter_value(column_class, v, out, hex_form); };
           switch (filter.operator_) {
             case FilterOperator::IsNull:
             case FilterOperator::IsNotNull:
               return term;
             case FilterOperator::In:
             case FilterOperator::NotIn:
               return term + " (" + join(filter.value.as_array(), ", ", value) + ")";
             case FilterOperator::Between: {
               const auto& bounds = filter.value.as_array();
               // Bound in its own statement because the operands of + may be evaluated in either
               // order; otherwise the upper bound could be bound first.
               std::string low = value(bounds[0]);
               return term + " " + low + " AND " + value(bounds[1]);
             }
             default:
               return term + " " + value(filter.value);
           }
         });
}

std::string order_by_clause(std::span<const core::SortColumn> sort) {
  if (sort.empty()) return {};
  return "ORDER BY " + join(sort, ", ", [](const core::SortColumn& column) {
           return quote_pg_ident(column.column) + " " + std::string(core::sql_keyword(column.direction));
         });
}

// Returns the terms without WHERE. Single-value keys are refused because they carry no column
// name, and empty ones because the caller's text would end right after WHERE.
std::expected<std::string, ZevrinDbError> pk_where_clause(const core::PrimaryKey& key, BoundSql& out) {
  if (key.is_single()) return std::unexpected(ZevrinDbError::query(std::string(kSingleValueKeyRefusal)));
  const auto& pairs = std::get<core::PrimaryKey::Composite>(key.value);
  if (pairs.empty()) return std::unexpected(ZevrinDbError::query(std::string(kEmptyKeyRefusal)));
  return join(pairs, " AND ", [&](const auto& pair) {
    const auto& [column, cell] = pair;
    // In SQL "= NULL" is never true, so a null key part needs IS NULL to match its row. It binds
    // no parameter.
    if (cell.kind() == core::CellValue::Kind::Null) return quote_pg_ident(column) + " IS NULL";
    return quote_pg_ident(column) + " = " + cell_value_to_sql(cell, out);
  });
}

std::string set_items(const core::json::JsonObject& values, BoundSql& out) {
  return join(values, ", ", [&](const core::json::JsonObject::Member& member) {
    return quote_pg_ident(member.first) + " = " + sql_value_literal(member.second, out);
  });
}

bool is_valid_type_name(std::string_view type, bool allow_max) {
  // Searched in the whole text because the scanner would accept these sequences inside a
  // double-quoted name.
  for (std::string_view unsafe : {";", "--", "/*"}) {
    if (type.find(unsafe) != std::string_view::npos) return false;
  }
  // "timestamp(3) with time zone" reads as names, arguments, then more names; "numeric(10,2)[]" as
  // names, arguments and one bracket pair. Brackets must be empty, and anything left over fails
  // at_end().
  TypeScanner scan(trim_blanks(type), allow_max);
  if (!scan.names()) return false;
  if (const auto arguments = scan.arguments()) {
    if (!*arguments) return false;
    if (scan.take(' ') && !scan.names()) return false;
  }
  while (scan.take('[')) {
    if (!scan.take(']')) return false;
  }
  return scan.at_end();
}

std::expected<std::string, ZevrinDbError> column_definition(const core::ColumnDefinition& column, bool allow_max) {
  // The type goes into the statement unquoted, so this check has to come before the text is built.
  // Both use trim_blanks, so the text checked by the grammar is the text written.
  if (!is_valid_type_name(column.data_type, allow_max)) {
    return std::unexpected(
        ZevrinDbError::query(fmt::format("Column {} has an unsupported data type: {}", column.name, column.data_type)));
  }
  std::string sql = quote_pg_ident(column.name) + " " + std::string(trim_blanks(column.data_type));
  // A primary key already implies NOT NULL, so nullable is not consulted for such a column.
  if (column.is_primary_key) {
    sql += " PRIMARY KEY";
  } else if (!column.nullable) {
    sql += " NOT NULL";
  }
  if (auto default_sql = column.safe_default_sql()) sql += " DEFAULT " + *default_sql;
  return sql;
}

BoundSql page_statement(std::string_view schema, std::string_view table, const core::RowQueryOptions& options,
                        const ColumnClassMap& classes, HexFilterForm hex_form) {
  BoundSql out;
  const std::string where = build_where_clause(options.filters, classes, out, hex_form);
  // Pages count from 1 and 0 is read as the first page; without that the unsigned subtraction
  // below would wrap. Page 3 with 50 rows a page gives offset 100.
  const std::uint64_t page = options.page == 0 ? 1 : options.page;
  const std::uint64_t offset = (page - 1) * options.page_size;
  out.sql = fmt::format("SELECT * FROM {} {} {} LIMIT {} OFFSET {}", qualified_table(schema, table), where,
                        order_by_clause(options.sort), options.page_size, offset);
  return out;
}

// Uses the same WHERE builder as page_statement, so equal filters, classes and hex form count the
// rows that the pages run through.
BoundSql count_statement(std::string_view schema, std::string_view table, std::span<const core::Filter> filters,
                         const ColumnClassMap& classes, HexFilterForm hex_form) {
  BoundSql out;
  const std::string where = build_where_clause(filters, classes, out, hex_form);
  out.sql = fmt::format("SELECT COUNT(*) as cnt FROM {} {}", qualified_table(schema, table), where);
  return out;
}

// Unlike sql_value_literal, null and booleans are bound here too, so every column has exactly one
// parameter. Names and placeholders grow in the same pass, which keeps both lists in step.
BoundSql insert_statement(std::string_view schema, std::string_view table, const core::json::JsonObject& values) {
  BoundSql out;
  std::string columns;
  std::string placeholders;
  for (const auto& [column, value] : values) {
    if (!columns.empty()) {
      columns += ", ";
      placeholders += ", ";
    }
    columns += quote_pg_ident(column);
    switch (value.kind()) {
      case JsonValue::Kind::Null:
        placeholders += out.bind(SqlParam::null());
        break;
      case JsonValue::Kind::Bool:
        placeholders += out.bind(SqlParam::text(value.as_bool() ? "true" : "false"));
        break;
      case JsonValue::Kind::Number:
        placeholders += out.bind(SqlParam::text(std::string(value.number_text())));
        break;
      case JsonValue::Kind::String:
        placeholders += out.bind(SqlParam::text(value.as_string()));
        break;
      case JsonValue::Kind::Array:
      case JsonValue::Kind::Object:
        placeholders += out.bind(SqlParam::text(core::json::to_compact(value)));
        break;
    }
  }
  out.sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", qualified_table(schema, table), columns, placeholders);
  return out;
}

// Assignments and key terms are bound into the same BoundSql, values first, so their placeholders
// share one parameter list. If the key is refused, the values already bound are dropped with it.
std::expected<BoundSql, ZevrinDbError> update_statement(std::string_view schema, std::string_view table,
                                                        const core::PrimaryKey& key,
                                                        const core::json::JsonObject& values) {
  BoundSql out;
  const std::string assignments = set_items(values, out);
  auto terms = pk_where_clause(key, out);
  if (!terms) return std::unexpected(std::move(terms.error()));
  out.sql = fmt::format("UPDATE {} SET {} WHERE {}", qualified_table(schema, table), assignments, *terms);
  return out;
}

// A key that pk_where_clause refuses ends here with its error, so no DELETE is built without a
// condition.
std::expected<BoundSql, ZevrinDbError> delete_statement(std::string_view schema, std::string_view table,
                                                        const core::PrimaryKey& key) {
  BoundSql out;
  auto terms = pk_where_clause(key, out);
  if (!terms) return std::unexpected(std::move(terms.error()));
  out.sql = fmt::format("DELETE FROM {} WHERE {}", qualified_table(schema, table), *terms);
  return out;
}

// Stops at the first column whose type is refused and returns that error. Nothing is bound: types
// and defaults are part of the text, so the result has no parameters.
std::expected<BoundSql, ZevrinDbError> create_table_statement(std::string_view schema, std::string_view table,
                                                              std::span<const core::ColumnDefinition> columns,
                                                              bool allow_max) {
  std::string definitions;
  for (const core::ColumnDefinition& column : columns) {
    auto definition = column_definition(column, allow_max);
    if (!definition) return std::unexpected(std::move(definition.error()));
    if (!definitions.empty()) definitions += ", ";
    definitions += *definition;
  }
  BoundSql out;
  out.sql = fmt::format("CREATE TABLE {} ({})", qualified_table(schema, table), definitions);
  return out;
}

}  // namespace zevrindb::driver_postgres::driver
