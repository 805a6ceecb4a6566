/*
 * Runs SQL through the PostgreSQL driver with Redshift's options and value conversion, and
 * shortens the server's version text.
 */
#include "zevrindb/driver_postgres/statement.hpp"

#include "zevrindb/driver_redshift/driver.hpp"
#include "zevrindb/driver_redshift/types.hpp"

namespace zevrindb::driver_redshift::driver {

namespace pg = driver_postgres::driver;

bool is_query_statement(std::string_view sql) { return pg::returns_rows(sql); }

// The classify text is the statement without any search-path prefix, so that the prefix does not
// decide whether rows are expected. A difference in length from sql is the sign that a prefix is
// there.
pg::StatementResult try_execute_on_conn(PgConnection& conn, std::string_view sql, std::string_view classify,
                                        std::uint32_t max_rows) {
  return pg::try_run_query(conn, sql, max_rows,
                           pg::QueryOptions{.single_statement = false,
                                            .simple_non_row = true,
                                            .classify = classify,
                                            .conversion = &redshift_value_conversion(),
                                            // The search-path prefix is one statement.
                                            .prefix_statements = sql.size() != classify.size() ? 1U : 0U});
}

// Keeps two words from "Redshift" on: "PostgreSQL 8.0.2 on i686, Redshift 1.0.5" gives "Redshift
// 1.0.5". Without that word the text is cut before " on ", or kept whole if " on " is absent too.
std::string short_server_version(std::string_view version) {
  const auto at = version.find("Redshift");
  if (at == std::string_view::npos) return std::string(version.substr(0, version.find(" on ")));
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::string out;
  std::size_t pos = at;
  for (int words = 0; words < 2; ++words) {
    while (pos < version.size() && is_blank(version[pos])) ++pos;
    // Text that ends after the first word gives that word alone, without a trailing blank.
    if (pos == version.size()) break;
    const std::size_t start = pos;
    while (pos < version.size() && !is_blank(version[pos])) ++pos;
    if (!out.empty()) out.push_back(' ');
    out.append(version.substr(start, pos - start));
  }
  return out;
}

}  // namespace zevrindb::driver_redshift::driver
