/*
 * Composes the MySQL text for filters, paging, row edits and column definitions. Identifiers are
 * quoted with backticks and cell values are bound: a BoundSql carries its text together with the
 * parameters for its question marks, in the same order, and pieces are joined so that this order
 * holds. What cannot be bound or quoted, such as a column type, is checked before it enters the
 * text. Filters should pass check_filter_shapes first, because filter_condition reads lists and
 * bounds without testing them.
 */
#include "zevrindb/driver_mysql/sql_builder.hpp"

#include "zevrindb/core/entities/filter_shapes.hpp"
#include "zevrindb/core/sql_lead.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

namespace zevrindb::driver_mysql {

using core::FilterOperator;
using core::ZevrinDbError;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Only the text is raised to upper case, and only its ASCII letters, so the prefix must be given
// in upper case or it will not match.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool equals_ignoring_case(std::string_view text, std::string_view word) {
  return text.size() == word.size() && starts_with_ignoring_case(text, word);
}

// A column missing from the map is treated as Other, so an incomplete map still gives a usable
// condition.
ColumnClass class_of(const ColumnClassMap& classes, const std::string& column) {
  const auto it = classes.find(column);
  return it == classes.end() ? ColumnClass::Other : it->second;
}

// Text and parameters must be appended together: the question marks are matched by position, so a
// part's values have to follow those already in out. The separator is left out while out is still
// empty.
void append_joined(BoundSql& out, BoundSql&& part, std::string_view separator) {
  if (!out.sql.empty()) out.sql += separator;
  out.sql += part.sql;
  for (auto& param : part.params) out.params.push_back(std::move(param));
}

// Reads words, parentheses and the trailing keywords of a column type.
class TypeScanner {
 public:
  // Keeps a view, so the text must outlive the scanner. A failed take, word or number leaves the
  // position where it was; sequences of them need an explicit rewind.
  explicit TypeScanner(std::string_view text) : text_(text) {}

  bool at_end() const { return at_ == text_.size(); }
  bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++at_;
    return true;
  }
  std::optional<std::string_view> word() {
    const std::size_t start = at_;
    while (at_ < text_.size() && is_word_char(text_[at_])) ++at_;
    if (at_ == start) return std::nullopt;
    return text_.substr(start, at_ - start);
  }
  // Checks only that there is at least one digit and never computes the value, so a long number
  // cannot overflow.
  bool number() {
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }
  void blanks() {
    while (peek(' ')) ++at_;
  }
  std::size_t position() const { return at_; }
  void rewind(std::size_t position) { at_ = position; }

 private:
  static bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  std::string_view text_;
  std::size_t at_ = 0;
};

// " word" when the next blank-separated word is `expected` (any case).
bool take_keyword(TypeScanner& scan, std::string_view expected) {
  const std::size_t start = scan.position();
  if (scan.take(' ')) {
    if (auto word = scan.word(); word && equals_ignoring_case(*word, expected)) return true;
  }
  // Gives back the blank and any word already read, so the caller can try something else from the
  // same place.
  scan.rewind(start);
  return false;
}

}  // namespace

// A backtick inside the name is doubled, or it would end the identifier early: a`b becomes `a``b`.
std::string quote_identifier(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted += '`';
  for (char c : name) {
    if (c == '`') quoted += '`';
    quoted += c;
  }
  quoted += '`';
  return quoted;
}

// The parts are quoted separately, since a dot inside the backticks would belong to the name.
std::string qualified_name(std::string_view schema, std::string_view table) {
  return quote_identifier(schema) + "." + quote_identifier(table);
}

std::string use_schema_sql(std::string_view schema) { return "USE " + quote_identifier(schema); }

// Judges by the leading keyword alone, so an INSERT with RETURNING is not a query here although it
// answers rows. try_execute_on_conn uses the answer to choose between a prepared and a text run.
bool is_query_statement(std::string_view sql) {
  const std::string keyword = core::leading_keyword(sql, core::kMysqlLexicalRules);
  constexpr std::array<std::string_view, 8> kRowKeywords{"SELECT",   "WITH", "SHOW",   "EXPLAIN",
                                                         "DESCRIBE", "DESC", "VALUES", "TABLE"};
  return std::ranges::find(kRowKeywords, keyword) != kRowKeywords.end();
}

