#pragma once

// Running one user statement on one connection: the part shared by the
// driver's own statements and by pinned sessions.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/driver_postgres/connection.hpp"
#include "zevrindb/driver_postgres/types.hpp"

namespace zevrindb::driver_postgres::driver {

// libpq takes statements and values as C strings, which a U+0000 would cut
// short without a word; such a text is refused before anything is sent.
inline constexpr std::string_view kNulRefusal = "text values cannot contain NUL (0x00) characters";

struct StatementFailure {
  SqlError error;
  // Whether the statement itself went to the server. When it did not (the
  // send failed, or the read-only transaction could not begin), it cannot
  // have been applied and may be run again elsewhere.
  bool statement_sent = false;
};

struct StatementOutcome {
  core::ExecutionResult result;
  // The row cap cut the answer while the server still sends the rest: the
  // statement runs to its end on the server, and the connection must read
  // what remains (PgConnection::discard_pending) before it runs anything else.
  // A lone read outside a transaction block is cancelled instead and never
  // left pending.
  bool pending = false;
};

using StatementResult = std::expected<StatementOutcome, StatementFailure>;

struct QueryOptions {
  // Row statements also travel over the extended protocol, which takes one
  // statement per call, instead of the simple protocol, which takes several.
  bool single_statement = false;
  // Texts that return no rows travel over the simple protocol too, so they
  // may hold several statements; the affected count is their sum.
  bool simple_non_row = false;
  // The text the keyword test reads when the text sent carries a prefix of
  // the driver's own.
  std::optional<std::string_view> classify = {};
  // How values become cells.
  const ValueConversion* conversion = &pg_value_conversion();
  // Rows stop, as at the row cap, once their compact JSON passes this many bytes.
  std::optional<std::uint64_t> max_result_bytes = {};
  // Statements of the driver's own that the text sent starts with, left out
  // of the result's statement count.
  std::uint64_t prefix_statements = 0;
};

// Whether the text is sent as a read: its first word after leading white
// space, comments and parentheses is SELECT, WITH, SHOW, EXPLAIN, TABLE or
// VALUES. Whether it answers rows is the server's answer, not this test.
bool returns_rows(std::string_view sql);

// A read, or a text of several statements, goes over the simple protocol;
// any other text as a single statement over the extended protocol (texts of
// several statements too with `simple_non_row`). The answer is the last
// statement's: rows (up to `max_rows`; `truncated` when there were more) when
// it described columns, with the count of the rows a RETURNING statement
// changed; otherwise its affected-row count; with the number of statements
// the server ran. An error anywhere drops the rows read before it, and the
// server runs nothing after it.
StatementResult try_run_query(PgConnection& conn, std::string_view sql, std::uint32_t max_rows,
                              const QueryOptions& options = {});

// try_run_query (rows also cut at `max_result_bytes`), and when `read_only`, inside "BEGIN READ ONLY" with every
// text sent as one extended-protocol statement, so that no statement inside
// it can end the transaction and go on writing. The transaction is committed
// after success and rolled back after an error; an answer cut at the cap is
// cancelled on the server (it can only read) and never left pending.
StatementResult run_statement(PgConnection& conn, std::string_view sql, std::uint32_t max_rows, bool read_only,
                              std::optional<std::uint64_t> max_result_bytes = std::nullopt);

}  // namespace zevrindb::driver_postgres::driver
