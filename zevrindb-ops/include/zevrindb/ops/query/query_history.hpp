#pragma once

// The statements run on one session (failed and cancelled ones too, so
// marked), for the history panel and the session's AI engine. Texts are kept only after credential
// redaction: a statement that may carry a password is stored as the
// withheld marker.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/json/date_time.hpp"
#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::ops::query {

// JSON keys in this order; `executed_at` in RFC 3339 UTC with "Z";
// `cancelled` only when true.
struct QueryHistoryEntry {
  std::string sql;
  core::UtcTimestamp executed_at;
  std::uint64_t duration_ms = 0;
  bool success = false;
  std::optional<std::uint64_t> row_count;  // null when absent
  bool cancelled = false;                  // the caller gave up on it while it ran

  friend bool operator==(const QueryHistoryEntry&, const QueryHistoryEntry&) = default;
};

void write_json(core::json::Writer& w, const QueryHistoryEntry& entry);

class QueryHistory {
 public:
  using Clock = std::function<core::UtcTimestamp()>;

  static constexpr std::size_t kSessionCapacity = 250;
  static constexpr std::size_t kShownEntries = 50;

  explicit QueryHistory(std::size_t capacity, Clock clock = {});

  // A repeat of the newest entry's (stored) text updates that entry;
  // anything else is appended, the oldest entry going at capacity.
  void push(std::string_view statement, std::uint64_t duration_ms, bool success, std::optional<std::uint64_t> row_count,
            bool cancelled = false);
  // Copies of the newest kShownEntries entries, newest first.
  std::vector<QueryHistoryEntry> newest() const;
  void clear();
  std::size_t size() const;

 private:
  std::size_t capacity_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::deque<QueryHistoryEntry> entries_;  // oldest first
};

}  // namespace zevrindb::ops::query
