#pragma once

// The bodies of the server's long-lived tasks, over the small operations they
// call on the engine. Each runs until it is aborted (at its next wait) or the
// run time ends.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/clock.hpp"
#include "startup/tasks.hpp"
#include "zevrindb/core/error.hpp"

namespace zevrindb::server {

class HttpServer;

inline constexpr std::chrono::seconds kDriverSweepPeriod{30};
inline constexpr std::chrono::seconds kActivityPrunePeriod{3600};
inline constexpr std::chrono::seconds kWakeCheckPause{1};
inline constexpr std::chrono::seconds kWakeGap{5};

// Tears down expired sessions; returns how many it closed.
using SweepOperation = std::function<boost::asio::awaitable<std::uint64_t>()>;
using TaskOperation = std::function<boost::asio::awaitable<void>()>;
using FlushOperation = std::function<boost::asio::awaitable<std::expected<void, core::ZevrinDbError>>()>;

// Sweeps every 30 s, the first time 30 s after it starts (start-up has just
// swept); logs a sweep that closed sessions.
boost::asio::awaitable<void> driver_sweep_loop(std::shared_ptr<core::Clock> clock, SweepOperation sweep);

// Prunes at once and then every hour.
boost::asio::awaitable<void> activity_prune_loop(std::shared_ptr<core::Clock> clock, TaskOperation prune);

// Pauses 1 s on the monotonic clock, again and again; when the wall clock
// moved 5 s or more across a pause (a sleep, or a clock set forward), logs
// and locks. A clock set back only moves the baseline.
boost::asio::awaitable<void> wake_detector_loop(std::shared_ptr<core::Clock> clock, TaskOperation lock);

// Serves until the shutdown signal fires, waits for the open connections to
// end, then flushes storage once more (`final_flush` empty: no storage) and
// logs the end of the shutdown.
boost::asio::awaitable<void> serve_until_shutdown(std::shared_ptr<HttpServer> server, ShutdownReceiver shutdown,
                                                  FlushOperation final_flush);

}  // namespace zevrindb::server
