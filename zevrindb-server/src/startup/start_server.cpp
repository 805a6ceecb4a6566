#include "zevrindb/server/startup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "startup/tasks.hpp"
#include "zevrindb/server/router.hpp"
#include "zevrindb/server/serve.hpp"

namespace zevrindb::server {

namespace asio = boost::asio;

asio::awaitable<std::expected<ServerHandle, std::string>> start_server(ServerConfig config) {
  AppState state;
  state.log_controller = config.log_controller;
  state.log_dir = config.log_dir;
  state.mcp_sidecar_path = config.mcp_sidecar_path;
  state.ui_approval = config.ui_approval;
  state.standalone = config.standalone;
  state.desktop_app = config.desktop_app;
  state.vault_protection_disabled = config.vault_protection_disabled;
  state.mcp_available = config.mcp_available;
  state.desktop_hooks = config.desktop_hooks;
  auto router = build_router(std::move(state));

  auto executor = co_await asio::this_coro::executor;
  auto server = HttpServer::bind(executor, config.host, config.port, std::move(router));
  if (!server) co_return std::unexpected(server.error());

  ServerHandle handle;
  handle.local_addr = (*server)->local_address();
  handle.shutdown_tx = std::make_shared<ShutdownSignal>(*server);
  handle.serve_task = std::make_shared<TaskHandle>();
  asio::co_spawn(
      executor,
      [srv = *server, finished = handle.serve_task->finished]() -> asio::awaitable<void> {
        co_await srv->serve();
        finished->store(true);
      },
      asio::detached);
  co_return handle;
}

asio::awaitable<void> ServerHandle::shutdown_within(std::chrono::nanoseconds budget) && {
  auto deadline = std::chrono::steady_clock::now() + budget;
  if (auto signal = std::move(shutdown_tx)) signal->fire();
  if (auto task = std::move(serve_task)) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!task->done() && std::chrono::steady_clock::now() < deadline) {
      timer.expires_after(std::chrono::milliseconds(10));
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  sweep_task.reset();
  prune_task.reset();
  engine.reset();
}

}  // namespace zevrindb::server
