// Type texts and value classes of thick-mode result columns.

#include <algorithm>

#include <fmt/format.h>

#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/driver_oracle/types.hpp"

namespace zevrindb::driver_oracle {

namespace {

using oci::ColumnType;

// "{base}" at the default precision, else "{base}({precision})", with `tail` after.
std::string with_precision(std::string_view base, unsigned precision, unsigned default_precision,
                           std::string_view tail = "") {
  // The default is left out and the tail follows the parentheses: a TimestampTz column with
  // fractional precision 6 gives "TIMESTAMP WITH TIME ZONE", and one with 3 gives "TIMESTAMP(3)
  // WITH TIME ZONE".
  if (precision == default_precision) return fmt::format("{}{}", base, tail);
  return fmt::format("{}({}){}", base, precision, tail);
}

}  // namespace

// The text serves two readers: thick_columns puts it in the column's data type, and cell_rule
// picks from its first letters how the values are read. Changing a spelling here can therefore
// change the kind of cell that oracle_value_to_cell returns.
std::string thick_type_text(const oci::ColumnDescription& c) {
  switch (c.type) {
    case ColumnType::Varchar2:
      return fmt::format("VARCHAR2({})", c.size);
    case ColumnType::NVarchar2:
      return fmt::format("NVARCHAR2({})", c.size);
    case ColumnType::Char:
      return fmt::format("CHAR({})", c.size);
    case ColumnType::NChar:
      return fmt::format("NCHAR({})", c.size);
    case ColumnType::Raw:
      return fmt::format("RAW({})", c.size);
    case ColumnType::Rowid:
      return "ROWID";
    case ColumnType::Number:
      // Precision 0 is tested before the scale, so the scale is ignored there. Precision 10 gives
      // "NUMBER(10)" with scale 0 and "NUMBER(10,2)" with scale 2.
      if (c.precision == 0) return "NUMBER";
      if (c.scale == 0) return fmt::format("NUMBER({})", c.precision);
      return fmt::format("NUMBER({},{})", c.precision, c.scale);
    case ColumnType::Float:
      return with_precision("FLOAT", static_cast<unsigned>(c.precision), 126);
    case ColumnType::BinaryFloat:
      return "BINARY_FLOAT";
    case ColumnType::BinaryDouble:
      return "BINARY_DOUBLE";
    case ColumnType::Date:
      return "DATE";
    case ColumnType::Timestamp:
      return with_precision("TIMESTAMP", c.fractional_precision, 6);
    case ColumnType::TimestampTz:
      return with_precision("TIMESTAMP", c.fractional_precision, 6, " WITH TIME ZONE");
    case ColumnType::TimestampLtz:
      return with_precision("TIMESTAMP", c.fractional_precision, 6, " WITH LOCAL TIME ZONE");
    case ColumnType::IntervalDs:
      // The short form needs both defaults. If one differs, both are written: 2 and 3 give
      // "INTERVAL DAY(2) TO SECOND(3)".
      if (c.leading_precision == 2 && c.fractional_precision == 6) return "INTERVAL DAY TO SECOND";
      return fmt::format("INTERVAL DAY({}) TO SECOND({})", c.leading_precision, c.fractional_precision);
    case ColumnType::IntervalYm:
      return with_precision("INTERVAL YEAR", c.leading_precision, 2, " TO MONTH");
    case ColumnType::Clob:
      return "CLOB";
    case ColumnType::Nclob:
      return "NCLOB";
    case ColumnType::Blob:
      return "BLOB";
    case ColumnType::Bfile:
      return "BFILE";
    case ColumnType::RefCursor:
      return "REF CURSOR";
    case ColumnType::Boolean:
      return "BOOLEAN";
    case ColumnType::Long:
      return "LONG";
    case ColumnType::LongRaw:
      return "LONG RAW";
    case ColumnType::Json:
      return "JSON";
    case ColumnType::Xml:
      return "XML";
    case ColumnType::Object:
      return fmt::format("{}.{}", c.object_owner, c.object_name);
  }
  // Reached only by a type value that no case names. cell_rule turns the empty text into
  // CellRule::Text.
  return "";
}

// Prefixes are compared, so a size or precision in parentheses does not matter: "NUMBER(10,2)"
// gives Number. A type that matches no prefix, such as "DATE" or "FLOAT(63)", is read as text.
CellRule cell_rule(std::string_view type_text) {
  if (type_text.starts_with("NUMBER")) return CellRule::Number;
  if (type_text.starts_with("BINARY_FLOAT") || type_text.starts_with("BINARY_DOUBLE")) return CellRule::Floating;
  if (type_text.starts_with("RAW") || type_text.starts_with("BLOB")) return CellRule::Bytes;
  return CellRule::Text;
}

// A read that fails gives the same null cell as a NULL value, so a caller cannot tell the two
// apart and gets no error.
core::CellValue value_cell(oci::Rows& rows, std::uint32_t index, CellRule rule) {
  // Each typed read tells NULL apart, so a NULL needs no text read first.
  const auto cell = [](auto&& read, auto make) {
    // The first test is for a failed read, the second for a NULL; the value sits under both
    // layers, hence the double dereference.
    if (read && *read) return make(std::move(**read));
    return core::CellValue::null();
  };
  switch (rule) {
    case CellRule::Number: {
      auto whole = rows.column_int64(index);
      // A successful integer read settles the cell, even when it finds NULL. Only a failed one
      // goes on to the double, and after that to the text.
      if (whole) return *whole ? core::CellValue::integer(**whole) : core::CellValue::null();
      if (auto real = rows.column_double(index); real && *real) return core::CellValue::floating(**real);
      return cell(rows.column_text(index), [](const std::string& text) { return core::CellValue::text(text); });
    }
    case CellRule::Floating:
      return cell(rows.column_double(index), core::CellValue::floating);
    case CellRule::Bytes:
      return cell(rows.column_bytes(index),
                  [](const std::vector<std::uint8_t>& bytes) { return core::CellValue::bytes(bytes); });
    case CellRule::Text:
      break;
  }
  return cell(rows.column_text(index), [](const std::string& text) { return core::CellValue::text(text); });
}

// An index past the last column gives a null cell. The rule is worked out anew for each cell;
// value_cell takes it as an argument, so a caller with many rows can compute it once per column.
core::CellValue oracle_value_to_cell(oci::Rows& rows, std::uint32_t index) {
  const auto& columns = rows.columns();
  if (index >= columns.size()) return core::CellValue::null();
  return value_cell(rows, index, cell_rule(thick_type_text(columns[index])));
}

std::vector<core::Column> thick_columns(const std::vector<oci::ColumnDescription>& columns) {
  std::vector<core::Column> out;
  out.reserve(columns.size());
  // Each column is reported as nullable, without a default and not as a key, whatever its
  // description holds.
  for (const auto& c : columns) out.push_back(core::Column{c.name, thick_type_text(c), true, std::nullopt, false});
  return out;
}

// Owner and view go through quoting, while the view's text is inserted unchanged after the line
// break.
std::string create_view_text(std::string_view owner, std::string_view view, std::string_view text) {
  return fmt::format("CREATE VIEW {}.{} AS\n{}", quote_oracle_ident(owner), quote_oracle_ident(view), text);
}

// Sorts by the first word only, once case and outer blanks are gone: " timestamp(6) with time
// zone" becomes "TIMESTAMP" and counts as Text.
ColumnClass classify_oracle_type(std::string_view type_name) {
  std::string name(core::trim_white_space(type_name));
  // Only a to z are changed, by ASCII arithmetic (97 - 32 = 65, "A"), so the process locale has no
  // influence.
  std::ranges::transform(name, name.begin(),
                         [](char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch; });
  if (name.empty()) return ColumnClass::Other;
  // The two LONG types are compared whole and before the split, because their shared first word
  // "LONG" could not tell text from binary.
  if (name == "LONG") return ColumnClass::Text;
  if (name == "LONG RAW") return ColumnClass::Binary;
  const std::string_view base = std::string_view(name).substr(0, name.find_first_of(" \t\n\r\f\v("));
  constexpr std::string_view kBinary[] = {"RAW", "BLOB", "BFILE"};
  constexpr std::string_view kNumeric[] = {"INT",     "NUMBER", "INTEGER",      "DECIMAL",
                                           "NUMERIC", "FLOAT",  "BINARY_FLOAT", "BINARY_DOUBLE"};
  constexpr std::string_view kText[] = {"CHAR", "NCHAR",     "VARCHAR",  "VARCHAR2", "NVARCHAR2", "CLOB",   "NCLOB",
                                        "DATE", "TIMESTAMP", "INTERVAL", "ROWID",    "UROWID",    "XMLTYPE"};
  // Whole words are compared, so "INTERVAL" is not taken for "INT".
  const auto in = [&](const auto& words) { return std::ranges::find(words, base) != std::end(words); };
  if (in(kBinary)) return ColumnClass::Binary;
  if (in(kNumeric)) return ColumnClass::Numeric;
  if (base == "BOOLEAN") return ColumnClass::Boolean;
  if (in(kText)) return ColumnClass::Text;
  return ColumnClass::Other;
}

}  // namespace zevrindb::driver_oracle
