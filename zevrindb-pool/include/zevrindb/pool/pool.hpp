#pragma once

// A blocking connection pool, generic over the connection type, shared by the
// SQL drivers (PostgreSQL, MySQL, SQLite, SQL Server). Drivers block on their client
// library and the engine calls them on its blocking pool, so the pool blocks
// too: `acquire` waits on a condition variable, never on a run time.
//
// What it does:
//   - opens connections through the driver's `connect` hook (given the
//     deadline it must keep) and runs `after_connect` on every new one before
//     lending it (a read-only session set-up, say); a failing hook discards
//     the connection;
//   - lends at most `max_connections` at once and keeps `min_connections`
//     open (opened by `create`, restored in the background when one closes);
//   - tests an idle connection with `is_alive` before lending it, and opens a
//     fresh one in its place when the test fails;
//   - serves waiters in arrival order: a returned connection, or the room a
//     closed one leaves, goes to the longest waiter, never to a newcomer;
//   - ends a wait at `acquire_timeout` with TimedOut;
//   - retires connections older than `max_lifetime` (when they come back, or
//     while idle) and idle longer than `idle_timeout`;
//   - closes a returned connection instead of keeping it when `reusable`
//     says no (a connection left inside a transaction, say);
//   - `close` refuses new acquires, wakes the waiters, closes the idle
//     connections and waits until every lent one has come back and been
//     closed.
//
// Use:
//
//   struct MyConn { ... };  // closes itself when destroyed; movable
//   using MyPool = zevrindb::pool::Pool<std::unique_ptr<MyConn>, MyError>;
//
//   zevrindb::pool::PoolHooks<std::unique_ptr<MyConn>, MyError> hooks;
//   hooks.connect = [cfg](zevrindb::pool::Clock::time_point deadline)
//       -> std::expected<std::unique_ptr<MyConn>, MyError> { return open(cfg, deadline); };
//   hooks.is_alive = [](std::unique_ptr<MyConn>& c) { return c->ping(); };
//   auto pool = MyPool::create({.max_connections = 5, .min_connections = 1}, hooks);
//   if (!pool) return report((*pool).error());   // the first connection could not be made
//   auto lease = (*pool)->acquire();             // PoolError on time-out, close or connect failure
//   if (lease) (*lease)->run("SELECT 1");        // goes back to the pool when `lease` ends
//   lease->detach();                             // or: close it instead (it is broken)
//
// The pool lives while anyone holds it: the creator's shared pointer and
// every lease. Hooks run on the thread that needs the connection (a caller
// of `acquire`, or the pool's maintenance thread) without the pool's lock.

#include <algorithm>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "zevrindb/core/clock.hpp"