std::expected<void, ZevrinDbError> check_filter_shapes(std::span<const core::Filter> filters) {
  return core::check_filter_shapes(filters);
}

// Writes the quoted column, the operator and then as many question marks as the operator takes.
// The column's class goes along with each value when it is converted for binding.
BoundSql filter_condition(const core::Filter& filter, const ColumnClassMap& classes) {
  BoundSql out;
  out.sql = quote_identifier(filter.column);
  out.sql += ' ';
  out.sql += spelling(filter.operator_);
  const ColumnClass column_class = class_of(classes, filter.column);
  switch (filter.operator_) {
    case FilterOperator::IsNull:
    // These operators take no value, so nothing may be bound; an extra parameter would shift the
    // ones after it.
    case FilterOperator::IsNotNull:
      return out;
    case FilterOperator::In:
    case FilterOperator::NotIn: {
      out.sql += " (";
      bool first = true;
      // Three items give "(?, ?, ?)" and three parameters. An empty list would give "()", which
      // the server does not accept, so the list must have an item.
      for (const auto& item : filter.value.as_array()) {
        out.sql += first ? "?" : ", ?";
        first = false;
        out.params.push_back(filter_value(column_class, item));
      }
      out.sql += ')';
      return out;
    }
    case FilterOperator::Between: {
      // Exactly the first two items are read, lower bound first; the array must hold at least two.
      const auto& bounds = filter.value.as_array();
      out.sql += " ? AND ?";
      out.params.push_back(filter_value(column_class, bounds[0]));
      out.params.push_back(filter_value(column_class, bounds[1]));
      return out;
    }
    default:
      out.sql += " ?";
      out.params.push_back(filter_value(column_class, filter.value));
      return out;
  }
}

BoundSql where_clause(std::span<const core::Filter> filters, const ColumnClassMap& classes) {
  BoundSql conditions;
  for (const auto& filter : filters) append_joined(conditions, filter_condition(filter, classes), " AND ");
  // WHERE goes in last because append_joined looks for empty text to tell the first condition; set
  // earlier, it would be followed by " AND ". Without filters the text stays empty.
  if (!conditions.sql.empty()) conditions.sql.insert(0, "WHERE ");
  return conditions;
}

std::string order_by_clause(std::span<const core::SortColumn> sort) {
  std::string terms;
  for (const auto& column : sort) {
    if (!terms.empty()) terms += ", ";
    terms += quote_identifier(column.column);
    terms += ' ';
    terms += core::sql_keyword(column.direction);
  }
  return terms.empty() ? terms : "ORDER BY " + terms;
}

std::expected<BoundSql, ZevrinDbError> key_condition(const core::PrimaryKey& key) {
  if (key.is_single()) {
    return std::unexpected(ZevrinDbError::query("Single-value primary key not supported. Use Composite format."));
  }
  const auto& pairs = std::get<core::PrimaryKey::Composite>(key.value);
  // An empty key would give an empty condition, which narrows nothing down to a row.
  if (pairs.empty()) return std::unexpected(ZevrinDbError::query("Primary key must have at least one column."));
  BoundSql out;
  for (const auto& [column, cell] : pairs) {
    BoundSql part;
    part.sql = quote_identifier(column);
    // In SQL "= NULL" is never true, so a null cell needs IS NULL and binds nothing. A key with a
    // = 1 and b null gives two conditions but one parameter.
    if (cell.kind() == core::CellValue::Kind::Null) {
      part.sql += " IS NULL";
    } else {
      part.sql += " = ?";
      part.params.push_back(key_value(cell));
    }
    append_joined(out, std::move(part), " AND ");
  }
  return out;
}

BoundSql set_list(const core::json::JsonObject& values) {
  BoundSql out;
  for (const auto& [column, value] : values) {
    append_joined(out, BoundSql{quote_identifier(column) + " = ?", {row_value(value)}}, ", ");
  }
  return out;
}

