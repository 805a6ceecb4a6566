#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zevrindb::driver_mysql {

// The value class of a column type: how a filter value for that column is
// bound (a number, a yes/no word, a hexadecimal byte string, or text).
enum class ColumnClass : std::uint8_t {
  Text = 0,
  Integer = 1,
  Numeric = 2,
  Boolean = 3,
  Binary = 4,
  Other = 5,
};

// Column name (exactly as written) to class; a name not in it counts as Other.
using ColumnClassMap = std::unordered_map<std::string, ColumnClass>;

// Classifies a declared column type ("int(11) unsigned", "varchar(255)") by
// its base name: the trimmed, lower-cased text before the first blank or "(".
// tinyint(1) is Integer; anything unknown is Other.
ColumnClass classify_mysql_type(std::string_view declared_type);

}  // namespace zevrindb::driver_mysql