namespace zevrindb::pool {

using Clock = std::chrono::steady_clock;

struct PoolOptions {
  std::size_t max_connections = 10;
  std::size_t min_connections = 0;
  // Bounds every wait for a connection, including opening one.
  Clock::duration acquire_timeout = std::chrono::seconds(30);
  std::optional<Clock::duration> max_lifetime;
  std::optional<Clock::duration> idle_timeout;
  bool test_before_acquire = true;
  // Acquires that take longer are logged as warnings.
  Clock::duration slow_acquire_warning = std::chrono::seconds(2);
  // How often the maintenance thread looks at the pool when nothing wakes it.
  Clock::duration maintenance_interval = std::chrono::seconds(10);
  // Log target of the pool's own events.
  std::string log_target = "zevrindb_pool";
  // Idle connections the maintenance thread keeps open (within max_connections),
  // on top of min_connections; create opens them first.
  std::size_t min_idle = 0;
  // A failed connect is tried again after connect_retry_pause until the acquire
  // time-out has passed since the first try.
  bool retry_connect = false;
  Clock::duration connect_retry_pause = std::chrono::milliseconds(500);
  // Lends the connection idle longest instead of the one returned last.
  bool lend_oldest_idle = false;
  // How long the maintenance thread waits after failing to open a connection;
  // none: 1 s, doubling up to 30 s.
  std::optional<Clock::duration> failed_open_pause = std::nullopt;
  // Measures connection ages and idle spans; none: the system clock. Waits
  // for a connection (acquire_timeout, the maintenance pauses) stay on real time.
  std::shared_ptr<core::Clock> clock;
};

enum class PoolErrorKind : std::uint8_t {
  TimedOut,  // no connection within the acquire time-out
  Closed,    // the pool was closed
  Connect,   // opening a connection (or its after_connect hook) failed
};

// "timed out waiting for a pooled connection", "the connection pool is
// closed", "could not open a connection".
std::string_view describe(PoolErrorKind kind) noexcept;

template <typename E>
struct PoolError {
  PoolErrorKind kind = PoolErrorKind::TimedOut;
  std::optional<E> cause;  // Connect only: the hook's error
};

template <typename Conn, typename E>
struct PoolHooks {
  // Opens one connection; should give up at the deadline. Required.
  std::function<std::expected<Conn, E>(Clock::time_point deadline)> connect;
  // Runs on each new connection before it is lent. Optional.
  std::function<std::expected<void, E>(Conn&)> after_connect;
  // Whether an idle connection still works; asked before lending it when
  // test_before_acquire is on. Optional.
  std::function<bool(Conn&)> is_alive;
  // Whether a connection coming back may be lent again. Optional.
  std::function<bool(Conn&)> reusable;
  // is_alive with the reason; used in its place when set. Optional.
  std::function<std::expected<void, E>(Conn&)> validate;
  // Takes the errors of background connects, of validations and of the
  // connects acquires make. With a sink, an acquire whose connect fails keeps
  // waiting for a connection until its time-out (TimedOut) instead of
  // returning the Connect error. Optional.
  std::function<void(const E&)> error_sink;
};

namespace detail {
void log_slow_acquire(std::string_view target, Clock::duration waited);
void log_open_failure(std::string_view target);
}  // namespace detail

template <typename Conn, typename E>
class Pool : public std::enable_shared_from_this<Pool<Conn, E>> {
  struct Entry {
    Conn conn;
    core::Clock::SteadyTime created;  // on the pool's clock, as is idle_since
    core::Clock::SteadyTime idle_since;
  };

  struct Waiter {
    std::condition_variable cv;
    std::optional<Entry> entry;  // a connection handed over
    bool permit = false;         // room to open a connection
    bool closed = false;
    bool opens = true;  // false: waits for a handed-over connection only
  };

  struct Private {};

 public:
  using Error = PoolError<E>;

  // A lent connection. Destroying it gives the connection back.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept : pool_(std::move(other.pool_)), entry_(std::exchange(other.entry_, std::nullopt)) {}
    Lease& operator=(Lease&& other) noexcept {
      if (this != &other) {
        release();
        pool_ = std::move(other.pool_);
        entry_ = std::exchange(other.entry_, std::nullopt);
      }
      return *this;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { release(); }

    explicit operator bool() const noexcept { return entry_.has_value(); }
    Conn& operator*() const noexcept {
      assert(entry_);
      return entry_->conn;
    }
    Conn* operator->() const noexcept {
      assert(entry_);
      return &entry_->conn;
    }

    // Gives the connection back now.
    void release() {
      if (auto entry = std::exchange(entry_, std::nullopt)) pool_->give_back(std::move(*entry), true);
    }
    // Closes the connection instead of giving it back; the pool may open another in its place.
    void detach() {
      if (auto entry = std::exchange(entry_, std::nullopt)) pool_->give_back(std::move(*entry), false);
    }

   private:
    friend class Pool;
    Lease(std::shared_ptr<Pool> pool, Entry entry) : pool_(std::move(pool)), entry_(std::move(entry)) {}

    std::shared_ptr<Pool> pool_;
    mutable std::optional<Entry> entry_;
  };

