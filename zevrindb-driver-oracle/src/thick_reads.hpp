#pragma once

// Reads of a fetched thick row where a value must be there.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "zevrindb/driver_oracle/oci/client.hpp"
#include "zevrindb/driver_oracle/schema.hpp"

namespace zevrindb::driver_oracle::schema {

// Column `index` as text; NULL fails like a value that does not convert.
inline oci::ClientResult<std::string> required_text(oci::Rows& rows, std::uint32_t index) {
  auto text = rows.column_text(index);
  if (!text) return std::unexpected(text.error());
  if (!*text) {
    oci::OracleError error;
    error.text = fmt::format("column {} is NULL where a text is required", index);
    return std::unexpected(error);
  }
  return std::move(**text);
}

// Column `index` as text, none when NULL or unreadable.
inline std::optional<std::string> optional_text(oci::Rows& rows, std::uint32_t index) {
  auto text = rows.column_text(index);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Runs `sql` with `binds` and hands each fetched row to `read`; the first
// failure ends the whole read with schema::query_err.
template <typename T, typename Read>
core::DbResult<std::vector<T>> read_rows(oci::Connection& conn, std::string_view sql,
                                         const std::vector<std::string>& binds, Read read) {
  auto rows = conn.query(sql, binds);
  if (!rows) return std::unexpected(query_err(rows.error()));
  std::vector<T> out;
  while (true) {
    auto fetched = (*rows)->fetch();
    if (!fetched) return std::unexpected(query_err(fetched.error()));
    if (!*fetched) return out;
    oci::ClientResult<T> record = read(**rows);
    if (!record) return std::unexpected(query_err(record.error()));
    out.push_back(std::move(*record));
  }
}

}  // namespace zevrindb::driver_oracle::schema
