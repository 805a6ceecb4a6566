#pragma once

// Reads of a fetched thick row where a value must be there.

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "zevrindb/driver_oracle/oci/client.hpp"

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

}  // namespace zevrindb::driver_oracle::schema
