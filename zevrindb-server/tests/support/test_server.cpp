/*
 * Runs an HTTP server on its own io_context and threads, from construction to destruction, and
 * supplies the default desktop state.
 */
#include "support/test_server.hpp"

#include "zevrindb/server/download_stash.hpp"

#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace zevrindb::server::testing {

TestServer::TestServer(std::shared_ptr<const Router> router, int threads, ReadTimeouts timeouts,
                       std::shared_ptr<core::Clock> clock)
    : router_(std::move(router)) {
  // Port 0 lets the system choose a free port; the real one is read back below.
  auto bound = HttpServer::bind(io_.get_executor(), "127.0.0.1", 0, router_, timeouts, std::move(clock));
  if (!bound) throw std::runtime_error("test server bind failed: " + bound.error());
  server_ = std::move(*bound);
  port_ = server_->local_address().port;
  // Queued before the threads start, so run() finds work at once.
  served_ = boost::asio::co_spawn(io_, server_->serve(), boost::asio::use_future);
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

TestServer::~TestServer() {
  server_->stop();
  // The threads must still run here, or serve() could not finish and this wait would hang.
  served_.wait();
  io_.stop();
  for (auto& thread : threads_) thread.join();
}

std::string TestServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

AppState desktop_state() {
  AppState state;
  state.instance_id = "00000000-0000-4000-8000-000000000000";
  state.standalone = true;
  state.desktop_app = true;
  state.mcp_available = true;
  state.download_stash = std::make_shared<DownloadStash>();
  return state;
}

}  // namespace zevrindb::server::testing
