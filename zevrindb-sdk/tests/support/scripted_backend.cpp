/*
 * Forwards storage calls to an inner back end after applying the test's script. A read or write
 * first meets the failure rule, then the gate, and only then the inner store. The script, the
 * counters and the gate share one mutex, which is released before each co_await so that a
 * suspended call never blocks the test's own calls. One condition variable serves both directions:
 * it tells the test that a call has arrived and tells the call that it may leave.
 */
#include "support/scripted_backend.hpp"

#include "zevrindb/core/blocking_pool.hpp"

namespace zevrindb::sdk::testing {

namespace {

// No text matches nothing, while an empty text matches every key. For example, "work" matches
// "ns/workspace" because it is found at position 3.
bool matches(const std::optional<std::string>& part, const std::string& key) {
  return part && key.find(*part) != std::string::npos;
}

core::ZevrinDbError scripted(std::string_view what) {
  return core::ZevrinDbError::internal(std::string("scripted ") + std::string(what) + " failure");
}

}  // namespace

ScriptedBackend::ScriptedBackend(std::shared_ptr<core::StorageBackend> inner, std::string name)
    : inner_(std::move(inner)), name_(std::move(name)) {}

std::string_view ScriptedBackend::backend_name() const { return name_.empty() ? inner_->backend_name() : name_; }

ScriptedBackend::~ScriptedBackend() {
  // A call given up on may still be leaving the gate on a pool thread after
  // its release; it reads this object's members until it is out.
  std::unique_lock lock(mutex_);
  released_ = true;
  changed_.notify_all();
  // Waiting gives up the mutex, which the callers at the gate need in order to count themselves
  // out.
  changed_.wait(lock, [this] { return waiting_ == 0; });
}

// Both references point into the awaiting coroutine's frame, which outlives this call because it
// is suspended on it.
boost::asio::awaitable<void> ScriptedBackend::pass_gate(const std::string& key,
                                                        const std::optional<std::string>& hold) {
  {
    std::lock_guard lock(mutex_);
    if (!matches(hold, key)) co_return;
  }
  // Runs on a pool thread, since blocking on the condition variable here would stall the executor
  // that drives the coroutines.
  auto wait = [this] {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    --waiting_;
    changed_.notify_all();
    return 0;
  };
  co_await core::run_blocking(std::move(wait));
}

ScriptedBackend::Result<std::optional<core::StorageBytes>> ScriptedBackend::read(std::string key) {
  std::optional<std::string> hold;
  {
    std::lock_guard lock(mutex_);
    // Counted before the failure check, so reads() includes reads that were made to fail.
    ++reads_;
    if (matches(failing_reads_, key)) co_return std::unexpected(scripted("read"));
    hold = held_reads_;
  }
  co_await pass_gate(key, hold);
  auto got = co_await inner_->read(std::move(key));
  co_return got;
}

ScriptedBackend::Result<void> ScriptedBackend::write(std::string key, core::StorageBytes data) {
  std::optional<std::string> hold;
  {
    std::lock_guard lock(mutex_);
    if (matches(failing_writes_, key)) co_return std::unexpected(scripted("write"));
    // Copied under the lock, so the gate judges this call by the rule in force when it began.
    hold = held_writes_;
  }
  co_await pass_gate(key, hold);
  {
    std::lock_guard lock(mutex_);
    // Recorded after the gate and before the inner write: a held write is missing from
    // written_keys() until released, and one that the inner store rejects is still listed.
    written_.push_back(key);
  }
  auto done = co_await inner_->write(std::move(key), std::move(data));
  co_return done;
}

ScriptedBackend::Result<void> ScriptedBackend::delete_(std::string key) {
  {
    std::lock_guard lock(mutex_);
    // Unlike reads and writes, this switch looks at no key: it fails single and prefix deletes
    // alike.
    if (failing_deletes_) co_return std::unexpected(scripted("delete"));
  }
  auto done = co_await inner_->delete_(std::move(key));
  co_return done;
}

ScriptedBackend::Result<std::vector<std::string>> ScriptedBackend::list(std::string prefix) {
  auto listed = co_await inner_->list(std::move(prefix));
  co_return listed;
}

ScriptedBackend::Result<void> ScriptedBackend::delete_prefix(std::string prefix) {
  {
    std::lock_guard lock(mutex_);
    if (failing_deletes_) co_return std::unexpected(scripted("delete"));
  }
  auto done = co_await inner_->delete_prefix(std::move(prefix));
  co_return done;
}

void ScriptedBackend::fail_reads(std::optional<std::string> key_part) {
  std::lock_guard lock(mutex_);
  failing_reads_ = std::move(key_part);
}

void ScriptedBackend::fail_writes(std::optional<std::string> key_part) {
  std::lock_guard lock(mutex_);
  failing_writes_ = std::move(key_part);
}

void ScriptedBackend::fail_deletes(bool fail) {
  std::lock_guard lock(mutex_);
  failing_deletes_ = fail;
}

void ScriptedBackend::hold_reads(std::string key_part) {
  std::lock_guard lock(mutex_);
  held_reads_ = std::move(key_part);
  // Closes the gate again after an earlier release(), which leaves it open.
  released_ = false;
}

void ScriptedBackend::hold_writes(std::string key_part) {
  std::lock_guard lock(mutex_);
  held_writes_ = std::move(key_part);
  released_ = false;
}

bool ScriptedBackend::wait_until_held(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Returns false on timeout. The count does not tell reads from writes, so with both held either
  // one satisfies it.
  return changed_.wait_for(lock, timeout, [this] { return waiting_ > 0; });
}

void ScriptedBackend::release() {
  std::lock_guard lock(mutex_);
  // Dropping the rules lets later calls skip the gate, while the flag below frees those already
  // waiting.
  held_reads_.reset();
  held_writes_.reset();
  released_ = true;
  changed_.notify_all();
}

int ScriptedBackend::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

ScriptedBackend::Result<void> ScriptedBackend::end_flush() {
  {
    std::lock_guard lock(mutex_);
    // Stores a running total, not a per-flush count: two writes, a flush, one more write and a
    // flush give 2 and 3.
    flush_ends_.push_back(written_.size());
  }
  auto done = co_await inner_->end_flush();
  co_return done;
}

std::vector<std::size_t> ScriptedBackend::flush_ends() const {
  std::lock_guard lock(mutex_);
  return flush_ends_;
}

std::vector<std::string> ScriptedBackend::written_keys() const {
  std::lock_guard lock(mutex_);
  return written_;
}

void ScriptedBackend::clear_record() {
  // Clears only the records; failure rules and holds stay in force.
  std::lock_guard lock(mutex_);
  written_.clear();
  flush_ends_.clear();
  reads_ = 0;
}

}  // namespace zevrindb::sdk::testing
