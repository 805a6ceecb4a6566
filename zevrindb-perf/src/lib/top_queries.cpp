/*
 * Reads the request parameters for a list of the heaviest queries, turns sort choices into fixed
 * SQL fragments, runs the statement and writes the answer as JSON. Request text is checked by
 * read_top_queries_params, and sort_direction and sort_column map it to known fragments.
 * run_top_queries then gives the resulting table to a parser, for which map_top_queries does the
 * column-by-column work.
 */
#include "zevrindb/perf/top_queries.hpp"

#include <charconv>

#include <fmt/format.h>

#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::perf {

namespace {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
        // taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// "24" and "+24" give 24. Empty text, "-1", "1.5" and numbers beyond 32 bits give no value.
std::optional<std::uint32_t> parse_hours(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// An empty hours value counts as not given. The upper bound is not checked here but by
// check_top_queries_hours_bound, and the sort texts are kept exactly as received.
std::expected<TopQueriesParams, std::string> read_top_queries_params(const std::map<std::string, std::string>& query) {
  TopQueriesParams params;
  if (auto it = query.find("sort_col"); it != query.end()) params.sort_col = it->second;
  if (auto it = query.find("sort_dir"); it != query.end()) params.sort_dir = it->second;
  if (auto it = query.find("hours"); it != query.end() && !it->second.empty()) {
    params.hours = parse_hours(it->second);
    if (!params.hours) {
      return std::unexpected(
          fmt::format("Invalid 'hours' value: {} (must be a non-negative integer)", quoted(it->second)));
    }
  }
  return params;
}

// Returns one of two literals, never the caller's text; anything other than "asc" in some casing
// sorts descending.
std::string_view sort_direction(std::string_view sort_dir) {
  return equals_ignoring_ascii_case(sort_dir, "asc") ? "ASC" : "DESC";
}

// Matches names exactly, case included, and returns the column listed for the name. Unknown names
// give the fallback, so the requested text itself never ends up in the result.
std::string_view sort_column(SortColumns columns, std::string_view sort_col, std::string_view fallback) {
  for (const auto& [name, column] : columns) {
    if (name == sort_col) return column;
  }
  return fallback;
}

std::vector<core::TopQuery> map_top_queries(const TextTable& table, const TopQueryColumns& columns) {
  const auto& c = table.columns;
  std::vector<core::TopQuery> queries;
  queries.reserve(table.rows.size());
  for (const auto& row : table.rows) {
    // An empty column name marks a figure the source lacks; it gives empty text, which parse_count
    // reads as 0.
    const auto text = [&](std::string_view name) { return name.empty() ? std::string() : cell(c, row, name); };
    core::TopQuery& q = queries.emplace_back();
    q.digest = text(columns.digest);
    q.sql_text = text(columns.sql_text);
    q.call_count = parse_count(text(columns.call_count));
    // The time function in columns converts the cell text, so each source can bring its own unit.
    q.total_exec_ms = columns.time(text(columns.total_ms));
    q.avg_exec_ms = columns.time(text(columns.avg_ms));
    q.max_exec_ms = columns.time(text(columns.max_ms));
    q.rows_examined = parse_count(text(columns.rows_examined));
    q.rows_sent = parse_count(text(columns.rows_sent));
    q.no_index_used = parse_count(text(columns.no_index_used));
    q.no_good_index_used = parse_count(text(columns.no_good_index_used));
    if (std::string seen = text(columns.last_seen); !seen.empty()) q.last_seen = std::move(seen);
  }
  return queries;
}

boost::asio::awaitable<TopQueriesOutcome> run_top_queries(Driver driver, std::string sql, std::string_view privilege,
                                                          std::string_view grant, TopQueriesParser parse) {
  auto rows = co_await try_query_for_top_queries(std::move(driver), std::move(sql), "top_queries",
                                                 std::string(privilege), std::string(grant));
  // A failure of either kind goes on unchanged, and parse sees only tables from queries that
  // succeeded.
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  co_return parse(*rows);
}

void write_json(core::json::Writer& w, const TopQueriesAnswer& answer) {
  w.begin_object();
  w.key("queries");
  w.begin_array();
  for (const core::TopQuery& query : answer.queries) core::write_json(w, query);
  w.end_array();
  // The key is written in both cases, with null when there was no refusal, so readers can count on
  // it being there.
  w.key("permission_error");
  if (answer.permission_error) {
    core::write_json(w, *answer.permission_error);
  } else {
    w.null();
  }
  w.end_object();
}

}  // namespace zevrindb::perf
