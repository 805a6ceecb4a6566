#include "zevrindb/driver_oracle/sql_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "zevrindb/core/entities/filter_shapes.hpp"
#include "zevrindb/core/entities/page_order.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/driver_oracle/types.hpp"

namespace zevrindb::driver_oracle {

namespace {

using core::ZevrinDbError;
using core::json::JsonValue;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A NUL would end the text early on the server, or turn into the keyword
// NULL, so it is refused rather than written.
SqlResult<std::string> quoted_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::unexpected(ZevrinDbError::query(std::string(kNulRefusal)));
  std::string out = "'";
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// A JSON cell holds its compact text already: quoted as it is.
std::string quoted_json_text(std::string_view compact) {
  std::string out = "'";
  for (const char c : compact) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string quoted_json(const JsonValue& value) { return quoted_json_text(core::json::to_compact(value)); }

std::string double_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::array<char, 400> buffer{};
  const auto done = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  return std::string(buffer.data(), done.ptr);
}

// The whole trimmed text must be a decimal number: "1 OR 1=1" is not, nor
// are the infinity and not-a-number words.
bool is_numeric_text(std::string_view text) {
  if (text.empty()) return false;
  bool digit = false;
  for (const char c : text) {
    if (is_ascii_digit(c))
      digit = true;
    else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E')
      return false;
  }
  if (!digit) return false;
  std::string_view body = text;
  if (body.front() == '+') {
    body.remove_prefix(1);
    if (body.empty() || body.front() == '-') return false;
  }
  double parsed = 0;
  const auto done = std::from_chars(body.data(), body.data() + body.size(), parsed);
  return done.ec == std::errc() && done.ptr == body.data() + body.size();
}

SqlResult<std::string> joined_values(ColumnClass column_class, const core::json::JsonArray& items,
                                     std::string_view separator) {
  std::string out;
  for (const JsonValue& item : items) {
    auto text = format_filter_value(column_class, item);
    if (!text) return text;
    if (!out.empty()) out += separator;
    out += *text;
  }
  return out;
}

SqlResult<std::string> predicate(const core::Filter& filter, const ClassMap& classes) {
  using core::FilterOperator;
  const std::string column = quote_oracle_ident(filter.column);
  if (filter.operator_ == FilterOperator::IsNull || filter.operator_ == FilterOperator::IsNotNull) {
    return fmt::format("{} {}", column, core::spelling(filter.operator_));
  }
  const auto found = classes.find(filter.column);
  const ColumnClass column_class = found == classes.end() ? ColumnClass::Other : found->second;
  switch (filter.operator_) {
    case FilterOperator::In:
    case FilterOperator::NotIn: {
      auto items = joined_values(column_class, filter.value.as_array(), ", ");
      if (!items) return items;
      return fmt::format("{} {} ({})", column, core::spelling(filter.operator_), *items);
    }
    case FilterOperator::Between: {
      auto bounds = joined_values(column_class, filter.value.as_array(), " AND ");
      if (!bounds) return bounds;
      return fmt::format("{} BETWEEN {}", column, *bounds);
    }
    case FilterOperator::ILike: {
      auto value = format_filter_value(column_class, filter.value);
      if (!value) return value;
      return fmt::format("UPPER({}) LIKE UPPER({})", column, *value);
    }
    default: {
      auto value = format_filter_value(column_class, filter.value);
      if (!value) return value;
      return fmt::format("{} {} {}", column, core::spelling(filter.operator_), *value);
    }
  }
}

// Reads "(n)", "(n,m)", "(n CHAR)" or "(n BYTE)" at `at`, moving past it.
bool take_arguments(std::string_view type, std::size_t& at) {
  if (at >= type.size() || type[at] != '(') return true;
  ++at;
  const auto number = [&] {
    const std::size_t start = at;
    while (at < type.size() && is_ascii_digit(type[at])) ++at;
    return at > start;
  };
  if (!number()) return false;
  if (at < type.size() && type[at] == ',') {
    ++at;
    if (!number()) return false;
  } else if (at < type.size() && type[at] == ' ') {
    const std::string_view rest = type.substr(at + 1);
    if (rest.starts_with("CHAR)") || rest.starts_with("BYTE)"))
      at += 5;
    else
      return false;
  }
  if (at >= type.size() || type[at] != ')') return false;
  ++at;
  return true;
}

}  // namespace

std::string quote_oracle_ident(std::string_view identifier) {
  std::string out = "\"";
  for (const char c : identifier) {
    if (c == '\0') continue;
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string quote_oracle_qualified(std::string_view schema, std::string_view table) {
  return fmt::format("{}.{}", quote_oracle_ident(schema), quote_oracle_ident(table));
}

std::string oracle_apply_limit(std::string_view sql, std::uint32_t limit) {
  return core::append_limit_suffix(sql, fmt::format("FETCH FIRST {} ROWS ONLY", limit));
}

SqlResult<std::string> sql_value_literal(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null:
      return std::string("NULL");
    case JsonValue::Kind::Bool:
      return std::string(value.as_bool() ? "1" : "0");
    case JsonValue::Kind::Number:
      return std::string(value.number_text());
    case JsonValue::Kind::String:
      return quoted_text(value.as_string());
    case JsonValue::Kind::Array:
    case JsonValue::Kind::Object:
      return quoted_json(value);
  }
  return std::string("NULL");
}

SqlResult<std::string> cell_value_to_sql(const core::CellValue& value) {
  using Kind = core::CellValue::Kind;
  switch (value.kind()) {
    case Kind::Null:
      return std::string("NULL");
    case Kind::Bool:
      return std::string(value.as_bool() ? "1" : "0");
    case Kind::Int:
      return fmt::format("{}", value.as_int());
    case Kind::Float:
      return double_text(value.as_float());
    case Kind::Text:
      return quoted_text(value.text());
    case Kind::Json:
      return quoted_json_text(value.json_text());
    case Kind::Bytes:
      return std::string("NULL");
  }
  return std::string("NULL");
}

SqlResult<std::string> format_filter_value(ColumnClass column_class, const JsonValue& value) {
  if (value.is_null()) return std::string("NULL");
  if (value.is_bool() && column_class == ColumnClass::Boolean) return std::string(value.as_bool() ? "TRUE" : "FALSE");
  if (value.is_string()) {
    const std::string& text = value.as_string();
    if (column_class == ColumnClass::Numeric) {
      const std::string_view trimmed = core::trim_white_space(text);
      if (is_numeric_text(trimmed)) return std::string(trimmed);
    } else if (column_class == ColumnClass::Boolean) {
      const std::string word = ascii_lower(core::trim_white_space(text));
      for (const char* no : {"0", "f", "n", "no", "false"}) {
        if (word == no) return std::string("FALSE");
      }
      for (const char* yes : {"1", "t", "y", "yes", "true"}) {
        if (word == yes) return std::string("TRUE");
      }
    } else if (column_class == ColumnClass::Binary) {
      const std::string_view digits = std::string_view(text).substr(text.size() >= 2 ? 2 : text.size());
      const bool prefixed = text.starts_with("0x") || text.starts_with("0X");
      if (prefixed && text.size() > 2 && text.size() % 2 == 0 && std::ranges::all_of(digits, is_hex_digit)) {
        return fmt::format("HEXTORAW('{}')", digits);
      }
    }
  }
  return sql_value_literal(value);
}

SqlResult<std::string> build_where_clause(std::span<const core::Filter> filters, const ClassMap& classes) {
  if (filters.empty()) return std::string();
  if (auto shapes = core::check_filter_shapes(filters); !shapes) return std::unexpected(std::move(shapes.error()));
  std::string out = "WHERE ";
  for (std::size_t i = 0; i < filters.size(); ++i) {
    auto term = predicate(filters[i], classes);
    if (!term) return term;
    if (i > 0) out += " AND ";
    out += *term;
  }
  return out;
}

std::string build_order_clause(std::span<const core::SortColumn> sort) {
  if (sort.empty()) return std::string();
  std::string out = "ORDER BY ";
  for (std::size_t i = 0; i < sort.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("{} {}", quote_oracle_ident(sort[i].column),
                       sort[i].direction == core::SortDirection::Asc ? "ASC" : "DESC");
  }
  return out;
}

SqlResult<std::string> pk_where_clause(const core::PrimaryKey& key) {
  if (key.is_single()) {
    return std::unexpected(
        ZevrinDbError::query("Single-value PK not supported. Use Composite format with column names."));
  }
  const auto& pairs = std::get<core::PrimaryKey::Composite>(key.value);
  if (pairs.empty()) return std::unexpected(ZevrinDbError::query("Primary key must have at least one column."));
  std::string out;
  for (const auto& [column, value] : pairs) {
    if (!out.empty()) out += " AND ";
    out += quote_oracle_ident(column);
    if (value.kind() == core::CellValue::Kind::Null) {
      out += " IS NULL";
      continue;
    }
    auto literal = cell_value_to_sql(value);
    if (!literal) return literal;
    out += " = " + *literal;
  }
  return out;
}

bool is_valid_oracle_type(std::string_view type) {
  std::size_t at = 0;
  while (true) {
    const std::size_t start = at;
    while (at < type.size() && (is_ascii_letter(type[at]) || is_ascii_digit(type[at]) || type[at] == '_' ||
                                type[at] == '$' || type[at] == '#')) {
      ++at;
    }
    if (at == start || !take_arguments(type, at)) return false;
    if (at == type.size()) return true;
    if (type[at] != ' ') return false;
    ++at;
  }
}

std::uint64_t page_offset(std::uint32_t page, std::uint32_t page_size) {
  const std::uint64_t first = page == 0 ? 1 : page;
  return (first - 1) * page_size;
}

ClassMap column_classes(std::span<const core::Column> columns) {
  ClassMap classes;
  for (const core::Column& column : columns) classes[column.name] = classify_oracle_type(column.data_type);
  return classes;
}

std::vector<core::SortColumn> page_sort(std::span<const core::SortColumn> sort, std::span<const core::Column> columns,
                                        std::span<const core::Index> indexes) {
  // Large objects, LONG and object types cannot be compared.
  static constexpr std::string_view kUnordered[] = {"CLOB",     "NCLOB",   "BLOB",         "BFILE", "LONG",
                                                    "LONG RAW", "XMLTYPE", "SDO_GEOMETRY", "JSON",  "ANYDATA"};
  const auto orderable = [](std::string_view type) {
    return std::ranges::find(kUnordered, core::unicode_upper(type)) == std::end(kUnordered);
  };
  return core::with_tie_breaker(sort, core::stable_row_order(columns, indexes, orderable));
}

OrderedPage ordered_page(const core::RowQueryOptions& options, std::span<const core::Column> columns,
                         std::span<const core::Index> indexes) {
  OrderedPage page{options, {}};
  page.options.sort = page_sort(options.sort, columns, indexes);
  if (!options.filters.empty()) page.classes = column_classes(columns);
  return page;
}

SqlResult<std::string> page_statement(std::string_view qualified_table, const core::RowQueryOptions& options,
                                      const ClassMap& classes) {
  auto where = build_where_clause(options.filters, classes);
  if (!where) return where;
  return fmt::format("SELECT * FROM {} {} {} OFFSET {} ROWS FETCH NEXT {} ROWS ONLY", qualified_table, *where,
                     build_order_clause(options.sort), page_offset(options.page, options.page_size), options.page_size);
}

SqlResult<std::string> count_statement(std::string_view qualified_table, std::span<const core::Filter> filters,
                                       const ClassMap& classes) {
  auto where = build_where_clause(filters, classes);
  if (!where) return where;
  return fmt::format("SELECT COUNT(*) FROM {} {}", qualified_table, *where);
}

SqlResult<std::string> insert_statement(std::string_view qualified_table, const core::json::JsonObject& values) {
  std::string columns;
  std::string literals;
  for (const auto& [name, value] : values) {
    auto literal = sql_value_literal(value);
    if (!literal) return literal;
    if (!columns.empty()) {
      columns += ", ";
      literals += ", ";
    }
    columns += quote_oracle_ident(name);
    literals += *literal;
  }
  return fmt::format("INSERT INTO {} ({}) VALUES ({})", qualified_table, columns, literals);
}

SqlResult<std::string> update_statement(std::string_view qualified_table, const core::PrimaryKey& key,
                                        const core::json::JsonObject& values) {
  auto where = pk_where_clause(key);
  if (!where) return where;
  std::string assignments;
  for (const auto& [name, value] : values) {
    auto literal = sql_value_literal(value);
    if (!literal) return literal;
    if (!assignments.empty()) assignments += ", ";
    assignments += fmt::format("{} = {}", quote_oracle_ident(name), *literal);
  }
  return fmt::format("UPDATE {} SET {} WHERE {}", qualified_table, assignments, *where);
}

SqlResult<std::string> delete_statement(std::string_view qualified_table, const core::PrimaryKey& key) {
  auto where = pk_where_clause(key);
  if (!where) return where;
  return fmt::format("DELETE FROM {} WHERE {}", qualified_table, *where);
}

SqlResult<std::string> create_table_statement(std::string_view qualified_table,
                                              std::span<const core::ColumnDefinition> columns) {
  std::size_t key_columns = 0;
  for (const core::ColumnDefinition& column : columns) key_columns += column.is_primary_key ? 1 : 0;
  std::string body;
  std::string key_list;
  for (const core::ColumnDefinition& column : columns) {
    // The type is placed raw, so only plain type words may pass.
    const std::string_view type = core::trim_white_space(column.data_type);
    if (!is_valid_oracle_type(type)) {
      return std::unexpected(ZevrinDbError::query(
          fmt::format("Column {} has an unsupported data type: {}", column.name, column.data_type)));
    }
    if (!body.empty()) body += ", ";
    body += fmt::format("{} {}", quote_oracle_ident(column.name), type);
    if (auto default_sql = column.safe_default_sql()) body += " DEFAULT " + *default_sql;
    if (column.is_primary_key && key_columns == 1) {
      body += " PRIMARY KEY";
    } else if (!column.nullable) {
      body += " NOT NULL";
    }
    if (column.is_primary_key) {
      if (!key_list.empty()) key_list += ", ";
      key_list += quote_oracle_ident(column.name);
    }
  }
  if (key_columns > 1) body += fmt::format(", PRIMARY KEY ({})", key_list);
  return fmt::format("CREATE TABLE {} ({})", qualified_table, body);
}

std::string set_schema_statement(std::string_view schema) {
  return "ALTER SESSION SET CURRENT_SCHEMA = " + quote_oracle_ident(schema);
}

}  // namespace zevrindb::driver_oracle
