#include "zevrindb/driver_oracle/schema.hpp"

#include "zevrindb/core/unicode.hpp"
#include "zevrindb/driver_oracle/types.hpp"

namespace zevrindb::driver_oracle::schema {

oci::ClientResult<std::optional<std::string>> single_text(oci::Connection& conn, std::string_view sql,
                                                         const std::vector<std::string>& binds) {
  auto rows = conn.query(sql, binds);
  if (!rows) return std::unexpected(rows.error());
  auto fetched = (*rows)->fetch();
  if (!fetched) return std::unexpected(fetched.error());
  if (!*fetched) {
    oci::OracleError error;
    error.text = "the query returned no row";
    return std::unexpected(error);
  }
  return (*rows)->column_text(0);
}

std::optional<std::string> get_view_definition(oci::Connection& conn, std::string_view schema, std::string_view view) {
  const std::string owner = core::unicode_upper(schema);
  const std::string name = core::unicode_upper(view);
  auto text = single_text(conn, kViewTextQuery, {owner, name});
  if (!text || !*text) return std::nullopt;
  return create_view_text(owner, name, **text);
}

}  // namespace zevrindb::driver_oracle::schema
