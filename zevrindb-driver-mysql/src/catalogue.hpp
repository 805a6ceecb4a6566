#pragma once

// Running catalogue statements and mapping their rows.

#include <expected>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "connection.hpp"
#include "zevrindb/core/error.hpp"

namespace zevrindb::driver_mysql {

// Every row of `sql` through `map`. A statement failure is a Query error with
// the client's text unchanged; a row `map` refuses ends the call with its error.
template <typename T>
std::expected<std::vector<T>, core::ZevrinDbError> catalogue_rows(
    MysqlConnection& conn, std::string_view sql, std::span<const BindValue> params,
    const std::function<std::expected<T, core::ZevrinDbError>(const RowView&)>& map) {
  std::vector<T> out;
  std::optional<core::ZevrinDbError> refused;
  auto ran = conn.run(sql, params, [&](const RowView& row) {
    auto item = map(row);
    if (!item) {
      refused = std::move(item.error());
      return false;
    }
    out.push_back(std::move(*item));
    return true;
  });
  if (!ran) return std::unexpected(core::ZevrinDbError::query(ran.error().error.display()));
  if (refused) return std::unexpected(std::move(*refused));
  return out;
}

}  // namespace zevrindb::driver_mysql
