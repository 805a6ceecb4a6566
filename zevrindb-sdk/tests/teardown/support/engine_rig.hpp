#pragma once

// An engine built the way start-up builds it, on a run time of its own with
// two threads, with a session store whose idle clock the test moves, an audit
// log that keeps what it is given, and the registry and storage the test asks
// for. Coroutines run to their end with `run`.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "zevrindb/auth/store.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/traits/audit_log.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/testing/manual_clock.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::sdk::teardown_tests {

class KeptAuditLog final : public core::AuditLog {
 public:
  boost::asio::awaitable<std::expected<void, core::ZevrinDbError>> log(core::AuditEntry entry) override {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    co_return std::expected<void, core::ZevrinDbError>{};
  }
  std::vector<core::AuditEntry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::vector<core::AuditEntry> entries(core::AuditAction action) const {
    std::vector<core::AuditEntry> out;
    for (auto& entry : entries()) {
      if (entry.action == action) out.push_back(entry);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<core::AuditEntry> entries_;
};

struct RigOptions {
  drivers::DriverRegistry registry;
  std::shared_ptr<core::StorageBackend> storage;  // none: an engine without a repository
  std::uint64_t idle_secs = 1;
};

// A run time of its own on `threads` threads, until stop(), which also waits
// for the drivers still closing in the background: leaving the process
// mid-close tears down what the closing thread still uses.
class IoRunner {
 public:
  explicit IoRunner(int threads) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~IoRunner() { stop(); }
  IoRunner(const IoRunner&) = delete;
  IoRunner& operator=(const IoRunner&) = delete;

  void stop() {
    if (threads_.empty()) return;
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    (void)core::BlockingPool::shared().wait_idle(std::chrono::seconds(10));
  }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  template <typename T>
  T run(boost::asio::awaitable<T> work) {
    return boost::asio::co_spawn(io_, std::move(work), boost::asio::use_future).get();
  }
  template <typename T>
  std::future<T> start(boost::asio::awaitable<T> work) {
    return boost::asio::co_spawn(io_, std::move(work), boost::asio::use_future);
  }

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
};

class EngineRig {
 public:
  explicit EngineRig(RigOptions options) : runner_(2) {
    store = std::make_shared<auth::InMemorySessionStore>(options.idle_secs, clock);
    auto builder = ZevrinDb::builder()
                       .registry(std::move(options.registry))
                       .audit(audit)
                       .session_store(store)
                       .session_idle_timeout_secs(options.idle_secs)
                       // Writes happen when a test makes them, not on a timer.
                       .flush_interval_secs(3600);
    if (options.storage) builder = std::move(builder).storage(std::move(options.storage));
    engine = std::move(builder).build(runner_.executor());
  }
  ~EngineRig() {
    engine.reset();
    runner_.stop();
  }
  EngineRig(const EngineRig&) = delete;
  EngineRig& operator=(const EngineRig&) = delete;

  template <typename T>
  T run(boost::asio::awaitable<T> work) {
    return runner_.run(std::move(work));
  }
  template <typename T>
  std::future<T> start(boost::asio::awaitable<T> work) {
    return runner_.start(std::move(work));
  }

  std::string connect(const core::ConnectionInfo& info, ConnectContext context = {}) {
    auto token = run(engine->connector().connect_with_context_inner(info, std::move(context)));
    if (!token) throw std::runtime_error("connect failed: " + token.error().debug());
    return *token;
  }

  // Past every session's idle limit.
  void lapse() { clock->advance(std::chrono::seconds(2) * static_cast<int>(store->default_ttl_secs())); }

  std::shared_ptr<zevrindb::testing::ManualClock> clock =
      std::make_shared<zevrindb::testing::ManualClock>(std::chrono::hours(1));
  std::shared_ptr<auth::InMemorySessionStore> store;
  std::shared_ptr<KeptAuditLog> audit = std::make_shared<KeptAuditLog>();
  std::unique_ptr<ZevrinDb> engine;

 private:
  IoRunner runner_;
};

// Whether the drivers handed to the background to close have all closed:
// after it a count of closes is final.
inline bool background_closes_done() { return core::BlockingPool::shared().wait_idle(std::chrono::seconds(10)); }

// Waits up to `limit` for `condition` (for work the engine leaves running in
// the background, such as a driver closing).
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return zevrindb::testing::wait_until([&] { return static_cast<bool>(condition()); }, limit);
}

}  // namespace zevrindb::sdk::teardown_tests
