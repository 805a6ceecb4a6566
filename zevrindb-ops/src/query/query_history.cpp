/*
 * Keeps a bounded list of executed statements in memory, oldest at the front, and writes single
 * entries as JSON. Each push redacts the text, then either refreshes the newest entry or appends
 * one, dropping the oldest when full. One mutex guards the list, and readers get copies.
 */
#include "zevrindb/ops/query/query_history.hpp"

#include <chrono>

#include "zevrindb/core/json/record.hpp"
#include "zevrindb/core/query_redaction.hpp"

namespace zevrindb::ops::query {
namespace {

// A missing row count is still written, as null, whereas cancelled appears only when true.
constexpr auto kEntryShape = core::json::record(
    "QueryHistoryEntry",                                                                      //
    core::json::required("sql", &QueryHistoryEntry::sql),                                     //
    core::json::required<core::json::DateTimeCodec<core::json::UtcSuffix::Z>>("executed_at",  //
                                                                              &QueryHistoryEntry::executed_at),
    core::json::required("duration_ms", &QueryHistoryEntry::duration_ms),  //
    core::json::required("success", &QueryHistoryEntry::success),          //
    core::json::nullable("row_count", &QueryHistoryEntry::row_count),      //
    core::json::skip_if_false("cancelled", &QueryHistoryEntry::cancelled));

}  // namespace

void write_json(core::json::Writer& w, const QueryHistoryEntry& entry) {
  core::json::write_record(w, entry, kEntryShape);
}

QueryHistory::QueryHistory(std::size_t capacity, Clock clock) : capacity_(capacity), clock_(std::move(clock)) {
  // An empty clock falls back to system time; passing one lets the caller control the timestamps.
  if (!clock_) clock_ = [] { return core::UtcTimestamp(std::chrono::system_clock::now()); };
}

void QueryHistory::push(std::string_view statement, std::uint64_t duration_ms, bool success,
                        std::optional<std::uint64_t> row_count, bool cancelled) {
  // Shown in the history panel and handed to the AI: never keep a credential.
  const std::string_view kept = core::redact_credentials(statement);
  // Read before locking, so a caller's clock never runs under the mutex.
  const core::UtcTimestamp now = clock_();
  std::lock_guard lock(mutex_);
  if (capacity_ == 0) return;
  // Only a direct repeat is merged, compared after redaction: A, A, B, A leaves A, B, A. The
  // merged entry keeps just the latest run's outcome.
  if (!entries_.empty() && entries_.back().sql == kept) {
    QueryHistoryEntry& newest = entries_.back();
    newest.executed_at = now;
    newest.duration_ms = duration_ms;
    newest.success = success;
    newest.row_count = row_count;
    newest.cancelled = cancelled;
    return;
  }
  if (entries_.size() >= capacity_) entries_.pop_front();
  entries_.push_back(QueryHistoryEntry{std::string(kept), now, duration_ms, success, row_count, cancelled});
}

std::vector<QueryHistoryEntry> QueryHistory::newest() const {
  std::lock_guard lock(mutex_);
  // Capped by the entries present, so the reverse range below cannot run past the oldest.
  const std::size_t count = std::min(entries_.size(), kShownEntries);
  return {entries_.rbegin(), entries_.rbegin() + static_cast<std::ptrdiff_t>(count)};
}

std::size_t QueryHistory::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void QueryHistory::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace zevrindb::ops::query