  // Opens `min_connections` (at least one check-out happens either way), then
  // checks out one connection and gives it back, each step within the
  // acquire time-out. On failure everything opened so far is closed again.
  static std::expected<std::shared_ptr<Pool>, Error> create(PoolOptions options, PoolHooks<Conn, E> hooks) {
    auto pool = std::make_shared<Pool>(Private{}, std::move(options), std::move(hooks));
    const auto deadline = Clock::now() + pool->options_.acquire_timeout;
    const std::size_t first = std::max(pool->options_.min_connections, pool->options_.min_idle);
    for (std::size_t i = 0; i < first; ++i) {
      {
        std::lock_guard lock(pool->mutex_);
        ++pool->size_;
      }
      auto entry = pool->open_entry(deadline, false);
      if (!entry) {
        pool->release_slot();
        pool->close();
        return std::unexpected(Error{PoolErrorKind::Connect, std::move(entry.error())});
      }
      pool->give_back(std::move(*entry), true);
    }
    {
      auto lease = pool->acquire();
      if (!lease) {
        pool->close();
        return std::unexpected(std::move(lease.error()));
      }
    }
    pool->maintenance_ = std::jthread([raw = pool.get()](const std::stop_token& stop) { raw->maintain(stop); });
    return pool;
  }

  Pool(Private, PoolOptions options, PoolHooks<Conn, E> hooks)
      : options_(std::move(options)),
        hooks_(std::move(hooks)),
        clock_(options_.clock ? options_.clock : core::system_clock()) {
    options_.max_connections = std::max<std::size_t>(options_.max_connections, 1);
    options_.min_connections = std::min(options_.min_connections, options_.max_connections);
    options_.min_idle = std::min(options_.min_idle, options_.max_connections);
  }

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    stop_maintenance();
  }

  std::expected<Lease, Error> acquire() {
    const auto start = Clock::now();
    const auto deadline = start + options_.acquire_timeout;
    std::optional<Entry> entry;
    {
      std::unique_lock lock(mutex_);
      if (closed_) return std::unexpected(Error{PoolErrorKind::Closed, std::nullopt});
      if (waiters_.empty() && !idle_.empty()) {
        entry = take_idle();
      } else if (opening_waiters() == 0 && size_ < options_.max_connections) {
        ++size_;
        if (options_.min_idle > 0) changed_.notify_all();
      } else {
        Waiter waiter;
        waiters_.push_back(&waiter);
        const bool served = waiter.cv.wait_until(
            lock, deadline, [&] { return waiter.entry.has_value() || waiter.permit || waiter.closed; });
        if (!served) {
          std::erase(waiters_, &waiter);
          return std::unexpected(Error{PoolErrorKind::TimedOut, std::nullopt});
        }
        if (waiter.closed) return std::unexpected(Error{PoolErrorKind::Closed, std::nullopt});
        entry = std::move(waiter.entry);
      }
    }
    // The caller now owns one slot of the pool, with or without a connection in it.
    if (entry && !usable(*entry)) entry.reset();
    if (!entry) {
      auto opened = open_entry(deadline, true);
      if (!opened) {
        release_slot();
        if (hooks_.error_sink) return await_given_back(start, deadline);  // the sink has the error
        return std::unexpected(Error{PoolErrorKind::Connect, std::move(opened.error())});
      }
      entry = std::move(*opened);
    }
    return lend(start, std::move(*entry));
  }

  // An idle connection at once, or none: never waits and never opens one.
  // One due for retirement is left to acquire or the maintenance thread; one
  // that fails its test is closed, so the next acquire opens anew.
  std::optional<Lease> try_acquire() {
    std::optional<Entry> entry;
    {
      std::lock_guard lock(mutex_);
      if (closed_ || !waiters_.empty() || idle_.empty()) return std::nullopt;
      if (expired(options_.lend_oldest_idle ? idle_.front() : idle_.back(), clock_->now())) return std::nullopt;
      entry = take_idle();
    }
    if (!usable(*entry)) {
      entry.reset();
      release_slot();
      return std::nullopt;
    }
    return Lease(this->shared_from_this(), std::move(*entry));
  }

