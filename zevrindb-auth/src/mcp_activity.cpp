#include "zevrindb/auth/mcp_activity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "zevrindb/auth/audit.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/unique_fd.hpp"

namespace zevrindb::auth {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace logging = core::logging;
using core::AuditEntry;
using core::UtcTimestamp;
using core::ZevrinDbError;

namespace {

constexpr std::string_view kMcpActivityLogTarget = "zevrindb_auth::mcp_activity";
constexpr std::size_t kWriteBuffer = 8 * 1024;
constexpr std::chrono::minutes kReopenWarningInterval{1};

ZevrinDbError storage_error(std::string_view step, int error) {
  return ZevrinDbError::internal(fmt::format("MCP activity store: {}: {}", step, std::strerror(error)));
}

// A rewrite that the disk refused (full, read-only): the user is told the
// system's reason, the log the step as well.
ZevrinDbError write_error(std::string_view step, int error) {
  const std::string reason = std::strerror(error);
  logging::warn(kMcpActivityLogTarget, "Could not rewrite the MCP activity file",
                {logging::field("step", std::string(step)), logging::field("error", reason)});
  return core::errors::StorageWrite{reason};
}

// An owned descriptor.
using Fd = ::zevrindb::core::UniqueFd;

// The activity file, for appending; created 0600 and never through a link.
std::expected<Fd, int> open_append(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(errno);
  return Fd(fd);
}

// Writes all of `data`; errno on failure.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

fs::path temporary_path(const fs::path& path) {
  fs::path tmp = path;
  tmp += ".tmp";
  return tmp;
}

void note_timestamp(std::optional<UtcTimestamp>& oldest, UtcTimestamp t) {
  if (!oldest || t < *oldest) oldest = t;
}

std::optional<AuditEntry> parse_line(std::string_view line) {
  auto entry = core::json::from_text<AuditEntry>(line);
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

// Lines of a file read through stdio's buffer: each without its one line feed.
class ActivityLines {
 public:
  // None when the file does not exist; errno for other failures.
  static std::expected<std::optional<ActivityLines>, int> open(const fs::path& path) {
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) {
      if (errno == ENOENT) return std::optional<ActivityLines>();
      return std::unexpected(errno);
    }
    return std::optional<ActivityLines>(ActivityLines(file));
  }
  ActivityLines(ActivityLines&& other) noexcept
      : file_(std::exchange(other.file_, nullptr)),
        buffer_(std::exchange(other.buffer_, nullptr)),
        capacity_(other.capacity_),
        ended_with_line_feed_(other.ended_with_line_feed_) {}
  ActivityLines& operator=(ActivityLines&&) = delete;
  ~ActivityLines() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(buffer_);
  }

  // The next line, none at the end, errno on a read failure.
  std::expected<std::optional<std::string_view>, int> next() {
    errno = 0;
    const ssize_t n = ::getline(&buffer_, &capacity_, file_);
    if (n < 0) {
      if (std::ferror(file_)) return std::unexpected(errno != 0 ? errno : EIO);
      return std::optional<std::string_view>();
    }
    std::string_view line(buffer_, static_cast<std::size_t>(n));
    ended_with_line_feed_ = line.ends_with('\n');
    if (ended_with_line_feed_) line.remove_suffix(1);
    return std::optional<std::string_view>(line);
  }
  // Whether the last line read had its line feed (true before any line).
  bool ended_with_line_feed() const noexcept { return ended_with_line_feed_; }

 private:
  explicit ActivityLines(FILE* file) : file_(file) {}
  FILE* file_;
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  bool ended_with_line_feed_ = true;
};

}  // namespace

struct McpActivityStore::Inner {
  std::deque<AuditEntry> recent;
  std::optional<fs::path> path;
  // File work (appends, rewrites) runs on the blocking pool under this lock.
  std::mutex file_mutex;
  Fd file;
  std::atomic<bool> file_open = false;
  // Lines appended but not yet written, in order. One writer at a time drains
  // them, so an append costs the caller a serialisation, not a pool hop and a
  // write: lines arriving while a write runs go out together in the next one.
  std::mutex pending_mutex;
  std::string pending;
  bool writer_scheduled = false;
  // Bytes counted by `size_bytes` whose write then failed.
  std::atomic<std::uint64_t> unwritten = 0;
  std::uint64_t size_bytes = 0;
  std::optional<UtcTimestamp> oldest;
  std::uint32_t retention_days = kDefaultRetentionDays;
  std::optional<std::chrono::steady_clock::time_point> last_reopen_warning;

