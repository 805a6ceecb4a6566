// Requests per second through the whole router (eight layers, route matching,
// readers) against a bare Beast handler, both served in this process over
// loopback and driven by the same kept-alive client. Prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <future>
#include <iostream>
#include <map>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "zevrindb/server/router.hpp"
#include "zevrindb/server/serve.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace server = zevrindb::server;
using tcp = asio::ip::tcp;

constexpr std::string_view kBody = R"({"status":"ok"})";
constexpr int kServerThreads = 2;

// Runs an io_context on a few threads for the life of the object.
class Runner {
 public:
  // Threads start in the constructor body, after work_ is initialised. Its guard keeps run() from
  // returning while nothing is queued yet.
  Runner() {
    for (int i = 0; i < kServerThreads; ++i) threads_.emplace_back([this] { io.run(); });
  }
  ~Runner() {
    // The guard still counts as work here, so only stop() makes run() return; without it the joins
    // would wait forever.
    io.stop();
    for (auto& t : threads_) t.join();
  }
  // Declared before work_, whose initialiser takes this context's executor.
  asio::io_context io;

 private:
  asio::executor_work_guard<asio::io_context::executor_type> work_{io.get_executor()};
  std::vector<std::thread> threads_;
};

asio::awaitable<void> bare_session(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  // Lives across the loop, because a read may take in bytes of the next request that must be kept
  // for the next round.
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    // as_tuple hands errors back as values, so a client closing its connection ends the loop
    // instead of throwing.
    auto [ec, n] = co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    http::response<http::string_body> response{http::status::ok, request.version()};
    response.set(http::field::content_type, "application/json");
    response.body() = std::string(kBody);
    // Sets Content-Length from the body, which must therefore be filled first. The client needs it
    // to find the end of an answer on a connection that stays open.
    response.prepare_payload();
    response.keep_alive(request.keep_alive());
    auto [wec, w] = co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
    if (wec || !request.keep_alive()) break;
  }
}

// Holds the acceptor by reference, so the caller must keep it alive while this runs. Closing it
// fails the pending accept, which ends the loop.
asio::awaitable<void> bare_accept(tcp::acceptor& acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    asio::co_spawn(acceptor.get_executor(), bare_session(std::move(socket)), asio::detached);
  }
}

// One kept-alive connection sending GET requests one after another.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    request_ = {http::verb::get, "/api/health", 11};
    request_.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  }
  // False means a wrong status or body; a broken connection throws instead, as these Beast calls
  // take no error_code.
  bool round_trip() {
    http::write(socket_, request_);
    http::response<http::string_body> response;
    http::read(socket_, buffer_, response);
    return response.result_int() == 200 && response.body() == kBody;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  http::request<http::empty_body> request_;
};

void drive(benchmark::State& state, std::uint16_t port) {
  Client client(port);
  for (auto _ : state) {
    if (!client.round_trip()) {
      state.SkipWithError("unexpected answer");
      break;
    }
  }
  // One item per round trip gives the items_per_second counter that RatioReporter collects.
  state.SetItemsProcessed(state.iterations());
}

void BM_AllLayers(benchmark::State& state) {
  Runner runner;
  server::RouterOptions options;
  options.replace(
      server::Method::Get, "/api/health",
      [](const server::AppState&, server::Request&, server::RouteInput&) -> asio::awaitable<server::Response> {
        co_return server::Response::json(200, std::string(kBody));
      });
  server::AppState app;
  app.standalone = app.desktop_app = true;
  // Port 0 lets the system pick a free one, which is read back through local_address() for the
  // client.
  auto bound =
      server::HttpServer::bind(runner.io.get_executor(), "127.0.0.1", 0, server::build_router(app, std::move(options)));
  if (!bound) {
    state.SkipWithError(bound.error().c_str());
    return;
  }
  auto served = asio::co_spawn(runner.io, (*bound)->serve(), asio::use_future);
  drive(state, (*bound)->local_address().port);
  (*bound)->stop();
  // The coroutine runs on the server object, so it has to finish before bound is destroyed at the
  // end of the scope.
  served.wait();
}

void BM_BareBeast(benchmark::State& state) {
  Runner runner;
  tcp::acceptor acceptor(runner.io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::co_spawn(runner.io, bare_accept(acceptor), asio::detached);
  drive(state, acceptor.local_endpoint().port());
  // Closes on a runner thread and waits for it, so the close is done before acceptor goes out of
  // scope, ahead of runner.
  asio::post(runner.io, asio::use_future([&] {
               beast::error_code ignored;
               (void)acceptor.close(ignored);
             }))
      .wait();
}

// Wall time is used because the server's work happens on other threads. Both settings become part
// of the reported name, so a changed MinTime must also change the names looked up in main.
BENCHMARK(BM_AllLayers)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareBeast)->UseRealTime()->MinTime(2.0);

// Collects requests per second of both runs to print their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const auto it = run.counters.find("items_per_second");
      // A later run of the same name overwrites the earlier rate.
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto layers = reporter.rates_.find("BM_AllLayers/min_time:2.000/real_time");
  const auto bare = reporter.rates_.find("BM_BareBeast/min_time:2.000/real_time");
  // A benchmark left out by a filter has no entry, and then no ratio is printed. Rates of 30,000
  // and 60,000 would print 0.5, meaning half the bare handler's throughput.
  if (layers != reporter.rates_.end() && bare != reporter.rates_.end() && bare->second > 0) {
    std::cout << "requests/s through all layers : bare Beast handler = " << layers->second << " : " << bare->second
              << " = " << layers->second / bare->second << "\n";
  }
  benchmark::Shutdown();
  return 0;
}
