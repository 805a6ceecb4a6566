// Session lookups and rate-limit checks from 8 threads over 10,000 keys:
// the sharded session store behind SessionManager::get_session, and the
// sharded RateLimiter, each against one map behind one mutex doing the same
// lookups, slides and pruning. Prints both ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <mutex>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "middleware/rate_limit.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/auth/token.hpp"
#include "zevrindb/testing/guarded_main.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace {

namespace asio = boost::asio;
namespace auth = zevrindb::auth;
namespace core = zevrindb::core;
using std::chrono::nanoseconds;

constexpr int kKeys = 10'000;
constexpr int kThreads = 8;

using zevrindb::testing::run_sync;

// Cheap per-thread pick of the next key.
struct Picker {
  // Xorshift maps zero to zero, so the state must start non-zero. The + 1 gives thread 0 the odd
  // constant itself; without it, that thread would pick key 0 on every call. Other thread indexes
  // start from different multiples.
  explicit Picker(int seed) : state(0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(seed + 1)) {}
  std::size_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The remainder lies in 0 to 9,999, a valid index only while the key lists hold kKeys entries.
    return static_cast<std::size_t>(state % kKeys);
  }
  std::uint64_t state;
};

// Both session stores are filled with this same object, and the baseline copies it out on each
// hit.
core::json::JsonValue session_value() {
  return core::json::JsonObject{{"database_type", "postgres"},
                                {"host", "db.internal"},
                                {"database", "app"},
                                {"storage_namespace", "default"},
                                {"is_incognito", false}};
}

// The baseline: the same entries, liveness rule and slide under one mutex.
class SingleMutexSessions {
 public:
  explicit SingleMutexSessions(std::shared_ptr<const core::Clock> clock) : clock_(std::move(clock)) {}
  void put(std::string token, core::json::JsonValue value, std::uint64_t ttl_secs) {
    std::lock_guard lock(mutex_);
    entries_[std::move(token)] = {std::move(value), clock_->elapsed(), ttl_secs};
  }
  // The token is taken by value because the coroutine body starts only when awaited, and by then a
  // referenced temporary could be gone. The body has no co_await, so the lock is never held across
  // a suspension.
  asio::awaitable<std::optional<core::json::JsonValue>> get(std::string token) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(token);
    if (it == entries_.end()) co_return std::nullopt;
    const auto now = clock_->elapsed();
    // The clamp keeps a negative age from turning into a huge unsigned number below, which would
    // expire the entry.
    const auto age = now > it->second.last_access ? now - it->second.last_access : nanoseconds{};
    // Age is cut to whole seconds: with a TTL of 3600, an entry idle for 3599.9 seconds counts as
    // 3599 and lives, while one idle for 3600 is erased.
    if (static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(age).count()) >=
        it->second.ttl_secs) {
      entries_.erase(it);
      co_return std::nullopt;
    }
    it->second.last_access = now;
    co_return it->second.value;
  }

 private:
  std::shared_ptr<const core::Clock> clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, auth::StoredSession> entries_;
};

// The baseline: the same sliding-window log under one mutex.
class SingleMutexLimiter {
 public:
  SingleMutexLimiter(std::uint64_t max, std::uint64_t window_secs, std::shared_ptr<const core::Clock> clock)
      : max_(max), window_secs_(window_secs), clock_(std::move(clock)) {}
  bool check(std::string_view key) {
    std::lock_guard lock(mutex_);
    const auto now = clock_->elapsed();
    // A key seen for the first time gets an empty log here, so it needs no registration.
    auto& instants = keys_[std::string(key)];
    // Instants are appended in time order, so the expired ones form a prefix. With a 60-second
    // window and ages 75, 60 and 59, the search stops at 59 and the first two are erased. If none
    // is live, the whole log goes.
    const auto first_live = std::find_if(instants.begin(), instants.end(), [&](nanoseconds instant) {
      const auto age = now > instant ? now - instant : nanoseconds{};
      return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(age).count()) < window_secs_;
    });
    instants.erase(instants.begin(), first_live);
    // A refused check is not recorded, so repeated refusals do not prolong the block, and a log
    // never holds more than max_ instants.
    if (instants.size() >= max_) return false;
    instants.push_back(now);
    return true;
  }

 private:
  std::uint64_t max_;
  std::uint64_t window_secs_;
  std::shared_ptr<const core::Clock> clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::vector<nanoseconds>> keys_;
};

