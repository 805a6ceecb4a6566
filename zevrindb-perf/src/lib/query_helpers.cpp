/*
 * Runs SQL and document commands through a driver and hands the results on as plain text tables or
 * JSON documents. execute, run_documents and query_rows pass a closure to core::run_blocking, so
 * callers await the driver call instead of making it inside the coroutine. Failures are sorted on
 * the way up: try_query_for_top_queries tells refusals from other errors by message text,
 * try_query logs the others and answers with an empty table, and snapshot_section files refusals
 * in a snapshot. The parsing helpers then look cells up by column name and read missing or
 * unreadable figures as zero, so one odd cell does not fail a whole result.
 */
#include "zevrindb/perf/query_helpers.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::perf {

namespace {

constexpr std::string_view kTarget = "zevrindb_perf";

std::string double_text(double value) {
  // Handled before to_chars so that the spelling is fixed here. parse_float reads all three words
  // back as 0.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Shortest round-trip digits in fixed notation: 1.0 gives "1", 1e20 all its digits.
  std::array<char, 400> buffer{};
  // 400 characters hold any double in fixed notation: the largest has 309 digits before the point,
  // and the smallest need fewer than 330 characters with sign and leading zeros.
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buffer.data(), end);
}

// Two upper-case hex digits for each byte after the prefix: the bytes 10 and 255 give "0x0AFF",
// and an empty span gives just "0x".
std::string bytes_text(std::span<const std::uint8_t> bytes) {
  std::string out = "0x";
  out.reserve(2 + bytes.size() * 2);
  for (const std::uint8_t byte : bytes) fmt::format_to(std::back_inserter(out), "{:02X}", byte);
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Null becomes an empty string, so from here on a null and an empty text look the same.
// non_empty_cell relies on this and reports both as absent.
std::string cell_text(const core::CellValue& cell) {
  switch (cell.kind()) {
    case core::CellValue::Kind::Null:
      return {};
    case core::CellValue::Kind::Bool:
      return cell.as_bool() ? "true" : "false";
    case core::CellValue::Kind::Int:
      return std::to_string(cell.as_int());
    case core::CellValue::Kind::Float:
      return double_text(cell.as_float());
    case core::CellValue::Kind::Text:
      return std::string(cell.text());
    case core::CellValue::Kind::Json:
      return std::string(cell.json_text());
    case core::CellValue::Kind::Bytes:
      return bytes_text(cell.bytes());
  }
  // Reached only for a kind the switch does not list. With no default case, a compiler that checks
  // enum switches can point out a newly added kind.
  return {};
}

// A result that is not a QueryResult gives a table without columns or rows, not an error. Rows
// keep their order and their own length, so a row may be shorter than the column list; cell()
// copes with that.
TextTable text_table(const core::ExecutionResult& result) {
  TextTable table;
  const auto* rows = std::get_if<core::QueryResult>(&result.value);
  if (rows == nullptr) return table;
  table.columns.reserve(rows->columns.size());
  for (const core::Column& column : rows->columns) table.columns.push_back(column.name);
  table.rows.reserve(rows->rows.size());
  for (const core::Row& row : rows->rows) {
    std::vector<std::string>& texts = table.rows.emplace_back();
    texts.reserve(row.size());
    for (const core::CellValue& value : row) texts.push_back(cell_text(value));
  }
  return table;
}

// Driver and statement are taken by value and moved into the closure, which therefore owns what it
// uses while the coroutine is suspended.
boost::asio::awaitable<core::DbResult<core::ExecutionResult>> execute(Driver driver, std::string sql) {
  auto run = [driver = std::move(driver), sql = std::move(sql)] { return driver->execute(sql); };
  co_return co_await core::run_blocking(std::move(run));
}

// Driver errors pass through unchanged, while a successful result of another kind than documents
// counts as an empty list. Callers must therefore be ready for success with nothing in it.
boost::asio::awaitable<core::DbResult<std::vector<core::json::JsonValue>>> run_documents(Driver driver,
                                                                                         std::string command) {
  auto run = [driver = std::move(driver),
              command = std::move(command)]() -> core::DbResult<std::vector<core::json::JsonValue>> {
    auto result = driver->execute(command);
    if (!result) return std::unexpected(std::move(result.error()));
    auto* documents = std::get_if<core::DocumentResult>(&result->value);
    if (documents == nullptr) return std::vector<core::json::JsonValue>{};
    // The result is local to the closure, so its documents can be moved out instead of copied.
    return std::move(documents->documents);
  };
  co_return co_await core::run_blocking(std::move(run));
}

// A missing member, a value to_int64 cannot convert and a document that is not an object all give
// 0, so the caller cannot tell them from a real 0.
std::int64_t ji64(const core::json::JsonValue& document, std::string_view name) {
  if (!document.is_object()) return 0;
  const core::json::JsonValue* value = document.as_object().find(name);
  if (value == nullptr) return 0;
  return value->to_int64().value_or(0);
}

// Strings come back as they are; any other value comes back as compact JSON with quotes trimmed
// from both ends. The number 42 gives "42", and a member that is present but null gives the text
// "null", not an empty string.
std::string jstr(const core::json::JsonValue& document, std::string_view name) {
  if (!document.is_object()) return {};
  const core::json::JsonValue* value = document.as_object().find(name);
  if (value == nullptr) return {};
  if (value->is_string()) return value->as_string();
  std::string text = core::json::to_compact(*value);
  const std::size_t first = text.find_first_not_of('"');
  // Text made of nothing but quotes has no first character to keep, and substr would throw if
  // given npos.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of('"') - first + 1);
}

// The conversion to text also runs inside the closure, so large results are not formatted on the
// awaiting coroutine, and the raw result is gone once the table is built.
boost::asio::awaitable<core::DbResult<TextTable>> query_rows(Driver driver, std::string sql) {
  auto run = [driver = std::move(driver), sql = std::move(sql)]() -> core::DbResult<TextTable> {
    auto result = driver->execute(sql);
    if (!result) return std::unexpected(std::move(result.error()));
    return text_table(*result);
  };
  co_return co_await core::run_blocking(std::move(run));
}

// The message text alone decides the kind of failure. The area, privilege and grant statement are
// used just for a refusal; any other failure carries only its message.
boost::asio::awaitable<std::expected<TextTable, QueryFailure>> try_query_for_top_queries(Driver driver, std::string sql,
                                                                                         std::string area,
                                                                                         std::string required_privilege,
                                                                                         std::string grant_sql) {
  auto rows = co_await query_rows(std::move(driver), std::move(sql));
  if (rows) co_return std::move(*rows);
  std::string text = rows.error().message();
  if (is_permission_error(text)) {
    co_return std::unexpected(QueryFailure(
        core::PermissionError{std::move(area), std::move(text), std::move(required_privilege), std::move(grant_sql)}));
  }
  co_return std::unexpected(QueryFailure(QueryFailed{std::move(text)}));
}

// Only a refusal reaches the caller as an error. Other failures are logged and answered with an
// empty table, so an empty table does not prove that the query ran and found nothing.
boost::asio::awaitable<std::expected<TextTable, core::PermissionError>> try_query(Driver driver, std::string sql,
                                                                                  std::string area,
                                                                                  std::string required_privilege,
                                                                                  std::string grant_sql) {
  // Copied first because area is moved into the call below, while the log entries after it still
  // need the name.
  const std::string logged_area = area;
  auto rows = co_await try_query_for_top_queries(std::move(driver), std::move(sql), std::move(area),
                                                 std::move(required_privilege), std::move(grant_sql));
  if (rows) co_return std::move(*rows);
  if (auto* permission = std::get_if<core::PermissionError>(&rows.error())) {
    co_return std::unexpected(std::move(*permission));
  }
  if (const auto* failed = std::get_if<QueryFailed>(&rows.error())) {
    core::logging::warn(kTarget, "Performance query failed (non-permission)",
                        {core::logging::field("area", logged_area), core::logging::field("error", failed->message)});
  } else if (const auto* refused = std::get_if<InvalidInput>(&rows.error())) {
    core::logging::warn(kTarget, "Performance query rejected (invalid input)",
                        {core::logging::field("area", logged_area), core::logging::field("error", refused->message)});
  }
  co_return TextTable{};
}

// An empty optional means the query was refused; a query that failed for another reason still
// gives an empty table. The driver and snapshot are held by reference and the texts as views
// across the await, so the caller must keep them alive until it completes.
boost::asio::awaitable<std::optional<TextTable>> snapshot_section(const Driver& driver, core::PerfSnapshot& snapshot,
                                                                  std::string_view sql, std::string_view area,
                                                                  std::string_view privilege, std::string_view grant,
                                                                  bool keep_notice) {
  auto rows =
      co_await try_query(driver, std::string(sql), std::string(area), std::string(privilege), std::string(grant));
  if (rows) co_return std::move(*rows);
  // With keep_notice off the refusal is dropped here, and the caller sees nothing but the empty
  // optional.
  if (keep_notice) snapshot.permission_errors.push_back(std::move(rows.error()));
  co_return std::nullopt;
}

// Folds only A to Z, whatever the locale: "PID" equals "pid", but bytes outside ASCII must match
// exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  constexpr auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The search is case-sensitive and takes a mark anywhere in the text. Oracle answers ORA-00942
// (table or view does not exist) for objects the account may not see as well, so it counts as a
// refusal, as does a missing pg_stat_statements.
bool is_permission_error(std::string_view text) {
  static constexpr std::array<std::string_view, 9> kMarks = {
      "denied",        "permission",   "privilege",
      "Access denied", "insufficient", "must be member of role",
      "ORA-00942",     "ORA-01031",    "\"pg_stat_statements\" does not exist"};
  for (const std::string_view mark : kMarks) {
    if (text.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

// The first column whose name matches, ignoring case, decides. If the row is too short for it, the
// answer is empty and later columns of the same name are not tried. An unknown column also gives
// an empty string.
std::string cell(const std::vector<std::string>& columns, const std::vector<std::string>& row, std::string_view name) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!equals_ignoring_ascii_case(columns[i], name)) continue;
    return i < row.size() ? row[i] : std::string();
  }
  return {};
}

std::optional<std::string> non_empty_cell(const std::vector<std::string>& columns, const std::vector<std::string>& row,
                                          std::string_view name) {
  std::string text = cell(columns, row, name);
  if (text.empty()) return std::nullopt;
  return text;
}

// The whole text must be one integer that fits 64 bits: "+5" gives 5 and "-5" gives -5, while
// "12.5", " 7", "12ab" and an overflowing number all give 0.
std::int64_t parse_count(std::string_view text) {
  // from_chars takes a minus sign but no plus sign; a plus must be followed by a digit.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // Without this check "+-5" would lose its plus and be read as -5.
    if (text.empty() || !is_digit(text.front())) return 0;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Reads decimal and exponent forms, so "1.5e3" gives 1500. Trailing text, words such as "-inf" and
// values out of range give 0.
double parse_float(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  // from_chars would also take "inf", "nan" and a sign-less plus; a number starts with a digit or a point.
  if (digits.empty() || !(is_digit(digits.front()) || digits.front() == '.')) return 0.0;
  double value = 0.0;
  // Only a plus is skipped; a minus stays in the range because from_chars reads it itself.
  const char* first = text.starts_with('+') ? text.data() + 1 : text.data();
  const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0.0;
  return value;
}

// No value passes, and so does the limit itself; the first refused value is kMaxTopQueriesHours +
// 1.
std::expected<void, QueryFailure> check_top_queries_hours_bound(std::optional<std::uint32_t> hours) {
  if (!hours || *hours <= kMaxTopQueriesHours) return {};
  return std::unexpected(
      QueryFailure(InvalidInput{fmt::format("'hours' must be <= {} (got {})", kMaxTopQueriesHours, *hours)}));
}

// Signs, blanks and separators are all refused: "12" passes, "-12" and "12 " do not.
bool is_numeric_pid(std::string_view pid) {
  for (const char c : pid) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Expects the joined form parse_processes builds when a serial column is set, such as "12,345". A
// plain "12" is refused for want of a comma.
bool is_oracle_pid(std::string_view pid) {
  if (pid.find(',') == std::string_view::npos) return false;
  for (const char c : pid) {
    if (c != ',' && !is_digit(c)) return false;
  }
  return true;
}

// Reads just the first row and returns default figures when there is none. The lock column's name
// is a parameter because it is not the same for each caller's query; a column the table lacks
// counts as 0.
core::ConnectionStats connection_figures(const TextTable& table, std::string_view waiting) {
  core::ConnectionStats stats;
  if (table.rows.empty()) return stats;
  const auto& c = table.columns;
  const auto& row = table.rows.front();
  stats.max_connections = parse_count(cell(c, row, "max_conn"));
  stats.current_connections = parse_count(cell(c, row, "total"));
  stats.active_queries = parse_count(cell(c, row, "active"));
  stats.idle_connections = parse_count(cell(c, row, "idle"));
  stats.waiting_on_locks = parse_count(cell(c, row, waiting));
  return stats;
}

namespace {

// Drivers write a boolean as true/false, MariaDB as 1/0.
std::optional<bool> flag_cell(const std::vector<std::string>& columns, const std::vector<std::string>& row,
                              std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string text = cell(columns, row, name);
  if (text == "true" || text == "1" || text == "t") return true;
  if (text == "false" || text == "0" || text == "f") return false;
  // An empty cell or another spelling, such as "TRUE", stays unknown instead of turning into
  // false.
  return std::nullopt;
}

}  // namespace

// Makes a process from each row, with columns saying which table column feeds which field. An
// empty name there stands for a figure the source does not offer.
std::vector<core::ActiveProcess> parse_processes(const TextTable& table, const ProcessColumns& columns) {
  return map_rows(table, [&](const std::vector<std::string>& c, const std::vector<std::string>& row) {
    core::ActiveProcess p;
    p.pid = cell(c, row, columns.pid);
    // The two numbers are joined so that the pid alone names the session: pid 12 with serial 345
    // becomes "12,345", the form is_oracle_pid accepts.
    if (!columns.serial.empty()) p.pid = fmt::format("{},{}", p.pid, cell(c, row, columns.serial));
    p.user = cell(c, row, columns.user);
    p.database = non_empty_cell(c, row, columns.database);
    p.host = non_empty_cell(c, row, columns.host);
    p.command = cell(c, row, columns.command);
    p.state = columns.state.empty() ? p.command : cell(c, row, columns.state);
    p.time_seconds = parse_count(cell(c, row, columns.seconds));
    p.sql = non_empty_cell(c, row, columns.sql);
    // A wait type equal to idle_wait is left out, so such a process does not show as waiting.
    // Otherwise the type "Lock" with the event "tuple" becomes "Lock:tuple", or plain "Lock" when
    // no event column is named.
    if (auto type = non_empty_cell(c, row, columns.wait_type); type && *type != columns.idle_wait) {
      p.wait_type =
          columns.wait_event.empty() ? std::move(*type) : fmt::format("{}:{}", *type, cell(c, row, columns.wait_event));
    }
    p.system = flag_cell(c, row, columns.system);
    p.killable = flag_cell(c, row, columns.killable);
    return p;
  });
}

// Unlike try_query, this hands every driver error to the caller. The statement is a view that is
// copied only once the coroutine runs, so it must stay valid until the call is awaited.
boost::asio::awaitable<core::DbResult<std::vector<core::ActiveProcess>>> process_list(
    Driver driver, std::string_view sql, std::vector<core::ActiveProcess> (*parse)(const TextTable& table)) {
  auto rows = co_await query_rows(std::move(driver), std::string(sql));
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  co_return parse(*rows);
}

// Collects rows with the same blocker into one chain, in order of first appearance. Two rows for
// blocker 5, with 7 waiting 3 seconds and 9 waiting 12, give one chain with blocked pids 7 and 9
// and a wait of 12.
std::vector<core::BlockingChain> group_blocking(const TextTable& table,
                                                BlockedRow (*read)(const std::vector<std::string>& columns,
                                                                   const std::vector<std::string>& row)) {
  std::vector<core::BlockingChain> chains;
  // Holds positions instead of pointers, because chains may move its elements as it grows.
  std::unordered_map<std::string, std::size_t> by_blocker;
  for (const auto& row : table.rows) {
    BlockedRow blocked = read(table.columns, row);
    // chains.size() is the position a new chain is about to take. The key is copied here, which
    // leaves blocker_pid free to be moved into the chain below.
    auto [slot, added] = by_blocker.try_emplace(blocked.blocker_pid, chains.size());
    if (added) {
      core::BlockingChain& chain = chains.emplace_back();
      chain.blocker_pid = std::move(blocked.blocker_pid);
      chain.blocker_sql = std::move(blocked.blocker_sql);
    }
    core::BlockingChain& chain = chains[slot->second];
    // Pid and statement are pushed together for every row, so equal positions in the two lists
    // belong to the same waiter.
    chain.blocked_pids.push_back(std::move(blocked.waiting_pid));
    chain.blocked_sqls.push_back(std::move(blocked.waiting_sql));
    chain.wait_time_seconds = std::max(chain.wait_time_seconds, blocked.wait_seconds);
  }
  return chains;
}

// A failed statement is not passed on as an error: it becomes a KillResult marked false that
// carries the driver's message. The text in killed is used only on success.
boost::asio::awaitable<core::KillResult> run_kill(Driver driver, std::string pid, std::string sql, std::string killed) {
  auto result = co_await execute(std::move(driver), std::move(sql));
  if (!result) co_return core::KillResult{std::move(pid), false, result.error().message()};
  co_return core::KillResult{std::move(pid), true, std::move(killed)};
}

boost::asio::awaitable<core::KillResult> kill_numbered(Driver driver, std::string pid, std::string_view noun) {
  // Only digits ever reach the statement.
  if (!is_numeric_pid(pid)) co_return core::KillResult{std::move(pid), false, "Invalid PID"};
  // Both texts are built before pid is moved into the call below.
  std::string sql = fmt::format("KILL {}", pid);
  std::string killed = fmt::format("{} {} killed", noun, pid);
  co_return co_await run_kill(std::move(driver), std::move(pid), std::move(sql), std::move(killed));
}

}  // namespace zevrindb::perf
