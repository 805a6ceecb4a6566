#include <array>

#include "zevrindb/core/unicode.hpp"
#include "sql_noise.hpp"
#include "zevrindb/driver_mssql/statement.hpp"

namespace zevrindb::driver_mssql {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

// White space, line comments and block comments before the first word.
std::size_t skip_leading_noise(std::string_view sql, std::size_t at) {
  while (at < sql.size()) {
    if (is_blank(sql[at])) {
      ++at;
    } else if (sql.compare(at, 2, "--") == 0) {
      const std::size_t end = sql.find('\n', at + 2);
      at = end == std::string_view::npos ? sql.size() : end;
    } else if (sql.compare(at, 2, "/*") == 0) {
      const std::size_t end = sql.find("*/", at + 2);
      at = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  return at;
}

StatementDispatch classify_dispatch(std::string_view sql) {
  const std::string upper = core::unicode_upper(sql.substr(skip_leading_noise(sql, 0)));
  const auto starts = [&](std::string_view prefix) { return upper.starts_with(prefix); };
  for (std::string_view p : {"SELECT", "WITH", "EXEC", "SP_", "EXPLAIN"}) {
    if (starts(p)) return StatementDispatch::Rows;
  }
  bool ddl = false;
  for (std::string_view p : {"CREATE ", "ALTER ", "DROP ", "TRUNCATE ", "GRANT ", "REVOKE ", "DENY "}) {
    ddl = ddl || starts(p);
  }
  for (std::string_view p : {"SET ", "USE ", "BEGIN TRAN", "COMMIT", "ROLLBACK", "SAVE TRAN"}) {
    if (starts(p)) return StatementDispatch::Batch;
  }
  return ddl ? StatementDispatch::Batch : StatementDispatch::Count;
}

bool leads_with_data_change(std::string_view sql) {
  const std::size_t at = skip_leading_noise(sql, 0);
  for (std::string_view keyword : {"INSERT", "UPDATE", "DELETE", "MERGE"}) {
    if (match_keyword_at(sql, at, keyword)) return true;
  }
  return false;
}

}  // namespace zevrindb::driver_mssql
