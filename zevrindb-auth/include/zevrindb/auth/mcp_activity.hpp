#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/async_mutex.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/traits/audit_log.hpp"

namespace zevrindb::auth {

// What MCP clients did: every audit entry with MCP details, one compact JSON
// line each in "mcp-activity.jsonl" (mode 0600, session ids reduced to
// `session_id_for_log` except "system"), and the newest 500 in memory for the
// activity view. One per process; an in-memory store behaves the same without
// the file.
//
// Every operation takes the store's coroutine mutex. An append queues its line
// and returns; one writer at a time writes the queued lines on the blocking
// pool, in order, so a burst of appends costs one write. Rewrites take the
// same file lock as the writer and write what is still queued first, so no
// append lands between a rewrite's copy and its rename. `flush` (and the
// store's destruction) writes what is queued before it returns.
class McpActivityStore : public std::enable_shared_from_this<McpActivityStore> {
 public:
  static constexpr std::size_t kRecentCapacity = 500;
  static constexpr std::uint32_t kDefaultRetentionDays = 90;

  struct Inner;

  // Reads the existing file (unreadable lines are counted, warned about and
  // left for the next rewrite), ends it with a line feed, and keeps it open
  // for appending. Failures: Internal "MCP activity store: {step}: {error}".
  static boost::asio::awaitable<std::expected<std::shared_ptr<McpActivityStore>, core::ZevrinDbError>> open(
      std::filesystem::path path);
  static std::shared_ptr<McpActivityStore> in_memory();

  // Only through open / in_memory: file work holds the store by shared_from_this.
  explicit McpActivityStore(std::unique_ptr<Inner> inner);
  ~McpActivityStore();
  McpActivityStore(const McpActivityStore&) = delete;
  McpActivityStore& operator=(const McpActivityStore&) = delete;

  // Never fails: a line that cannot be written is warned about and the entry
  // still reaches `recent`.
  boost::asio::awaitable<void> append(core::AuditEntry entry);
  // Returns once every line appended before it is written to the file.
  boost::asio::awaitable<void> flush();

  // Newest first, at most `limit`, none older than the retention.
  boost::asio::awaitable<std::vector<core::AuditEntry>> recent(std::size_t limit);
  boost::asio::awaitable<std::vector<core::AuditEntry>> recent_at(core::UtcTimestamp now, std::size_t limit);

  // Drops entries older than the retention by a streaming rewrite; no file
  // work at all when the oldest entry has not expired.
  boost::asio::awaitable<std::expected<void, core::ZevrinDbError>> prune_at(core::UtcTimestamp now);
  // Empties the file and the list; also reopens a file that could not be.
  boost::asio::awaitable<std::expected<void, core::ZevrinDbError>> clear();

  boost::asio::awaitable<std::uint64_t> size_bytes();
  boost::asio::awaitable<std::optional<core::UtcTimestamp>> oldest();
  boost::asio::awaitable<void> set_retention_days(std::uint32_t days);

  // False while a file-backed store has no open file (a rewrite could not
  // reopen it and no append has managed to since): entries then reach only
  // memory, so the engine treats the log as full until this clears.
  boost::asio::awaitable<bool> can_write();

 private:
  core::AsyncMutex mutex_;
  std::unique_ptr<Inner> inner_;
};

}  // namespace zevrindb::auth
