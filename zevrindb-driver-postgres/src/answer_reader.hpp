#pragma once

// The pieces of a user statement that the blocking run and the run waited
// for in the reactor share: sending it, reading its answer result by result,
// and what becomes of an answer cut short.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "zevrindb/driver_postgres/statement.hpp"

namespace zevrindb::driver_postgres::driver {

using Clock = std::chrono::steady_clock;

struct SentQuery {
  Clock::time_point start;
  bool idle_before = false;  // no transaction block was open
};

// Sends the text (see try_run_query for the protocol chosen) and asks for rows
// one at a time, so a capped answer is never held whole. In non-blocking mode
// the text may still wait in libpq's buffer for a flush.
std::expected<SentQuery, StatementFailure> send_query(PgConnection& conn, std::string_view sql,
                                                      const QueryOptions& options);

// Takes the results of one answer in the order PQgetResult gives them. A
// text of several statements answers with its last statement's result; the
// row cap and the byte budget count that statement's rows.
class AnswerReader {
 public:
  AnswerReader(PgConnection& conn, std::string_view sql, std::uint32_t max_rows, const QueryOptions& options,
               Clock::time_point start);

  // False once no more is wanted: the row cap or byte budget cut the answer,
  // or it cannot be read any further.
  bool take(PgResult result);
  StatementResult finish();

 private:
  void begin_statement();
  bool stop_at_cut();

  PgConnection& conn_;
  std::string_view sql_;
  std::uint32_t max_rows_;
  std::optional<std::uint64_t> max_result_bytes_;
  const ValueConversion& conversion_;
  Clock::time_point start_;
  core::QueryResult out_;
  std::optional<RowDecoder> decoder_;
  Clock::duration converting_{};
  std::optional<SqlError> error_;
  bool several_;            // the text may hold more than one statement
  std::uint64_t prefixed_;  // statements of the driver's own ahead of the caller's
  std::uint64_t completed_ = 0;
  bool between_ = false;  // the last result ended a statement
  bool cut_ = false;      // this statement's rows were cut
  bool stopped_ = false;  // reading stopped with the answer unread
  bool has_rows_ = false;
  std::uint64_t bytes_ = 0;
  std::uint64_t affected_ = 0;
  std::optional<std::uint64_t> changed_;
};

// A lone read in its own transaction loses nothing when stopped: the server
// stops producing rows nobody will see, and the connection is free at once.
// Inside a transaction the user opened, a cancel would abort it, so the rest
// is read instead.
bool stop_cut_answer(const StatementResult& outcome, const SentQuery& sent, std::string_view sql);

// A text holding U+0000 is refused before anything is sent.
std::optional<StatementFailure> refuse_nul(std::string_view sql);
// refuse_nul, and a text of several statements, for a read-only transaction.
std::optional<StatementFailure> refuse_read_only(std::string_view sql);

// Inside "BEGIN READ ONLY" every text is one extended-protocol statement, so
// that no statement inside it can end the transaction and go on writing.
inline QueryOptions read_only_options(std::optional<std::uint64_t> max_result_bytes) {
  return QueryOptions{.single_statement = true, .max_result_bytes = max_result_bytes};
}

}  // namespace zevrindb::driver_postgres::driver
