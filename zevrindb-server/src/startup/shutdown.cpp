#include <chrono>
#include <memory>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "startup/bounded_exit.hpp"
#include "startup/engine_ops.hpp"
#include "startup/tasks.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/ops/query/running_statements.hpp"
#include "zevrindb/server/serve.hpp"
#include "zevrindb/server/state.hpp"

namespace zevrindb::server {

namespace asio = boost::asio;

namespace {

asio::awaitable<std::expected<void, core::ZevrinDbError>> flush_before_exit(FlushOperation flush) {
  if (!flush) co_return std::expected<void, core::ZevrinDbError>{};
  auto flushing = flush();
  co_return co_await std::move(flushing);
}

// Owns the handle, so a stop abandoned at the deadline keeps what it uses.
asio::awaitable<void> stop_server(std::shared_ptr<ServerHandle> handle) {
  auto stopping = std::move(*handle).shutdown();
  co_await std::move(stopping);
}

// The pool has no completion to await; its waits block a thread, so it is
// looked at between short pauses instead.
asio::awaitable<void> settle_blocking_calls(std::chrono::steady_clock::time_point deadline) {
  constexpr std::chrono::milliseconds kLookEvery{5};
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (!core::BlockingPool::shared().wait_idle(std::chrono::milliseconds(0)) &&
         std::chrono::steady_clock::now() < deadline) {
    pause.expires_after(kLookEvery);
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace

asio::awaitable<void> ServerHandle::shutdown_within(std::chrono::nanoseconds budget) && {
  const auto started = std::chrono::steady_clock::now();
  // Everything moves into this frame first: the caller's handle may go away.
  auto owned = std::make_shared<ServerHandle>(std::move(*this));
  // Sockets are told that the server goes away (1001) before the statements
  // they wait on are cancelled: a cancelled statement's error frame must not
  // reach them first and end them with a close of their own. Awaited, not
  // posted: were the cancels sent first, scheduling could end a task, and
  // its socket, before its close frame went out.
  if (auto serving = owned->server.lock()) {
    auto closing = serving->close_sockets();
    co_await std::move(closing);
  }
  // Statements still running are stopped on their servers, so that the
  // requests waiting for them answer and the stop below ends within budget.
  ops::query::RunningStatements::process().cancel_all();
  FlushOperation flush = owned->engine ? storage_flush(owned->engine) : FlushOperation{};
  auto bounded = run_bounded_exit(
      budget, [flush = std::move(flush)] { return flush_before_exit(flush); },
      [owned = std::move(owned)] { return stop_server(owned); });
  co_await std::move(bounded);
  ops::query::RunningStatements::process().log_still_running();
  // The cancels sent above, the statements they end and the closes of the
  // engine's sessions run on the blocking pool; the program leaves right
  // after this, and a driver call still running then meets its client
  // library torn down. They get what is left of the budget to end.
  auto drained = settle_blocking_calls(started + budget);
  co_await std::move(drained);
}

asio::awaitable<void> ServerHandle::shutdown() && {
  // Everything moves into this frame first: the caller's handle may go away.
  ServerHandle self = std::move(*this);
  if (auto signal = std::exchange(self.shutdown_tx, nullptr)) signal->fire();
  if (auto serving = std::exchange(self.serve_task, nullptr)) {
    auto joined = serving->join();
    co_await std::move(joined);
  }
  if (auto sweep = std::exchange(self.sweep_task, nullptr)) sweep->abort();
  if (auto prune = std::exchange(self.prune_task, nullptr)) prune->abort();
}

}  // namespace zevrindb::server
