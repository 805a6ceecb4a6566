// What the agent tells the user interface and the model about a result. The
// model never sees raw records: a bounded table of text, or one sentence.

#include <charconv>
#include <cmath>
#include <type_traits>

#include <fmt/format.h>

#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/ops/ai/agent.hpp"
#include "ai/agent/send_event.hpp"

namespace zevrindb::ops::ai {

namespace {

using detail::send_event;

// Shortest text that reads back to the same value, in positional notation:
// the model misreads exponents in money and counts.
std::string double_text_for_model(double value) {
  // Non-finite values have no positional digits, so they are spelled out before the conversion.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[400];  // the longest fixed form of a double is about 330 characters
  // The fixed format without a precision gives the shortest digits that round-trip: 1e21 becomes
  // "1000000000000000000000" and 0.1 stays "0.1". No terminator is written, so the string must be
  // built from `written.ptr`.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, written.ptr);
}

// The branches match the visited type exactly and there is no fallback. A new cell alternative
// needs its own branch here, or the lambda ends without returning a string.
std::string cell_text(const core::CellValue& cell) {
  return cell.visit([](const auto& value) -> std::string {
    using T = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<T, std::monostate>) return "NULL";
    if constexpr (std::is_same_v<T, bool>) return value ? "true" : "false";
    if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(value);
    if constexpr (std::is_same_v<T, double>) return double_text_for_model(value);
    if constexpr (std::is_same_v<T, std::string_view>) return std::string(value);
    if constexpr (std::is_same_v<T, core::json::JsonValue>) return core::json::to_compact(value);
    // Binary data is described by its size alone, so its bytes do not reach the model's text.
    if constexpr (std::is_same_v<T, std::span<const std::uint8_t>>) return fmt::format("[BLOB {} bytes]", value.size());
  });
}

// UTF-8 continuation bytes have the bit pattern 10xxxxxx; masking the top two bits tells them from
// lead bytes and ASCII.
bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

// `limit` counts bytes of the original text, not characters. The dots come on top, so a shortened
// cell can be up to three bytes longer than the limit.
std::string truncate_cell(const core::CellValue& cell, std::size_t limit) {
  std::string text = cell_text(cell);
  if (text.size() <= limit) return text;
  // Steps back to a character boundary so that no UTF-8 sequence is split. For "caféx" (6 bytes)
  // with a limit of 4, byte 4 is the second half of "é", so the cut moves to 3 and the result is
  // "caf...". Indexing at `cut` is in range because the text is longer than the limit.
  std::size_t cut = limit;
  while (cut > 0 && is_continuation_byte(text[cut])) --cut;
  text.resize(cut);
  text += "...";
  return text;
}

std::string format_result_for_ai(std::span<const core::Column> columns, std::span<const core::Row> rows,
                                 std::optional<std::uint64_t> total_rows, bool truncated, const AgentConfig& config) {
  const std::size_t count = rows.size();
  // `count` is what was fetched and `shown` what the model sees. With 100 rows and a maximum of
  // 20, the header says "showing first 20" and the closing line says 80 more rows are not shown.
  const std::size_t shown = std::min<std::uint64_t>(count, config.max_result_rows);
  std::string out;
  // A truncated result reports the fetched count and ignores `total_rows`; otherwise the driver's
  // total is preferred, with the fetched count as the fallback.
  if (truncated) {
    out = fmt::format(
        "[Query result: truncated at {} row(s); the query has more rows than this (add a LIMIT or a narrower WHERE to "
        "see them)",
        count);
  } else {
    out = fmt::format("[Query result: {} row(s) returned", total_rows.value_or(count));
  }
  if (shown < count) out += fmt::format(", showing first {}", shown);
  out += "]\n\n";

  // Writes one pipe-delimited row. The callback may return a string, a reference or a view, since
  // its value is appended at once.
  const auto line = [&out](std::size_t cells, const auto& text_of) {
    out += "| ";
    for (std::size_t i = 0; i < cells; ++i) {
      if (i > 0) out += " | ";
      out += text_of(i);
    }
    out += " |\n";
  };
  line(columns.size(), [&](std::size_t i) -> const std::string& { return columns[i].name; });
  line(columns.size(), [](std::size_t) { return std::string_view("---"); });
  for (std::size_t r = 0; r < shown; ++r) {
    const core::Row& row = rows[r];
    // The row's own length bounds the loop, so a row shorter than the header is not read past its
    // end.
    line(row.size(), [&](std::size_t i) { return truncate_cell(row[i], config.max_cell_bytes); });
  }
  if (shown < count) out += fmt::format("\n... ({} more rows not shown)\n", count - shown);
  return out;
}

// The panel receives the full rows in the event, while the returned string is the bounded form for
// the model. Each branch sends its event before it returns the text.
boost::asio::awaitable<std::string> send_result_event(const AgentEventSender& events, std::string sql,
                                                      const core::ExecutionResult& result, const AgentConfig& config) {
  if (const auto* rows = std::get_if<core::QueryResult>(&result.value)) {
    auto sending = send_event(events, AgentEvent::QueryResult{rows->execution_time_ms, std::move(sql), rows->columns,
                                                              rows->rows, rows->total_rows});
    co_await std::move(sending);
    co_return format_result_for_ai(rows->columns, rows->rows, rows->total_rows, rows->truncated, config);
  }
  if (const auto* statement = std::get_if<core::StatementResult>(&result.value)) {
    auto sending = send_event(
        events, AgentEvent::QueryAffected{statement->affected_rows, statement->execution_time_ms, std::move(sql)});
    co_await std::move(sending);
    // A count of zero is worded as unavailable rather than as "0 rows affected", because it does
    // not tell an unmatched statement from one that reports no count.
    if (statement->affected_rows > 0) {
      co_return fmt::format("[Query executed successfully. {} row(s) affected in {}ms.]", statement->affected_rows,
                            statement->execution_time_ms);
    }
    co_return fmt::format(
        "[Statement executed successfully in {}ms. Row count not available (PL/SQL blocks do not report individual "
        "row counts \u2014 verify with a SELECT if needed).]",
        statement->execution_time_ms);
  }
  // Documents are the remaining alternative, and `std::get` throws for any other. The panel gets
  // their number through the affected-rows event; the model gets one sentence without the
  // contents.
  const auto& documents = std::get<core::DocumentResult>(result.value);
  auto sending = send_event(
      events, AgentEvent::QueryAffected{documents.documents.size(), documents.execution_time_ms, std::move(sql)});
  co_await std::move(sending);
  co_return fmt::format("[Query returned {} document(s) in {}ms{}.]", documents.documents.size(),
                        documents.execution_time_ms, documents.truncated ? " (truncated)" : "");
}

}  // namespace zevrindb::ops::ai
