#pragma once

// The order in which the data browser reads a table's pages. Without one the
// server may return rows in any order from one page to the next, so paging
// could skip or repeat rows.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/entities/schema.hpp"

namespace zevrindb::core {

// Whether the database can order by a column of this catalogue type.
using OrderableType = std::function<bool(std::string_view data_type)>;

// The columns that give the table's rows one order: the primary key (in the
// order of the unique index that backs it, else in table order); else a
// unique index whose columns are all NOT NULL; else a unique index with
// nullable columns followed by the rest, since NULLs do not collide; else
// every orderable column in table order. Indexes on expressions or unknown
// columns are passed over.
std::vector<std::string> stable_row_order(std::span<const Column> columns, std::span<const Index> indexes,
                                          const OrderableType& orderable = {});

// The user's sort first, then the key columns it does not already name, so
// that equal sort values also page the same way every time.
std::vector<SortColumn> with_tie_breaker(std::span<const SortColumn> sort, std::span<const std::string> key);

}  // namespace zevrindb::core
