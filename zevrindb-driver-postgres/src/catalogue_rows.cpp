/*
 * Runs catalogue queries on pooled connections and reads the rows that come back. run_catalogue
 * borrows a connection, has exec_catalogue run the statement, with a lock timeout if the limits
 * ask for one, and turns failures into ZevrinDbError. CatalogueRow then finds values by column
 * name. Its readers all go through raw: the optional ones answer nullopt for a value they cannot
 * use, the others turn that into an error naming the column.
 */
#include "zevrindb/driver_postgres/catalogue_rows.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>

namespace zevrindb::driver_postgres::schema {

using core::DbResult;
using core::ZevrinDbError;

namespace {

ZevrinDbError unreadable(std::string_view column) {
  return ZevrinDbError::query(fmt::format("catalogue row without a readable {} value", column));
}

// Just text is folded to upper case, so word must already be upper case: null matches NULL, but
// nothing lower-case in word could ever match.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace

// A missing column, an SQL NULL and a binary-format column all give nullopt. The view points into
// the PGresult and is valid only until that is cleared, which is why optional_text copies it.
std::optional<std::string_view> CatalogueRow::raw(std::string_view column) const {
  const int fields = PQnfields(result_);
  for (int i = 0; i < fields; ++i) {
    if (column != PQfname(result_, i)) continue;
    if (PQgetisnull(result_, row_, i) || PQfformat(result_, i) != 0) return std::nullopt;
    return std::string_view(PQgetvalue(result_, row_, i), static_cast<std::size_t>(PQgetlength(result_, row_, i)));
  }
  return std::nullopt;
}

DbResult<std::string> CatalogueRow::text(std::string_view column) const {
  auto value = optional_text(column);
  if (!value) return std::unexpected(unreadable(column));
  return std::move(*value);
}

DbResult<bool> CatalogueRow::boolean(std::string_view column) const {
  const auto value = optional_boolean(column);
  if (!value) return std::unexpected(unreadable(column));
  return *value;
}

DbResult<std::vector<std::string>> CatalogueRow::text_array(std::string_view column) const {
  const auto value = raw(column);
  auto items = value ? parse_text_array(*value) : std::nullopt;
  if (!items) return std::unexpected(unreadable(column));
  return std::move(*items);
}

std::optional<std::string> CatalogueRow::optional_text(std::string_view column) const {
  const auto value = raw(column);
  if (!value) return std::nullopt;
  return std::string(*value);
}

std::optional<bool> CatalogueRow::optional_boolean(std::string_view column) const {
  const auto value = raw(column);
  // An empty optional compares unequal to both letters, so a missing value falls through to
  // nullopt.
  if (value == "t") return true;
  if (value == "f") return false;
  return std::nullopt;
}

std::optional<std::int64_t> CatalogueRow::optional_int64(std::string_view column) const {
  const auto value = raw(column);
  if (!value) return std::nullopt;
  std::int64_t number = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), number);
  // The whole value must be consumed: 12x stops at the x and is refused, as is a number too large
  // for 64 bits.
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return number;
}

std::optional<char> CatalogueRow::optional_code(std::string_view column) const {
  const auto value = raw(column);
  if (!value || value->size() != 1) return std::nullopt;
  return value->front();
}

// Reads a one-dimensional array literal and gives nullopt for anything else. For {a,"b,c"} end is
// 8: a is read at 1, the comma at 2 is skipped, the quoted b,c starts at 3, and at reaches 8 after
// the closing quote.
std::optional<std::vector<std::string>> parse_text_array(std::string_view text) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
  std::vector<std::string> items;
  std::size_t at = 1;
  const std::size_t end = text.size() - 1;
  if (at == end) return items;
  while (true) {
    std::string item;
    if (at < end && text[at] == '"') {
      ++at;
      while (at < end && text[at] != '"') {
        // A backslash makes the next character literal, so an escaped quote does not end the item.
        if (text[at] == '\\') ++at;
        if (at >= end) return std::nullopt;
        item.push_back(text[at++]);
      }
      if (at >= end) return std::nullopt;
      ++at;
    } else {
      const std::size_t start = at;
      while (at < end && text[at] != ',') {
        if (text[at] == '{' || text[at] == '}' || text[at] == '"') return std::nullopt;
        ++at;
      }
      item.assign(text.substr(start, at - start));
      // PostgreSQL writes an unquoted NULL for a null element, which a string cannot hold, so the
      // array is refused; a quoted "NULL" is ordinary text. An empty unquoted item, as after the
      // comma in {a,}, is malformed.
      if (item.empty() || equals_ignoring_ascii_case(item, "NULL")) return std::nullopt;
    }
    items.push_back(std::move(item));
    if (at == end) return items;
    if (text[at] != ',') return std::nullopt;
    ++at;
  }
}

