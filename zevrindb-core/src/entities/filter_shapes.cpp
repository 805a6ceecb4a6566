#include "zevrindb/core/entities/filter_shapes.hpp"

#include <fmt/format.h>

namespace zevrindb::core {

std::expected<void, ZevrinDbError> check_filter_shapes(std::span<const Filter> filters) {
  for (const Filter& filter : filters) {
    switch (filter.operator_) {
      case FilterOperator::In:
      case FilterOperator::NotIn:
        if (!filter.value.is_array() || filter.value.as_array().empty()) {
          return std::unexpected(
              ZevrinDbError::query(fmt::format("{} filter on column {} needs a non-empty JSON array of values",
                                               spelling(filter.operator_), filter.column)));
        }
        break;
      case FilterOperator::Between:
        if (!filter.value.is_array() || filter.value.as_array().size() != 2) {
          return std::unexpected(ZevrinDbError::query(
              fmt::format("BETWEEN filter on column {} needs a JSON array of exactly two values", filter.column)));
        }
        break;
      default:
        break;
    }
  }
  return {};
}

}  // namespace zevrindb::core
