/*
 * Carries SQL text and its separately held parameters to libpq and turns the reply into a result
 * or an error. exec_bound does the whole trip: refusal_of screens the statement, WireParams lays
 * it out as parallel arrays, bound_outcome sorts the reply. send_bound just queues a statement, so
 * screening it and reading its results fall to the caller.
 */
#include "zevrindb/driver_postgres/bound_sql.hpp"

#include <charconv>

#include "zevrindb/driver_postgres/statement.hpp"

namespace zevrindb::driver_postgres {

namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

// Every item is quoted, so commas, braces, empty text and the word NULL stay plain data: the items
// a and b"c give {"a","b\"c"}, and no items give {}.
SqlParam SqlParam::text_array(std::span<const std::string> items) {
  std::string out = "{";
  for (const std::string& item : items) {
    if (out.size() > 1) out.push_back(',');
    out.push_back('"');
    for (char c : item) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out.push_back('}');
  return SqlParam{std::move(out), kTextArrayOid, false};
}

std::string BoundSql::bind(SqlParam param) {
  params.push_back(std::move(param));
  return "$" + std::to_string(params.size());
}

// libpq reads the SQL and text values as C strings, so an inner NUL would cut them short. Binary
// values travel with a length and may hold zero bytes.
std::optional<SqlError> refusal_of(const BoundSql& statement) {
  bool refused = has_nul(statement.sql);
  for (const SqlParam& param : statement.params) {
    if (!param.binary && param.value && has_nul(*param.value)) refused = true;
  }
  if (!refused) return std::nullopt;
  return SqlError::of_kind(error_sanitize::SqlErrorKind::InvalidArgument, std::string(driver::kNulRefusal), "libpq");
}

namespace {

// The parameter arrays libpq takes, pointing into the statement.
struct WireParams {
  // Values are borrowed, so the statement must outlive these arrays unchanged. An absent value
  // becomes a null pointer, which libpq sends as SQL NULL.
  explicit WireParams(const BoundSql& statement) {
    const std::size_t count = statement.params.size();
    types.resize(count);
    values.resize(count);
    lengths.resize(count);
    formats.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      const SqlParam& param = statement.params[i];
      types[i] = param.type;
      values[i] = param.value ? param.value->c_str() : nullptr;
      lengths[i] = param.value ? static_cast<int>(param.value->size()) : 0;
      formats[i] = param.binary ? 1 : 0;
    }
  }
  int count() const { return static_cast<int>(types.size()); }

  std::vector<Oid> types;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
};

}  // namespace

// A null result counts as fatal; pg_result_error then falls back on the connection's message.
// Aborted pipeline steps become errors too.
std::expected<PgResult, SqlError> bound_outcome(const PGconn* conn, PgResult result) {
  switch (result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR) {
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
      return result;
    default:
      return std::unexpected(pg_result_error(conn, result.get()));
  }
}

std::expected<PgResult, SqlError> exec_bound(PgConnection& conn, const BoundSql& statement) {
  if (auto refused = refusal_of(statement)) return std::unexpected(std::move(*refused));
  const WireParams wire(statement);
  PGconn* raw = conn.raw();
  PgResult result(PQexecParams(raw, statement.sql.c_str(), wire.count(), wire.types.data(), wire.values.data(),
                               wire.lengths.data(), wire.formats.data(), 0));
  return bound_outcome(raw, std::move(result));
}

bool send_bound(PgConnection& conn, const BoundSql& statement) {
  const WireParams wire(statement);
  return PQsendQueryParams(conn.raw(), statement.sql.c_str(), wire.count(), wire.types.data(), wire.values.data(),
                           wire.lengths.data(), wire.formats.data(), 0) == 1;
}

// PQcmdTuples gives decimal text, or empty text for commands without a count; parsing that fails
// and leaves 0.
std::uint64_t affected_rows(const PGresult* result) {
  const std::string_view text = PQcmdTuples(const_cast<PGresult*>(result));
  std::uint64_t count = 0;
  std::from_chars(text.data(), text.data() + text.size(), count);
  return count;
}

}  // namespace zevrindb::driver_postgres