std::expected<PgResult, SqlError> exec_catalogue(PgConnection& conn, const BoundSql& statement,
                                                 const CatalogueLimits& limits) {
  if (!limits.lock_wait) return exec_bound(conn, statement);
  // send_bound does not screen the statement, so this must happen before the pipeline opens.
  if (auto refused = refusal_of(statement)) return std::unexpected(std::move(*refused));
  // The transaction, its bound, the statement and the rollback go out as one
  // pipeline: one round trip where there were three. SET LOCAL ends with the
  // transaction, so the pooled connection keeps its own setting; a connection
  // the rollback leaves unfit is not lent again.
  PGconn* raw = conn.raw();
  const BoundSql begin{"BEGIN READ ONLY", {}};
  // SET takes no bound parameters, so the number is formatted into the text.
  const BoundSql bound{fmt::format("SET LOCAL lock_timeout = {}", limits.lock_wait->count()), {}};
  const BoundSql rollback{"ROLLBACK", {}};
  const std::array<const BoundSql*, 4> steps{&begin, &bound, &statement, &rollback};
  if (PQenterPipelineMode(raw) != 1) return std::unexpected(pg_result_error(raw, nullptr));
  bool sent = true;
  // Once one send fails, the short-circuit skips the remaining steps and the sync.
  for (const BoundSql* step : steps) sent = sent && send_bound(conn, *step);
  sent = sent && PQpipelineSync(raw) == 1;
  std::array<PgResult, 4> results;
  if (sent) {
    // Each step ends with a null result; after a failure the later steps come
    // back aborted, and the sync's own result closes the pipeline.
    for (PgResult& last : results) {
      while (PGresult* next = PQgetResult(raw)) last = PgResult(next);
    }
    const PgResult sync(PQgetResult(raw));
  }
  // This error stands if sending failed; otherwise the loop below replaces it.
  std::expected<PgResult, SqlError> outcome = std::unexpected(pg_result_error(raw, nullptr));
  if (sent) {
    // Checking BEGIN, the timeout and the statement in order reports the first real failure rather
    // than the aborted result of a later step. On success the statement's own result is left in
    // outcome; the rollback's is not examined.
    for (std::size_t i = 0; i < 3; ++i) {
      outcome = bound_outcome(raw, std::move(results[i]));
      if (!outcome) break;
    }
  }
  // libpq refuses to leave pipeline mode while results are pending, so they are drained before the
  // second try.
  if (PQexitPipelineMode(raw) != 1) {
    while (PGresult* left = PQgetResult(raw)) PQclear(left);
    (void)PQexitPipelineMode(raw);
  }
  // The statement failed and the pipelined rollback was skipped.
  if (PQpipelineStatus(raw) == PQ_PIPELINE_OFF && PQtransactionStatus(raw) != PQTRANS_IDLE) {
    (void)conn.exec("ROLLBACK");
  }
  return outcome;
}

// 55P03 is PostgreSQL's lock_not_available, the code raised when lock_timeout runs out.
bool is_lock_wait_error(const SqlError& error) {
  return error.kind == error_sanitize::SqlErrorKind::Database && error.database.code == "55P03";
}

DbResult<PgResult> run_catalogue(PgPool& pool, const BoundSql& statement, const CatalogueLimits& limits) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(ZevrinDbError::query(pool_error_to_sql(lease.error()).display()));
  // Held in a named variable so that it lasts through the query; being declared after the lease,
  // it is destroyed before the lease is.
  const auto bounded = (**lease)->bound_to_call();
  auto result = exec_catalogue(***lease, statement, limits);
  if (!result && is_lock_wait_error(result.error())) {
    return std::unexpected(ZevrinDbError::query(
        "another session holds a lock on a table this needs; try again once that session's transaction ends"));
  }
  if (!result) return std::unexpected(ZevrinDbError::query(result.error().display()));
  return std::move(*result);
}

// The order of binding fixes the numbering: sql must use $1 for the schema and $2 for the table.
BoundSql with_names(std::string_view sql, std::string_view schema, std::string_view table) {
  BoundSql statement{std::string(sql), {}};
  statement.bind(SqlParam::text(std::string(schema)));
  statement.bind(SqlParam::text(std::string(table)));
  return statement;
}

}  // namespace zevrindb::driver_postgres::schema