  void push_recent(AuditEntry entry) {
    if (recent.size() >= kRecentCapacity) recent.pop_front();
    recent.push_back(std::move(entry));
  }

  UtcTimestamp cutoff(UtcTimestamp now) const {
    return now - std::chrono::seconds(std::int64_t{retention_days} * 86'400);
  }

  // A file that cannot be reopened silences the log: say so, once a minute.
  void warn_reopen_failed(int error) {
    const auto now = std::chrono::steady_clock::now();
    if (last_reopen_warning && now - *last_reopen_warning < kReopenWarningInterval) return;
    last_reopen_warning = now;
    logging::warn(kMcpActivityLogTarget, "Could not reopen the MCP activity file; MCP activity is kept in memory only",
                  {logging::field("error", std::string(std::strerror(error)))});
  }

  struct Copied {
    std::uint64_t bytes = 0;
    std::optional<UtcTimestamp> oldest;
  };

  // The kept lines (all with a cutoff, none without) into the temporary file,
  // synced before it returns.
  std::expected<Copied, ZevrinDbError> write_filtered_copy(const fs::path& tmp, std::optional<UtcTimestamp> cutoff) {
    // A leftover copy, or anything planted under its name, goes first: the
    // copy is always a fresh file of ours.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(write_error("create temporary file", errno));
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out) return std::unexpected(write_error("create temporary file", errno));
    Copied copied;
    std::string buffer;
    buffer.reserve(kWriteBuffer);
    if (cutoff) {
      auto lines = ActivityLines::open(*path);
      if (!lines) return std::unexpected(storage_error("open for read", lines.error()));
      if (*lines) {
        for (;;) {
          auto line = (*lines)->next();
          if (!line) return std::unexpected(storage_error("read", line.error()));
          if (!*line) break;
          if ((*line)->empty()) continue;
          const auto entry = parse_line(**line);
          if (!entry || entry->timestamp < *cutoff) continue;
          buffer.append(**line);
          buffer.push_back('\n');
          copied.bytes += (*line)->size() + 1;
          note_timestamp(copied.oldest, entry->timestamp);
          if (buffer.size() >= kWriteBuffer) {
            if (const int error = write_all(out.get(), buffer)) return std::unexpected(write_error("write", error));
            buffer.clear();
          }
        }
      }
    }
    if (const int error = write_all(out.get(), buffer)) return std::unexpected(write_error("write", error));
    // Synced before the rename, so a crash right after it cannot leave an empty log.
    if (::fsync(out.get()) != 0) return std::unexpected(write_error("flush", errno));
    return copied;
  }

  // With the lock held. Replaces the file by its kept lines, then reopens it;
  // a failed reopen is the error even after a failed copy.
  std::expected<void, ZevrinDbError> rewrite(std::optional<UtcTimestamp> cutoff) {
    if (!path) return {};
    std::lock_guard file_lock(file_mutex);
    // Lines still queued go to the file first: a prune keeps from them, a
    // clear empties them with the rest, and a rewrite that fails leaves them.
    write_batch(take_pending());
    file.reset();
    file_open = false;
    const fs::path tmp = temporary_path(*path);
    auto copied = write_filtered_copy(tmp, cutoff);
    std::optional<ZevrinDbError> failure;
    if (!copied) {
      failure = std::move(copied.error());
    } else if (::rename(tmp.c_str(), path->c_str()) != 0) {
      failure = write_error("replace file", errno);
    } else {
      const fs::path parent = path->parent_path().empty() ? fs::path(".") : path->parent_path();
      // Makes the rename itself durable; best effort, the file is already replaced.
      if (Fd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder) ::fsync(folder.get());
    }
    if (failure) ::unlink(tmp.c_str());
    auto reopened = open_append(*path);
    if (!reopened) {
      warn_reopen_failed(reopened.error());
      return std::unexpected(storage_error("open for append", reopened.error()));
    }
    file = std::move(*reopened);
    file_open = true;
    last_reopen_warning.reset();
    if (failure) return std::unexpected(std::move(*failure));
    unwritten = 0;
    size_bytes = copied->bytes;
    oldest = copied->oldest;
    return {};
  }

