// The server started the way the desktop program starts it headless, for the
// browser check: start_server on 127.0.0.1:0 over a temporary data folder.
// Prints "PORT <n>", "URL <address>", "INSTANCE <id>" and "DATA <folder>",
// serves until standard input says "stop" or closes, or SIGTERM arrives, then
// shuts down within 3 s and exits 0. POST /test/theme sets the theme of the
// "shared" profile through the settings cache only.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_future.hpp>

#include "startup/start_options.hpp"
#include "zevrindb/core/entities/storage_models/profile.hpp"
#include "zevrindb/sdk/storage_repo.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/server/startup.hpp"
#include "zevrindb/testing/guarded_main.hpp"

namespace asio = boost::asio;
namespace server = zevrindb::server;
using namespace std::chrono_literals;

namespace {

asio::awaitable<server::Response> set_theme(const server::AppState& state, server::Request& request,
                                            server::RouteInput&) {
  auto reading = request.read_body(256);
  if (!co_await std::move(reading)) co_return server::Response::text(400, "body too large");
  const auto& repository = state.engine->storage_repo();
  if (!repository) co_return server::Response::text(503, "no storage");
  std::string theme = request.body();
  auto updating = repository->update_profile("shared", [theme](zevrindb::core::Profile& profile) {
    profile.settings.theme = theme;
    return std::expected<void, zevrindb::core::ZevrinDbError>{};
  });
  auto updated = co_await std::move(updating);
  co_return updated ? server::Response::text(200, "ok") : server::Response::text(500, "not saved");
}

// The first of "stop" on standard input, its end, or a signal.
class StopRequest {
 public:
  void request() {
    std::call_once(once_, [this] { promise_.set_value(); });
  }
  void wait() { promise_.get_future().wait(); }

 private:
  std::once_flag once_;
  std::promise<void> promise_;
};

// The threads that run `io`. The normal end leaves them to the process; a
// failure that unwinds stops and joins them first, so nothing they use is
// destroyed under them.
class IoThreads {
 public:
  IoThreads(asio::io_context& io, int count) : io_(io) {
    threads_.reserve(count);
    for (int i = 0; i < count; ++i) threads_.emplace_back([&io] { io.run(); });
  }
  ~IoThreads() {
    io_.stop();
    for (std::thread& thread : threads_) thread.join();
  }
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

 private:
  asio::io_context& io_;
  std::vector<std::thread> threads_;
};

int launch() {
  char pattern[] = "/tmp/zevrindb-launcher-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path data = pattern;
  setenv("ZEVRINDB_DATA_DIR", (data / "data").c_str(), 1);
  setenv("ZEVRINDB_SESSION_FILE", (data / "zevrindb-sessions.json").c_str(), 1);
  unsetenv("ZEVRINDB_STORAGE");

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  const IoThreads threads(io, 4);

  // Shared with the input thread, which outlives this function.
  const auto stop = std::make_shared<StopRequest>();
  asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([stop](const boost::system::error_code& ec, int) {
    if (!ec) stop->request();
  });

  server::ServerConfig config;
  config.port = 0;
  config.standalone = true;
  config.desktop_app = true;
  server::StartOptions options;
  options.router.extra_routes.push_back({server::Method::Post, "/test/theme", set_theme});
  auto started =
      asio::co_spawn(io, server::start_server(std::move(config), std::move(options)), asio::use_future).get();
  if (!started) {
    std::cerr << "Server startup failed: " << started.error() << '\n';
    std::_Exit(1);
  }
  server::ServerHandle handle = std::move(*started);
  const auto port = handle.local_addr.port;
  std::cout << "PORT " << port << "\n"
            << "URL http://127.0.0.1:" << port << "/\n"
            << "INSTANCE " << handle.instance_id << "\n"
            << "DATA " << data.string() << '\n'
            << std::flush;

  std::thread input([stop] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "stop") break;
    }
    stop->request();
  });
  input.detach();

  stop->wait();
  asio::co_spawn(io, std::move(handle).shutdown_within(3s), asio::use_future).get();
  // What still runs ends with the process, as in the desktop program. Only
  // the output streams are flushed: the input thread holds stdin's lock.
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace

int main() {
  // No exit(): like the normal end, a failure leaves stdin's lock to the input thread.
  std::_Exit(zevrindb::testing::guarded_main(launch));
}
