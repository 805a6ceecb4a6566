#include "zevrindb/core/sql_nul.hpp"

#include <fmt/format.h>

namespace zevrindb::core {

std::expected<void, ZevrinDbError> refuse_nul_in_sql(std::string_view sql) {
  const std::size_t at = sql.find('\0');
  if (at == std::string_view::npos) return {};
  return std::unexpected(ZevrinDbError::bad_request(
      fmt::format("SQL text contains a NUL byte (0x00) at byte offset {}; remove it and run the statement again", at)));
}

}  // namespace zevrindb::core