  std::string take_pending() {
    std::lock_guard lock(pending_mutex);
    return std::exchange(pending, std::string());
  }

  // With the file lock held. Reopens a file a rewrite could not; lines that
  // cannot be written are warned about and leave `size_bytes`.
  void write_batch(std::string_view lines) {
    if (lines.empty()) return;
    if (!file) {
      auto reopened = open_append(*path);
      if (!reopened) {
        warn_reopen_failed(reopened.error());
        unwritten += lines.size();
        return;
      }
      file = std::move(*reopened);
      file_open = true;
      last_reopen_warning.reset();
    }
    if (const int error = write_all(file.get(), lines)) {
      logging::warn(kMcpActivityLogTarget, "Could not append MCP activity entry",
                    {logging::field("error", std::string(std::strerror(error)))});
      unwritten += lines.size();
    }
  }

  // Writes every pending line; on the blocking pool, or at teardown.
  void drain() {
    std::lock_guard file_lock(file_mutex);
    for (;;) {
      std::string batch;
      {
        std::lock_guard lock(pending_mutex);
        if (pending.empty()) {
          writer_scheduled = false;
          return;
        }
        batch.swap(pending);
      }
      write_batch(batch);
    }
  }

  // True when the caller must start a writer for the line it queued.
  bool queue(std::string_view line) {
    std::lock_guard lock(pending_mutex);
    pending.append(line);
    return !std::exchange(writer_scheduled, true);
  }
};

McpActivityStore::McpActivityStore(std::unique_ptr<Inner> inner) : inner_(std::move(inner)) {}
// Writers hold the store, so none runs now: what is still pending is written here.
McpActivityStore::~McpActivityStore() {
  if (inner_->path) inner_->drain();
}

std::shared_ptr<McpActivityStore> McpActivityStore::in_memory() {
  return std::make_shared<McpActivityStore>(std::make_unique<Inner>());
}

asio::awaitable<std::expected<std::shared_ptr<McpActivityStore>, ZevrinDbError>> McpActivityStore::open(fs::path path) {
  // Awaitables and lambdas are named before co_await: GCC 12 destroys
  // temporaries of a co_await expression twice.
  auto read = [path = std::move(path)]() -> std::expected<std::unique_ptr<Inner>, ZevrinDbError> {
    auto inner = std::make_unique<Inner>();
    if (const fs::path parent = path.parent_path(); !parent.empty()) {
      std::error_code ec;
      fs::create_directories(parent, ec);
      if (ec) return std::unexpected(storage_error("create directory", ec.value()));
    }
    inner->path = path;
    bool needs_line_feed = false;
    std::uint64_t skipped = 0;
    auto lines = ActivityLines::open(path);
    if (!lines) return std::unexpected(storage_error("open for read", lines.error()));
    if (*lines) {
      for (;;) {
        auto line = (*lines)->next();
        if (!line) return std::unexpected(storage_error("read", line.error()));
        if (!*line) break;
        if ((*line)->empty()) continue;
        if (auto entry = parse_line(**line)) {
          note_timestamp(inner->oldest, entry->timestamp);
          inner->push_recent(std::move(*entry));
        } else {
          ++skipped;
        }
      }
      needs_line_feed = !(*lines)->ended_with_line_feed();
    }
    if (skipped > 0) {
      logging::warn(kMcpActivityLogTarget, "Skipped unreadable MCP activity lines",
                    {logging::field("skipped", skipped)});
    }
    auto file = open_append(path);
    if (!file) return std::unexpected(storage_error("open for append", file.error()));
    if (needs_line_feed) {
      if (const int error = write_all(file->get(), "\n")) return std::unexpected(storage_error("write", error));
    }
    struct stat info{};
    if (::fstat(file->get(), &info) != 0) return std::unexpected(storage_error("read metadata", errno));
    inner->size_bytes = static_cast<std::uint64_t>(info.st_size);
    inner->file = std::move(*file);
    inner->file_open = true;
    return inner;
  };
  auto reading = core::run_blocking(std::move(read));
  auto opened = co_await std::move(reading);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return std::make_shared<McpActivityStore>(std::move(*opened));
}

