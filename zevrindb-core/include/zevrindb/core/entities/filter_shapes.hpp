#pragma once

#include <expected>
#include <span>

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/error.hpp"

namespace zevrindb::core {

// IN and NOT IN take a non-empty JSON array, BETWEEN an array of two values;
// Query naming the operator and column otherwise, before any SQL is built.
std::expected<void, ZevrinDbError> check_filter_shapes(std::span<const Filter> filters);

}  // namespace zevrindb::core
