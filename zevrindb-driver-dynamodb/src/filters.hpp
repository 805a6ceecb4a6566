#pragma once

// The data grid's filters as a PartiQL WHERE clause: quoted attribute names,
// the six comparison operators and every value as a "?" parameter, so no
// name or value enters the statement text unquoted.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/error.hpp"

namespace zevrindb::driver_dynamodb {

// The name in double quotes, each double quote in it doubled.
std::string quote_name(std::string_view name);

struct WhereClause {
  std::string text;  // " WHERE ..." or empty
  core::json::JsonArray parameters;
};

// NotSupported names an operator other than the six, or a value that is not
// a string, number or boolean.
std::expected<WhereClause, core::ZevrinDbError> build_where(std::span<const core::Filter> filters);

}  // namespace zevrindb::driver_dynamodb
