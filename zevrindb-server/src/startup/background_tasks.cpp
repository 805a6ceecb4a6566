#include "startup/background_tasks.hpp"

#include <boost/asio/this_coro.hpp>

#include "startup/error_text.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/spawned_task.hpp"
#include "zevrindb/server/serve.hpp"

namespace zevrindb::server {

namespace asio = boost::asio;
namespace logging = core::logging;

namespace {

constexpr std::string_view kTarget = "zevrindb_server";

asio::awaitable<void> stop_when_signalled(std::shared_ptr<HttpServer> server, ShutdownReceiver shutdown) {
  auto fired = shutdown.wait();
  co_await std::move(fired);
  server->stop();
}

}  // namespace

asio::awaitable<void> driver_sweep_loop(std::shared_ptr<core::Clock> clock, SweepOperation sweep) {
  core::Interval interval(clock, kDriverSweepPeriod);
  auto first = interval.tick();
  co_await std::move(first);
  for (;;) {
    auto next = interval.tick();
    co_await std::move(next);
    auto swept = sweep();
    const std::uint64_t closed = co_await std::move(swept);
    if (closed > 0) {
      logging::info(kTarget, "Closed driver pools for expired sessions", {logging::field("closed", closed)});
    }
  }
}

asio::awaitable<void> activity_prune_loop(std::shared_ptr<core::Clock> clock, TaskOperation prune) {
  core::Interval interval(clock, kActivityPrunePeriod);
  for (;;) {
    auto next = interval.tick();
    co_await std::move(next);
    auto pruned = prune();
    co_await std::move(pruned);
  }
}

asio::awaitable<void> wake_detector_loop(std::shared_ptr<core::Clock> clock, TaskOperation lock) {
  auto last = clock->wall_now();
  for (;;) {
    auto paused = clock->sleep_until(clock->now() + kWakeCheckPause);
    co_await std::move(paused);
    const auto now = clock->wall_now();
    const auto gap =
        now > last ? std::chrono::duration_cast<std::chrono::seconds>(now - last) : std::chrono::seconds(0);
    last = now;
    if (gap < kWakeGap) continue;
    logging::info(kTarget, "Detected wake from sleep; forcing lock", {logging::field("delta_secs", gap.count())});
    auto locked = lock();
    co_await std::move(locked);
  }
}

asio::awaitable<void> serve_until_shutdown(std::shared_ptr<HttpServer> server, ShutdownReceiver shutdown,
                                           FlushOperation final_flush) {
  auto executor = co_await asio::this_coro::executor;
  auto stopper = core::SpawnedTask<>::spawn(executor, stop_when_signalled(server, std::move(shutdown)));
  try {
    auto served = server->serve();
    co_await std::move(served);
    // NOLINTNEXTLINE(bugprone-empty-catch): on purpose, see below.
  } catch (const std::exception&) {
    // A failed server still gets its final flush; the failure is not logged.
  }
  // A server that ended by itself no longer waits for the signal.
  stopper.abort();
  auto stopped = stopper.wait_until(std::nullopt);
  co_await std::move(stopped);
  server.reset();

  logging::info(kTarget, "Shutting down \u2014 flushing storage...");
  if (final_flush) {
    auto flushing = final_flush();
    auto flushed = co_await std::move(flushing);
    if (!flushed) logging::warn(kTarget, "Storage flush on shutdown failed: " + log_text(flushed.error()));
  }
  logging::info(kTarget, "ZevrinDB shutdown complete");
}

}  // namespace zevrindb::server
