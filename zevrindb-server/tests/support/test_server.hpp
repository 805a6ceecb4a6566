#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "zevrindb/server/router.hpp"
#include "zevrindb/server/serve.hpp"

namespace zevrindb::server::testing {

// Serves a router on 127.0.0.1 with a port the system picks, on a few
// threads, until destroyed.
class TestServer {
 public:
  explicit TestServer(std::shared_ptr<const Router> router, int threads = 2, ReadTimeouts timeouts = {},
                      std::shared_ptr<core::Clock> clock = core::system_clock());
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>"
  const Router& router() const noexcept { return *router_; }
  HttpServer& http() noexcept { return *server_; }
  boost::asio::io_context& io() noexcept { return io_; }

 private:
  std::shared_ptr<const Router> router_;
  boost::asio::io_context io_;
  std::shared_ptr<HttpServer> server_;
  std::future<void> served_;
  std::vector<std::thread> threads_;
  std::uint16_t port_ = 0;
};

// The state a test router runs with: the desktop program's flags.
AppState desktop_state();

}  // namespace zevrindb::server::testing
