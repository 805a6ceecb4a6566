#include "zevrindb/driver_mysql/column_class.hpp"

#include <array>
#include <utility>

namespace zevrindb::driver_mysql {

namespace {

constexpr std::array<std::pair<std::string_view, ColumnClass>, 32> kBaseNames{{
    {"tinyint", ColumnClass::Integer},   {"smallint", ColumnClass::Integer}, {"mediumint", ColumnClass::Integer},
    {"int", ColumnClass::Integer},       {"integer", ColumnClass::Integer},  {"bigint", ColumnClass::Integer},
    {"year", ColumnClass::Integer},      {"decimal", ColumnClass::Numeric},  {"numeric", ColumnClass::Numeric},
    {"dec", ColumnClass::Numeric},       {"fixed", ColumnClass::Numeric},    {"float", ColumnClass::Numeric},
    {"double", ColumnClass::Numeric},    {"real", ColumnClass::Numeric},     {"bool", ColumnClass::Boolean},
    {"boolean", ColumnClass::Boolean},   {"bit", ColumnClass::Binary},       {"binary", ColumnClass::Binary},
    {"varbinary", ColumnClass::Binary},  {"tinyblob", ColumnClass::Binary},  {"blob", ColumnClass::Binary},
    {"mediumblob", ColumnClass::Binary}, {"longblob", ColumnClass::Binary},  {"char", ColumnClass::Text},
    {"varchar", ColumnClass::Text},      {"tinytext", ColumnClass::Text},    {"text", ColumnClass::Text},
    {"mediumtext", ColumnClass::Text},   {"longtext", ColumnClass::Text},    {"enum", ColumnClass::Text},
    {"set", ColumnClass::Text},          {"json", ColumnClass::Text},
}};

constexpr std::array<std::string_view, 4> kTemporalNames{"date", "time", "datetime", "timestamp"};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

ColumnClass classify_mysql_type(std::string_view declared_type) {
  while (!declared_type.empty() && is_blank(declared_type.front())) declared_type.remove_prefix(1);
  while (!declared_type.empty() && is_blank(declared_type.back())) declared_type.remove_suffix(1);
  std::string base;
  for (char c : declared_type) {
    if (c == ' ' || c == '(') break;
    base += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  for (const auto& [name, column_class] : kBaseNames) {
    if (name == base) return column_class;
  }
  for (std::string_view name : kTemporalNames) {
    if (name == base) return ColumnClass::Text;
  }
  return ColumnClass::Other;
}

}  // namespace zevrindb::driver_mysql