  // Closes the pool and waits until every lent connection has come back.
  // Must not be called while the calling thread holds a lease of this pool.
  void close() {
    std::deque<Entry> idle;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      for (Waiter* waiter : waiters_) {
        waiter->closed = true;
        waiter->cv.notify_one();
      }
      waiters_.clear();
      idle.swap(idle_);
      size_ -= idle.size();
      changed_.notify_all();
    }
    idle.clear();
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return size_ == 0; });
    }
    stop_maintenance();
  }

  bool is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // Connections open or being opened, lent or idle.
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return size_;
  }
  std::size_t idle_count() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
  }
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
  }
  const PoolOptions& options() const noexcept { return options_; }

 private:
  std::expected<Entry, E> open_once(Clock::time_point deadline) {
    auto conn = hooks_.connect(deadline);
    if (!conn) return std::unexpected(std::move(conn.error()));
    if (hooks_.after_connect) {
      auto ready = hooks_.after_connect(*conn);
      if (!ready) return std::unexpected(std::move(ready.error()));
    }
    const auto now = clock_->now();
    return Entry{std::move(*conn), now, now};
  }

  // One connect, or with retry_connect as many as fit before the deadline;
  // `report` hands every failure to the error sink.
  std::expected<Entry, E> open_entry(Clock::time_point deadline, bool report) {
    for (;;) {
      auto entry = open_once(deadline);
      if (entry) return entry;
      if (report && hooks_.error_sink) hooks_.error_sink(entry.error());
      if (!options_.retry_connect || Clock::now() + options_.connect_retry_pause >= deadline || is_closed()) {
        return entry;
      }
      std::this_thread::sleep_for(options_.connect_retry_pause);
    }
  }

  std::expected<Lease, Error> lend(Clock::time_point start, Entry entry) {
    {
      std::unique_lock lock(mutex_);
      if (closed_) {
        lock.unlock();
        {
          [[maybe_unused]] Entry closing = std::move(entry);
        }
        release_slot();
        return std::unexpected(Error{PoolErrorKind::Closed, std::nullopt});
      }
    }
    const auto waited = Clock::now() - start;
    if (waited > options_.slow_acquire_warning) detail::log_slow_acquire(options_.log_target, waited);
    return Lease(this->shared_from_this(), std::move(entry));
  }

  // After a failed connect: waits, without opening one, for a connection
  // someone gives back or the background opens.
  std::expected<Lease, Error> await_given_back(Clock::time_point start, Clock::time_point deadline) {
    for (;;) {
      std::optional<Entry> entry;
      {
        std::unique_lock lock(mutex_);
        if (closed_) return std::unexpected(Error{PoolErrorKind::Closed, std::nullopt});
        if (waiters_.empty() && !idle_.empty()) {
          entry = take_idle();
        } else {
          Waiter waiter;
          waiter.opens = false;
          waiters_.push_back(&waiter);
          const bool served =
              waiter.cv.wait_until(lock, deadline, [&] { return waiter.entry.has_value() || waiter.closed; });
          if (!served) {
            std::erase(waiters_, &waiter);
            return std::unexpected(Error{PoolErrorKind::TimedOut, std::nullopt});
          }
          // Served without an entry means closed.
          if (waiter.closed || !waiter.entry) return std::unexpected(Error{PoolErrorKind::Closed, std::nullopt});
          entry = std::move(waiter.entry);
        }
      }
      if (usable(*entry)) return lend(start, std::move(*entry));
      entry.reset();
      release_slot();
    }
  }

  Entry take_idle() {
    Entry entry = std::move(options_.lend_oldest_idle ? idle_.front() : idle_.back());
    if (options_.lend_oldest_idle)
      idle_.pop_front();
    else
      idle_.pop_back();
    if (options_.min_idle > 0) changed_.notify_all();  // the maintenance thread may restore the idle minimum
    return entry;
  }

  std::size_t opening_waiters() const {
    return static_cast<std::size_t>(std::ranges::count_if(waiters_, [](const Waiter* w) { return w->opens; }));
  }

  // Fewer connections than the minimum, or fewer idle ones than min_idle with room for more.
  bool below_minimum() const {
    return size_ < options_.min_connections ||
           (idle_.size() < options_.min_idle && size_ < options_.max_connections && opening_waiters() == 0);
  }

  bool expired(const Entry& entry, core::Clock::SteadyTime now) const {
    if (options_.max_lifetime && now - entry.created >= *options_.max_lifetime) return true;
    return options_.idle_timeout && now - entry.idle_since >= *options_.idle_timeout;
  }

  // An idle connection about to be lent: young enough and, when asked, alive.
  bool usable(Entry& entry) {
    if (expired(entry, clock_->now())) return false;
    if (!options_.test_before_acquire) return true;
    if (hooks_.validate) {
      auto valid = hooks_.validate(entry.conn);
      if (!valid && hooks_.error_sink) hooks_.error_sink(valid.error());
      return valid.has_value();
    }
    return !hooks_.is_alive || hooks_.is_alive(entry.conn);
  }

  void give_back(Entry entry, bool keep) {
    if (keep && hooks_.reusable && !hooks_.reusable(entry.conn)) keep = false;
    if (keep && options_.max_lifetime && clock_->now() - entry.created >= *options_.max_lifetime) keep = false;
    if (keep) {
      std::lock_guard lock(mutex_);
      if (!closed_) {
        if (!waiters_.empty()) {
          Waiter* waiter = waiters_.front();
          waiters_.pop_front();
          waiter->entry = std::move(entry);
          waiter->cv.notify_one();
        } else {
          entry.idle_since = clock_->now();
          idle_.push_back(std::move(entry));
        }
        return;
      }
    }
    {
      [[maybe_unused]] Entry closing = std::move(entry);
    }
    release_slot();
  }

  // A slot whose connection is gone: the longest waiter may open one in it.
  void release_slot() {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      const auto it = std::ranges::find_if(waiters_, [](const Waiter* w) { return w->opens; });
      if (it != waiters_.end()) {
        Waiter* waiter = *it;
        waiters_.erase(it);
        waiter->permit = true;
        waiter->cv.notify_one();
        return;
      }
    }
    --size_;
    changed_.notify_all();
  }

  void stop_maintenance() {
    if (!maintenance_.joinable() || maintenance_.get_id() == std::this_thread::get_id()) return;
    maintenance_.request_stop();
    {
      std::lock_guard lock(mutex_);
      changed_.notify_all();
    }
    maintenance_.join();
  }

  // Retires expired idle connections and keeps the minimum open.
  void maintain(const std::stop_token& stop) {
    Clock::duration backoff = std::chrono::seconds(1);
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested() && !closed_) {
      const auto now = clock_->now();
      std::vector<Entry> retired;
      for (auto it = idle_.begin(); it != idle_.end();) {
        if (expired(*it, now)) {
          retired.push_back(std::move(*it));
          it = idle_.erase(it);
          --size_;
        } else {
          ++it;
        }
      }
      if (!retired.empty()) {
        lock.unlock();
        retired.clear();
        lock.lock();
        continue;
      }
      if (below_minimum()) {
        ++size_;
        lock.unlock();
        auto entry = open_entry(Clock::now() + options_.acquire_timeout, true);
        if (entry) {
          give_back(std::move(*entry), true);
          backoff = std::chrono::seconds(1);
          lock.lock();
        } else {
          release_slot();
          if (!hooks_.error_sink) detail::log_open_failure(options_.log_target);
          lock.lock();
          changed_.wait_for(lock, stop, options_.failed_open_pause.value_or(backoff), [&] { return closed_; });
          backoff = std::min<Clock::duration>(backoff * 2, std::chrono::seconds(30));
        }
        continue;
      }
      auto wake = now + options_.maintenance_interval;
      for (const Entry& entry : idle_) {
        if (options_.max_lifetime) wake = std::min(wake, entry.created + *options_.max_lifetime);
        if (options_.idle_timeout) wake = std::min(wake, entry.idle_since + *options_.idle_timeout);
      }
      changed_.wait_for(lock, stop, wake - now, [&] { return closed_ || below_minimum(); });
    }
  }

  PoolOptions options_;
  PoolHooks<Conn, E> hooks_;
  std::shared_ptr<core::Clock> clock_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;  // size fell, pool closed
  std::deque<Entry> idle_;               // most recently returned last; lent from the back unless lend_oldest_idle
  std::deque<Waiter*> waiters_;          // in arrival order
  std::size_t size_ = 0;                 // slots taken: open, lent, idle or being opened
  bool closed_ = false;
  std::jthread maintenance_;
};

}  // namespace zevrindb::pool
