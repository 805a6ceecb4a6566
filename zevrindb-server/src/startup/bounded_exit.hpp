#pragma once

// Exit under one time budget: first a flush, then a stop, both against one
// deadline fixed at the start. Each gets at least its first run even when the
// deadline has already passed; a phase cut off at the deadline is aborted at
// its current wait and logged, and the next phase still runs. Never fails.

#include <chrono>
#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "startup/duration_text.hpp"
#include "startup/error_text.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/spawned_task.hpp"

namespace zevrindb::server {

namespace bounded_exit_detail {

inline constexpr std::string_view kTarget = "zevrindb_server";

inline std::string display_text(const core::ZevrinDbError& error) { return log_text(error); }
inline std::string display_text(const std::string& error) { return error; }

std::string exception_text(const std::exception_ptr& error);

}  // namespace bounded_exit_detail

// `flush` and `stop` are callables returning the awaitable to run; the
// awaitables run as tasks of their own and must own what they use. `flush`
// yields std::expected<void, E> with E a ZevrinDbError or a text.
template <typename Flush, typename Stop>
boost::asio::awaitable<void> run_bounded_exit(std::chrono::nanoseconds budget, Flush flush, Stop stop) {
  namespace logging = core::logging;
  using FlushAwaitable = std::invoke_result_t<Flush&>;
  using FlushResult = typename FlushAwaitable::value_type;
  const auto deadline = std::chrono::steady_clock::now() + budget;
  auto executor = co_await boost::asio::this_coro::executor;

  auto flushing = core::SpawnedTask<FlushResult>::spawn(executor, flush());
  const bool flushed = co_await flushing.wait_until(deadline);
  if (!flushed) {
    flushing.abort();
    logging::warn(bounded_exit_detail::kTarget,
                  "Storage flush on exit exceeded " + duration_text(budget) + "; unsaved changes may be lost");
  } else if (flushing.failed()) {
    logging::warn(bounded_exit_detail::kTarget,
                  "Storage flush on exit failed: " + bounded_exit_detail::exception_text(flushing.exception()));
  } else if (auto result = flushing.take_result(); result && !*result) {
    logging::warn(bounded_exit_detail::kTarget,
                  "Storage flush on exit failed: " + bounded_exit_detail::display_text(result->error()));
  }

  auto stopping = core::SpawnedTask<>::spawn(executor, stop());
  const bool stopped = co_await stopping.wait_until(deadline);
  if (!stopped) {
    stopping.abort();
    logging::warn(bounded_exit_detail::kTarget, "Server shutdown exceeded " + duration_text(budget) + "; exiting");
  }
}

}  // namespace zevrindb::server
