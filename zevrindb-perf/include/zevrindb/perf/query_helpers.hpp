#pragma once

// How every monitor runs one monitoring statement and reads its result: as a
// text table, with a missing privilege turned into a `PermissionError` that
// names the privilege and the grant, and other failures logged and passed
// over where a snapshot must not fail as a whole.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/entities/perf.hpp"
#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::perf {

using Driver = std::shared_ptr<const core::DatabaseDriver>;

// Column names in result order and rows of text cells in column order. A
// result without a row set reads as an empty table.
struct TextTable {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
};

// The failure of one monitoring statement, or of a caller's input refused
// before any statement ran.
struct QueryFailed {
  std::string message;  // the error's display text
};
struct InvalidInput {
  std::string message;
};
using QueryFailure = std::variant<core::PermissionError, QueryFailed, InvalidInput>;

// A cell as text: null empty, doubles in their shortest fixed form ("1",
// "NaN", "inf"), JSON compact, bytes as "0x" and upper-case hex digits.
std::string cell_text(const core::CellValue& cell);
TextTable text_table(const core::ExecutionResult& result);

// The statement through the driver's `execute` on the blocking pool, its
// result as the driver gives it (kill statements, whose rows say little).
boost::asio::awaitable<core::DbResult<core::ExecutionResult>> execute(Driver driver, std::string sql);

// The kinds without SQL send JSON command documents through `execute` and
// read documents back: all of them in order, none for a result of another
// kind; the driver's error unchanged.
boost::asio::awaitable<core::DbResult<std::vector<core::json::JsonValue>>> run_documents(Driver driver,
                                                                                         std::string command);

// A member of a JSON object as a signed 64-bit integer: 0 when the value is
// not an object, the member is missing, or it holds anything but an integer
// in range (3.0 included).
std::int64_t ji64(const core::json::JsonValue& document, std::string_view name);
// A member of a JSON object as text: a string as it stands, any other value
// in compact JSON with its leading and trailing double quotes removed; empty
// when missing or when the value is not an object.
std::string jstr(const core::json::JsonValue& document, std::string_view name);

// The statement through the driver's `execute` on the blocking pool; the
// driver's error unchanged.
boost::asio::awaitable<core::DbResult<TextTable>> query_rows(Driver driver, std::string sql);

// As query_rows; a failure whose text reads as a missing privilege becomes a
// PermissionError carrying that text and the caller's area, privilege and grant.
boost::asio::awaitable<std::expected<TextTable, QueryFailure>> try_query_for_top_queries(Driver driver, std::string sql,
                                                                                         std::string area,
                                                                                         std::string required_privilege,
                                                                                         std::string grant_sql);

// As try_query_for_top_queries, but any other failure is logged and reads as
// an empty table.
boost::asio::awaitable<std::expected<TextTable, core::PermissionError>> try_query(Driver driver, std::string sql,
                                                                                  std::string area,
                                                                                  std::string required_privilege,
                                                                                  std::string grant_sql);

// One snapshot section through try_query: its rows, or none with the
// permission notice appended to the snapshot (when `keep_notice`).
boost::asio::awaitable<std::optional<TextTable>> snapshot_section(const Driver& driver, core::PerfSnapshot& snapshot,
                                                                  std::string_view sql, std::string_view area,
                                                                  std::string_view privilege, std::string_view grant,
                                                                  bool keep_notice = true);

// Case-sensitive, on the text as it stands: the servers word these failures
// in lower case, so "PERMISSION DENIED" is not one.
bool is_permission_error(std::string_view text);

// Equal when ASCII letters are compared without case; other bytes exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The cell of the first column named `name` (ASCII case ignored); empty when
// there is no such column or the row is too short.
std::string cell(const std::vector<std::string>& columns, const std::vector<std::string>& row, std::string_view name);
std::optional<std::string> non_empty_cell(const std::vector<std::string>& columns, const std::vector<std::string>& row,
                                          std::string_view name);

// A signed decimal with an optional sign and nothing else; 0 for anything
// else, overflow included.
std::int64_t parse_count(std::string_view text);
// A decimal floating-point number (optional sign, fraction and exponent) and
// nothing else; 0.0 for anything else, "inf" and "nan" included.
double parse_float(std::string_view text);

inline constexpr std::uint32_t kMaxTopQueriesHours = 8760;  // a year
std::expected<void, QueryFailure> check_top_queries_hours_bound(std::optional<std::uint32_t> hours);

// Process ids of the kinds that number their sessions: ASCII digits only (the
// empty text passes; the server then refuses it). Nothing else may reach a
// kill statement.
bool is_numeric_pid(std::string_view pid);
// Oracle's "sid,serial#": at least one comma, every other character a digit.
bool is_oracle_pid(std::string_view pid);

// The connection figures from the first row's columns max_conn, total,
// active, idle and the waiting column (any case); all 0 without a row.
core::ConnectionStats connection_figures(const TextTable& table, std::string_view waiting = "waiting");

// One record per row, in row order.
template <typename Read>
auto map_rows(const TextTable& table, Read read) {
  std::vector<decltype(read(table.columns, table.rows.front()))> records;
  records.reserve(table.rows.size());
  for (const auto& row : table.rows) records.push_back(read(table.columns, row));
  return records;
}

// Where a kind's process list keeps each field of a process; a field whose
// column is not named is left out.
struct ProcessColumns {
  std::string_view pid;
  std::string_view serial = {};  // named: the pid is "pid,serial"
  std::string_view user;
  std::string_view database = {};
  std::string_view host = {};
  std::string_view command;
  std::string_view state = {};  // not named: the command
  std::string_view seconds;
  std::string_view sql;
  std::string_view wait_type = {};
  std::string_view wait_event = {};  // named: the wait reads "type:event"
  std::string_view idle_wait = {};   // the wait type of a session waiting for its client, left out
  std::string_view system = {};      // named: a true/false cell marking the server's own processes
  std::string_view killable = {};    // named: a true/false cell, whether the user may end it
};
// One process per row, in row order; empty database, host, SQL and wait
// cells are left out, and so are flags whose cell is neither true nor false.
std::vector<core::ActiveProcess> parse_processes(const TextTable& table, const ProcessColumns& columns);

// A kind's process-list statement through query_rows; the driver's error unchanged.
boost::asio::awaitable<core::DbResult<std::vector<core::ActiveProcess>>> process_list(
    Driver driver, std::string_view sql, std::vector<core::ActiveProcess> (*parse)(const TextTable& table));

// One waiting session of a blocking result, as a kind reads it from its row.
struct BlockedRow {
  std::string blocker_pid;
  std::optional<std::string> blocker_sql;  // kept from the blocker's first row
  std::string waiting_pid;
  std::optional<std::string> waiting_sql;
  std::int64_t wait_seconds = 0;
};
// One chain per blocker with its waiters in row order and the longest wait;
// the chains in the order their blockers first appear.
std::vector<core::BlockingChain> group_blocking(const TextTable& table,
                                                BlockedRow (*read)(const std::vector<std::string>& columns,
                                                                   const std::vector<std::string>& row));

// The kill statement through `execute`: "killed" answers the success text,
// a failure the error's display text. The caller has checked the pid.
boost::asio::awaitable<core::KillResult> run_kill(Driver driver, std::string pid, std::string sql, std::string killed);
// "KILL <pid>" for the kinds that end a numbered session so (MySQL, SQL
// Server), after the digits-only check; success reads "<noun> <pid> killed".
boost::asio::awaitable<core::KillResult> kill_numbered(Driver driver, std::string pid, std::string_view noun);

}  // namespace zevrindb::perf