asio::awaitable<void> McpActivityStore::append(AuditEntry entry) {
  if (entry.session_id != "system") entry.session_id = session_id_for_log(entry.session_id);
  std::string line;
  line.reserve(128);
  core::json::append_compact(line, entry);
  line.push_back('\n');

  const auto guard = co_await mutex_.lock();
  Inner& inner = *inner_;
  inner.size_bytes += line.size();
  note_timestamp(inner.oldest, entry.timestamp);
  if (inner.path && inner.queue(line)) {
    core::BlockingPool::shared().submit([self = shared_from_this()] { self->inner_->drain(); });
  }
  inner.push_recent(std::move(entry));
}

asio::awaitable<void> McpActivityStore::flush() {
  const auto guard = co_await mutex_.lock();
  if (!inner_->path) co_return;
  auto drain = [self = shared_from_this()] { self->inner_->drain(); };
  auto draining = core::run_blocking(std::move(drain));
  co_await std::move(draining);
}

asio::awaitable<std::vector<AuditEntry>> McpActivityStore::recent(std::size_t limit) {
  auto listing =
      recent_at(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()), limit);
  co_return co_await std::move(listing);
}

asio::awaitable<std::vector<AuditEntry>> McpActivityStore::recent_at(UtcTimestamp now, std::size_t limit) {
  const auto guard = co_await mutex_.lock();
  const UtcTimestamp cutoff = inner_->cutoff(now);
  std::vector<AuditEntry> out;
  for (auto it = inner_->recent.rbegin(); it != inner_->recent.rend() && out.size() < limit; ++it) {
    if (it->timestamp >= cutoff) out.push_back(*it);
  }
  co_return out;
}

asio::awaitable<std::expected<void, ZevrinDbError>> McpActivityStore::prune_at(UtcTimestamp now) {
  const auto guard = co_await mutex_.lock();
  Inner& inner = *inner_;
  const UtcTimestamp cutoff = inner.cutoff(now);
  if (!inner.oldest || *inner.oldest >= cutoff) co_return std::expected<void, ZevrinDbError>{};
  if (inner.path) {
    auto rewrite = [self = shared_from_this(), cutoff] { return self->inner_->rewrite(cutoff); };
    auto rewriting = core::run_blocking(std::move(rewrite));
    auto rewritten = co_await std::move(rewriting);
    if (!rewritten) co_return rewritten;
  }
  std::erase_if(inner.recent, [&](const AuditEntry& e) { return e.timestamp < cutoff; });
  if (!inner.path) {
    inner.oldest.reset();
    inner.size_bytes = 0;
    for (const AuditEntry& e : inner.recent) {
      note_timestamp(inner.oldest, e.timestamp);
      inner.size_bytes += core::json::to_compact(e).size() + 1;
    }
  }
  co_return std::expected<void, ZevrinDbError>{};
}

asio::awaitable<std::expected<void, ZevrinDbError>> McpActivityStore::clear() {
  const auto guard = co_await mutex_.lock();
  if (inner_->path) {
    auto rewrite = [self = shared_from_this()] { return self->inner_->rewrite(std::nullopt); };
    auto rewriting = core::run_blocking(std::move(rewrite));
    auto rewritten = co_await std::move(rewriting);
    if (!rewritten) co_return rewritten;
  }
  inner_->recent.clear();
  inner_->size_bytes = 0;
  inner_->oldest.reset();
  co_return std::expected<void, ZevrinDbError>{};
}

asio::awaitable<std::uint64_t> McpActivityStore::size_bytes() {
  const auto guard = co_await mutex_.lock();
  const std::uint64_t lost = inner_->unwritten;
  co_return inner_->size_bytes > lost ? inner_->size_bytes - lost : 0;
}

asio::awaitable<std::optional<UtcTimestamp>> McpActivityStore::oldest() {
  const auto guard = co_await mutex_.lock();
  co_return inner_->oldest;
}

asio::awaitable<void> McpActivityStore::set_retention_days(std::uint32_t days) {
  const auto guard = co_await mutex_.lock();
  inner_->retention_days = days;
}

asio::awaitable<bool> McpActivityStore::can_write() {
  const auto guard = co_await mutex_.lock();
  co_return !inner_->path || inner_->file_open;
}

}  // namespace zevrindb::auth
