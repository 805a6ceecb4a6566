#include <memory>
#include <utility>

#include "startup/bounded_exit.hpp"
#include "startup/engine_ops.hpp"
#include "startup/tasks.hpp"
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

}  // namespace

asio::awaitable<void> ServerHandle::shutdown_within(std::chrono::nanoseconds budget) && {
  // Sockets are told that the server goes away (1001) before the statements
  // they wait on are cancelled: a cancelled statement's error frame must not
  // reach them first and end them with a close of their own.
  if (auto serving = server.lock()) serving->close_sockets();
  // Statements still running are stopped on their servers, so that the
  // requests waiting for them answer and the stop below ends within budget.
  ops::query::RunningStatements::process().cancel_all();
  auto owned = std::make_shared<ServerHandle>(std::move(*this));
  FlushOperation flush = owned->engine ? storage_flush(owned->engine) : FlushOperation{};
  auto bounded = run_bounded_exit(
      budget, [flush = std::move(flush)] { return flush_before_exit(flush); },
      [owned = std::move(owned)] { return stop_server(owned); });
  co_await std::move(bounded);
  ops::query::RunningStatements::process().log_still_running();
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