// Each token goes into both stores with the same TTL, so the two benchmarks look up identical
// keys. The members' order matters: tasks must be constructed before manager, which takes its
// executor, and must outlive it.
struct Sessions {
  Sessions() {
    for (int i = 0; i < kKeys; ++i) {
      const auto token = run_sync(manager.create_session_with_ttl(session_value(), 3600)).value();
      baseline.put(token.value(), session_value(), 3600);
      tokens.push_back(token.value());
    }
  }
  asio::io_context tasks;  // the manager's sweep never runs here
  auth::SessionManager manager{tasks.get_executor(), auth::InMemorySessionStore::with_default_ttl(3600), {}};
  SingleMutexSessions baseline{core::system_clock()};
  std::vector<std::string> tokens;
};

Sessions& sessions() {
  static Sessions instance;
  return instance;
}

std::vector<std::string> limiter_keys() {
  std::vector<std::string> keys;
  keys.reserve(kKeys);
  for (int i = 0; i < kKeys; ++i) keys.push_back(auth::generate_session_token());
  return keys;
}

const std::vector<std::string>& keys() {
  static const auto instance = limiter_keys();
  return instance;
}

// The benchmark loop runs inside one coroutine per thread, as request tasks do.
template <typename Lookup>
void drive_lookups(benchmark::State& state, Lookup lookup) {
  const auto& tokens = sessions().tokens;
  asio::io_context io;
  // The closure needs a name: the coroutine reaches its captures through it, so it must stay alive
  // until io.run() returns.
  auto loop = [&]() -> asio::awaitable<void> {
    Picker picker(state.thread_index());
    for (auto _ : state) {
      auto value = co_await lookup(tokens[picker.next()]);
      benchmark::DoNotOptimize(value);
    }
  };
  // This only queues the coroutine; io.run() then executes it on the calling thread and returns
  // once it has finished. With one io_context per thread, the threads share the store but no
  // scheduler.
  asio::co_spawn(io, loop(), asio::detached);
  io.run();
  state.SetItemsProcessed(state.iterations());
}

void BM_GetSession(benchmark::State& state) {
  auto& manager = sessions().manager;
  drive_lookups(state, [&](const std::string& token) { return manager.get_session(core::SessionToken(token)); });
}

void BM_SingleMutexSessions(benchmark::State& state) {
  auto& baseline = sessions().baseline;
  drive_lookups(state, [&](const std::string& token) { return baseline.get(token); });
}

// Refused checks count as items too. At 600 per key, 10,000 keys accept 6,000,000 checks within
// one window; past that, the cost measured is mostly that of refusals.
template <typename Limiter>
void drive_checks(benchmark::State& state, Limiter& limiter) {
  Picker picker(state.thread_index());
  for (auto _ : state) benchmark::DoNotOptimize(limiter.check(keys()[picker.next()]));
  state.SetItemsProcessed(state.iterations());
}

void BM_RateLimiterCheck(benchmark::State& state) {
  // Static, so that all threads contend for one limiter; its logs also carry over when the library
  // calls the function again with more iterations.
  static zevrindb::server::RateLimiter limiter(600, 60);
  drive_checks(state, limiter);
}

void BM_SingleMutexLimiter(benchmark::State& state) {
  static SingleMutexLimiter limiter(600, 60, core::system_clock());
  drive_checks(state, limiter);
}

// Wall-clock time is needed for the rates: a thread blocked on a mutex uses almost no CPU time, so
// CPU-based rates would hide the contention.
BENCHMARK(BM_GetSession)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_SingleMutexSessions)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_RateLimiterCheck)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_SingleMutexLimiter)->Threads(kThreads)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const auto it = run.counters.find("items_per_second");
      // The function name leaves out suffixes such as the thread count, so print_ratio can look up
      // plain "BM_GetSession". A later run of the same function replaces the earlier rate.
      if (it != run.counters.end()) rates[run.run_name.function_name] = it->second.value;
    }
    // The base class still prints the usual table.
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

void print_ratio(const RatioReporter& reporter, const std::string& ours, const std::string& baseline,
                 std::string_view label) {
  const auto a = reporter.rates.find(ours);
  const auto b = reporter.rates.find(baseline);
  // A benchmark left out by a command-line filter has no rate, so its ratio is skipped; the last
  // test prevents a division by zero.
  if (a == reporter.rates.end() || b == reporter.rates.end() || b->second <= 0) return;
  // Rates of 24 and 8 million per second print as 3, so a figure above 1 means the first one is
  // faster.
  std::cout << label << ", " << kThreads << " threads, " << kKeys << " keys: " << a->second << " : " << b->second
            << " per second = " << a->second / b->second << "\n";
}

int run(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  sessions();  // set up before any timing starts
  keys();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratio(reporter, "BM_GetSession", "BM_SingleMutexSessions", "get_session : single-mutex map");
  print_ratio(reporter, "BM_RateLimiterCheck", "BM_SingleMutexLimiter", "RateLimiter::check : single-mutex map");
  benchmark::Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return zevrindb::testing::guarded_main(run, argc, argv); }