// One pass fills columns, placeholders and parameters, which keeps the three aligned. An empty
// object gives "() VALUES ()", which MySQL takes as a row of defaults.
BoundSql insert_statement(std::string_view schema, std::string_view table, const core::json::JsonObject& values) {
  std::string columns;
  std::string placeholders;
  BoundSql out;
  for (const auto& [column, value] : values) {
    if (!columns.empty()) {
      columns += ", ";
      placeholders += ", ";
    }
    columns += quote_identifier(column);
    placeholders += '?';
    out.params.push_back(row_value(value));
  }
  out.sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", qualified_name(schema, table), columns, placeholders);
  return out;
}

// Accepts a small grammar: words, optional numeric arguments, then UNSIGNED and a character set.
// "decimal(10, 2) unsigned" passes; "enum('a')" fails because a number must follow the
// parenthesis, and "int; x" fails because text is left over. The check matters since
// column_definition puts the type into the SQL as it stands.
bool is_valid_column_type(std::string_view type) {
  while (!type.empty() && is_space(type.front())) type.remove_prefix(1);
  while (!type.empty() && is_space(type.back())) type.remove_suffix(1);
  TypeScanner scan(type);
  if (!scan.word()) return false;
  // More words, each after one blank.
  while (true) {
    const std::size_t before = scan.position();
    // In "int (11)" the blank is taken but no word follows, so the scan goes back before the blank
    // and leaves it to the argument step.
    if (!scan.take(' ') || !scan.word()) {
      scan.rewind(before);
      break;
    }
  }
  // An optional "(n)" or "(n,m)", directly or after one blank.
  const std::size_t before_arguments = scan.position();
  scan.take(' ');
  if (scan.take('(')) {
    scan.blanks();
    if (!scan.number()) return false;
    scan.blanks();
    if (scan.take(',')) {
      scan.blanks();
      if (!scan.number()) return false;
      scan.blanks();
    }
    if (!scan.take(')')) return false;
    // Needed only after arguments: in "int unsigned" the loop above has already taken the word.
    take_keyword(scan, "UNSIGNED");
  } else {
    scan.rewind(before_arguments);
  }
  if (take_keyword(scan, "CHARACTER")) {
    if (!take_keyword(scan, "SET") || !scan.take(' ') || !scan.word()) return false;
  }
  return scan.at_end();
}

std::expected<std::string, ZevrinDbError> column_definition(const core::ColumnDefinition& column) {
  if (!is_valid_column_type(column.data_type)) {
    return std::unexpected(
        ZevrinDbError::query(fmt::format("Column {} has an unsupported data type: {}", column.name, column.data_type)));
  }
  std::string sql = quote_identifier(column.name) + " " + column.data_type;
  // A MySQL primary key column is NOT NULL by itself, so the nullable flag is not consulted for
  // it.
  if (column.is_primary_key)
    sql += " PRIMARY KEY";
  else if (!column.nullable)
    sql += " NOT NULL";
  if (auto default_sql = column.safe_default_sql()) sql += " DEFAULT " + *default_sql;
  return sql;
}

BoundSql page_statement(std::string_view schema, std::string_view table, const core::RowQueryOptions& options,
                        const ColumnClassMap& classes) {
  // The WHERE piece becomes the whole statement: its text is wrapped while its parameters stay as
  // they are, because nothing else in the statement is bound.
  BoundSql where = where_clause(options.filters, classes);
  // Pages count from 1 and 0 is read as the first; otherwise the unsigned page - 1 would wrap to a
  // huge number. Page 3 with 50 rows a page gives offset 100.
  const std::uint64_t page = options.page == 0 ? 1 : options.page;
  const std::uint64_t offset = (page - 1) * options.page_size;
  where.sql = fmt::format("SELECT * FROM {} {} {} LIMIT {} OFFSET {}", qualified_name(schema, table), where.sql,
                          order_by_clause(options.sort), options.page_size, offset);
  return where;
}

}  // namespace zevrindb::driver_mysql
