// The connection loop: peer addresses, framing, pipelining and stopping.
#include "zevrindb/server/serve.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include "support/http_client.hpp"
#include "support/signed_in.hpp"
#include "support/test_server.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/signal.hpp"
#include "zevrindb/testing/manual_clock.hpp"
#include "zevrindb/testing/test_env.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::server {
namespace {

namespace asio = boost::asio;
using testing::HttpClient;

// Makes /api/health answer with the peer address seen by the server, so that a test can read it
// from the body.
RouterOptions echo_handlers() {
  RouterOptions options;
  options.replace(Method::Get, "/api/health",
                  [](const AppState&, Request& request, RouteInput&) -> asio::awaitable<Response> {
                    co_return Response::text(200, request.peer.to_string());
                  });
  return options;
}

class ServeTest : public ::testing::Test {
 protected:
  // Environment variables belong to the whole process, so both are cleared before a test builds
  // its router and starts server threads.
  void SetUp() override {
    unsetenv("ZEVRINDB_CORS_ORIGIN");
    unsetenv("ZEVRINDB_ALLOWED_HOSTS");
  }
};

TEST_F(ServeTest, EachRequestCarriesItsPeerAddress) {
  testing::TestServer server(build_router(testing::desktop_state(), echo_handlers()));
  HttpClient first(server.port());
  HttpClient second(server.port());
  const auto a = first.request("GET", "/api/health").body;
  const auto b = second.request("GET", "/api/health").body;
  EXPECT_TRUE(a.starts_with("127.0.0.1:"));
  // Two connections open at once from the same address differ in their client port; a repeat on
  // the first connection must give the same port again.
  EXPECT_NE(a, b);
  EXPECT_EQ(first.request("GET", "/api/health").body, a);
}

TEST_F(ServeTest, PipelinedRequestsAreAnsweredInOrder) {
  testing::TestServer server(build_router(testing::desktop_state(), echo_handlers()));
  HttpClient client(server.port());
  // All four requests go out in one write. The PUT is refused for its method, yet its three body
  // bytes must still be skipped: left in the stream, they would turn the next request line into
  // "abcGET /api/nope".
  client.write_raw(
      "GET /api/nope HTTP/1.1\r\nhost: localhost\r\n\r\n"
      "GET /api/health HTTP/1.1\r\nhost: localhost\r\n\r\n"
      "PUT /api/health HTTP/1.1\r\nhost: localhost\r\ncontent-length: 3\r\n\r\nabc"
      "GET /api/nope HTTP/1.1\r\nhost: localhost\r\nconnection: close\r\n\r\n");
  // The unknown path is refused by the authentication gate.
  EXPECT_EQ(client.read_response().status, 401);
  EXPECT_EQ(client.read_response().status, 200);
  EXPECT_EQ(client.read_response().status, 405);
  const auto last = client.read_response();
  EXPECT_EQ(last.status, 401);
  EXPECT_EQ(last.header("connection"), "close");
  EXPECT_TRUE(client.closed_by_server());
}

TEST_F(ServeTest, MalformedRequestsAreRefusedAndClosed) {
  testing::TestServer server(build_router(testing::desktop_state()));
  // A wrong protocol name, a header line without a colon, and two content-length values that
  // disagree. After such input the start of a next request is not known, so the connection closes
  // and each round needs a client of its own.
  for (std::string_view raw : {"GET / HTTQ/1.1\r\nhost: x\r\n\r\n", "GET / HTTP/1.1\r\nbad header\r\n\r\n",
                               "POST / HTTP/1.1\r\nhost: x\r\ncontent-length: 1\r\ncontent-length: 2\r\n\r\n"}) {
    HttpClient client(server.port());
    const auto response = client.send_raw(raw);
    EXPECT_EQ(response.status, 400) << raw;
    EXPECT_TRUE(client.closed_by_server());
  }
  HttpClient client(server.port());
  std::string huge_request = "GET / HTTP/1.1\r\nhost: x\r\ncookie: ";
  huge_request.append(40000, 'c').append("\r\n\r\n");
  const auto huge = client.send_raw(huge_request);
  EXPECT_EQ(huge.status, 431);
}

// HTTP/1.0 closes after an answer unless the client asks for keep-alive. The second request on
// `kept` goes over the same connection, which proves that it really stayed open.
TEST_F(ServeTest, Http10ClosesUnlessKeptAlive) {
  testing::TestServer server(build_router(testing::desktop_state()));
  HttpClient once(server.port());
  EXPECT_EQ(once.send_raw("GET /api/nope HTTP/1.0\r\nhost: localhost\r\n\r\n").status, 401);
  EXPECT_TRUE(once.closed_by_server());

  HttpClient kept(server.port());
  const auto first = kept.send_raw("GET /api/nope HTTP/1.0\r\nhost: localhost\r\nconnection: keep-alive\r\n\r\n");
  EXPECT_EQ(first.header("connection"), "keep-alive");
  EXPECT_EQ(kept.send_raw("GET /api/nope HTTP/1.0\r\nhost: localhost\r\n\r\n").status, 401);
}

TEST_F(ServeTest, StopClosesIdleConnectionsAndFinishesRequestsInFlight) {
  // A request that answers only when let go, to be in flight while the server stops.
  core::Signal entered;
  core::Signal let_go;
  RouterOptions options = echo_handlers();
  options.replace(Method::Get, "/api/version-check",
                  [entered, let_go](const AppState&, Request&, RouteInput&) -> asio::awaitable<Response> {
                    // The lambda holds copies of both signals, so the test depends on a copied
                    // core::Signal sharing state with its original: this raise ends the wait for
                    // `entered` below, and raising `let_go` there resumes this handler.
                    entered.raise();
                    (void)co_await let_go.wait();
                    co_return Response::text(200, "slow");
                  });
  asio::io_context io;
  auto server = HttpServer::bind(io.get_executor(), "127.0.0.1", 0,
                                 build_router(testing::signed_in_desktop_state(), std::move(options)));
  ASSERT_TRUE(server);
  const auto port = (*server)->local_address().port;
  ASSERT_NE(port, 0);
  // serve() is queued before the threads start, because run() returns at once on an io_context
  // that has no work. The future becomes ready when serve() ends.
  auto served = asio::co_spawn(io, (*server)->serve(), asio::use_future);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });

  HttpClient idle(port);
  EXPECT_EQ(idle.request("GET", "/api/health").status, 200);
  HttpClient busy(port);
  busy.write_raw("GET /api/version-check HTTP/1.1\r\nhost: localhost\r\n" + testing::signed_in_header_lines() + "\r\n");
  // stop() has to find this request inside its handler. Without the wait it could come before the
  // request is read, and nothing would be in flight.
  ASSERT_TRUE(zevrindb::testing::wait_until([&] { return entered.raised(); }, std::chrono::seconds(10)));

  const auto stop_at = std::chrono::steady_clock::now();
  (*server)->stop();
  // `let_go` is not raised yet, so the idle connection must close while the busy one is still
  // held.
  EXPECT_TRUE(idle.closed_by_server());
  let_go.raise();
  const auto slow = busy.read_response();
  EXPECT_EQ(slow.body, "slow");
  EXPECT_EQ(slow.header("connection"), "close");
  EXPECT_EQ(served.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - stop_at, std::chrono::seconds(2));
  io.stop();
  for (auto& t : threads) t.join();

  // The port is free again; a bind to an address in use reports the error.
  asio::io_context other;
  auto again = HttpServer::bind(other.get_executor(), "127.0.0.1", 0, build_router(testing::desktop_state()));
  ASSERT_TRUE(again);
  // `again` is still alive and holds its port, which is what makes this second bind fail.
  auto clash = HttpServer::bind(other.get_executor(), "127.0.0.1", (*again)->local_address().port,
                                build_router(testing::desktop_state()));
  ASSERT_FALSE(clash);
  EXPECT_FALSE(clash.error().empty());
}

// Handlers that note whether they were cancelled or ran to their end.
struct Outcomes {
  // Atomic, because a handler sets the flags on a server thread while the test thread polls them.
  std::atomic<bool> cancelled{false};
  std::atomic<bool> finished{false};
};

// Waits for `pause_for` and records how the wait ended. Cancelling the coroutine makes async_wait
// throw, so `cancelled` is set and the error is passed on to the caller; if the timer runs out,
// `finished` is set and "done" is answered. The coroutine holds the shared_ptr itself, so the
// flags stay valid as long as it runs.
asio::awaitable<Response> note_outcome(std::shared_ptr<Outcomes> outcomes, std::chrono::milliseconds pause_for) {
  asio::steady_timer pause(co_await asio::this_coro::executor, pause_for);
  try {
    co_await pause.async_wait(asio::use_awaitable);
  } catch (const boost::system::system_error&) {
    outcomes->cancelled = true;
    throw;
  }
  outcomes->finished = true;
  co_return Response::text(200, "done");
}

bool eventually(const std::atomic<bool>& flag) {
  return zevrindb::testing::wait_until([&] { return flag.load(); }, std::chrono::seconds(20));
}

// The same note_outcome runs behind all three routes, so a different outcome comes from the route
// and not from the handler: /api/query is cancelled when its client leaves, /api/state/ui runs on
// to its end.
TEST_F(ServeTest, ClientThatGoesAwayCancelsItsRequestUnlessTheRouteMustFinish) {
  auto query = std::make_shared<Outcomes>();
  auto save = std::make_shared<Outcomes>();
  RouterOptions options;
  options.replace(Method::Post, "/api/query",
                  [query](const AppState&, Request& request, RouteInput&) -> asio::awaitable<Response> {
                    (void)co_await request.read_body(1024);
                    // Five minutes is far beyond the 20 seconds that `eventually` waits, so this
                    // handler cannot finish by itself during the check.
                    co_return co_await note_outcome(query, std::chrono::minutes(5));
                  });
  options.replace(Method::Post, "/api/state/ui",
                  [save](const AppState&, Request&, RouteInput&) -> asio::awaitable<Response> {
                    co_return co_await note_outcome(save, std::chrono::milliseconds(300));
                  });
  auto quick = std::make_shared<Outcomes>();
  options.replace(Method::Post, "/api/query/confirm",
                  [quick](const AppState&, Request& request, RouteInput&) -> asio::awaitable<Response> {
                    (void)co_await request.read_body(1024);
                    co_return co_await note_outcome(quick, std::chrono::milliseconds(200));
                  });
  testing::TestServer server(build_router(testing::signed_in_desktop_state(), std::move(options)));
  const std::string head = "host: localhost\r\n" + testing::signed_in_header_lines();
  core::logging::LogCapture capture;
  {
    // Leaving this block destroys the client without reading an answer, which is how the client
    // goes away.
    HttpClient client(server.port());
    client.write_raw("POST /api/query HTTP/1.1\r\n" + head + "content-length: 2\r\n\r\n{}");
  }
  EXPECT_TRUE(eventually(query->cancelled));
  EXPECT_FALSE(query->finished);
  // The handler's cancellation is logged as the client's doing, not as a failure.
  const auto cancelled_logged = [&] {
    // Gives false while the event is not there yet, so that it is polled again: the handler sets
    // `cancelled` before it rethrows, and the log entry may come later.
    for (const auto& event : capture.events()) {
      if (event.message == "request cancelled by the client") return event.field("status") == "499";
    }
    return false;
  };
  EXPECT_TRUE(zevrindb::testing::eventually(cancelled_logged));
  for (const auto& event : capture.events()) {
    EXPECT_LT(event.level, core::logging::Level::Warn) << event.message;
  }
  {
    HttpClient client(server.port());
    client.write_raw("POST /api/state/ui HTTP/1.1\r\n" + head + "content-length: 2\r\n\r\n{}");
  }
  EXPECT_TRUE(eventually(save->finished));
  EXPECT_FALSE(save->cancelled);

  // A client that stays, and one that sends its next request before the
  // answer (pipelining), get their answers.
  HttpClient client(server.port());
  const std::string confirm = "POST /api/query/confirm HTTP/1.1\r\n" + head + "content-length: 2\r\n\r\n{}";
  EXPECT_EQ(client.send_raw(confirm).body, "done");
  // The second copy can arrive while the first is in its 200 ms pause. Those bytes must not be
  // taken for a client that has gone.
  client.write_raw(confirm + confirm);
  EXPECT_EQ(client.read_response().body, "done");
  EXPECT_EQ(client.read_response().body, "done");
  EXPECT_FALSE(quick->cancelled);
}

TEST_F(ServeTest, BrokenChunkFramingIsRefusedAndClosed) {
  RouterOptions options;
  options.replace(Method::Post, "/api/state/ui",
                  [](const AppState&, Request& request, RouteInput&) -> asio::awaitable<Response> {
                    // A failed read makes this handler answer 500, but the test expects 400, so a
                    // framing error must win over the handler's own answer.
                    if (!co_await request.read_body(1024)) co_return Response::text(500, "unreadable");
                    co_return Response::text(200, request.body());
                  });
  testing::TestServer server(build_router(testing::signed_in_desktop_state(), std::move(options)));
  const std::string head = "POST /api/state/ui HTTP/1.1\r\nhost: localhost\r\n" + testing::signed_in_header_lines() +
                           "transfer-encoding: chunked\r\n\r\n";
  // "ZZZ" is not a hexadecimal size, and the row of F digits is a size that 64 bits cannot hold;
  // it must be refused, not wrapped round to a smaller number.
  for (std::string_view chunks : {"ZZZ\r\nabc\r\n0\r\n\r\n", "FFFFFFFFFFFFFFFFFF\r\nabc\r\n0\r\n\r\n"}) {
    HttpClient client(server.port());
    const auto response = client.send_raw(head + std::string(chunks));
    EXPECT_EQ(response.status, 400) << chunks;
    EXPECT_TRUE(client.closed_by_server()) << chunks;
  }
  // The same head with well-formed chunks is read to its end, so the refusals above come from the
  // chunk sizes alone.
  HttpClient sound(server.port());
  EXPECT_EQ(sound.send_raw(head + "3\r\nabc\r\n0\r\n\r\n").body, "abc");
}

TEST_F(ServeTest, SlowHeadsAndStalledBodiesAreClosedWhileOthersAreAnswered) {
  RouterOptions options = echo_handlers();
  options.replace(Method::Post, "/api/state/ui",
                  [](const AppState&, Request& request, RouteInput&) -> asio::awaitable<Response> {
                    (void)co_await request.read_body(1 << 20);
                    co_return Response::text(200, "read");
                  });
  // Each time-out its own length, so that a wait on the clock names which one runs.
  constexpr auto kHead = std::chrono::seconds(3);
  constexpr auto kStall = std::chrono::seconds(2);
  // Under the stall time; two steps pass both time-outs.
  constexpr auto kStep = std::chrono::milliseconds(1500);
  auto clock = std::make_shared<zevrindb::testing::ManualClock>();
  testing::TestServer server(build_router(testing::signed_in_desktop_state(), std::move(options)), 2,
                             {.idle = std::chrono::seconds(60), .head = kHead, .body_stall = kStall}, clock);
  const auto start = clock->now();

  HttpClient slow_head(server.port());
  slow_head.write_raw("GET /api/health HTTP/1.1\r\nho");
  ASSERT_TRUE(clock->wait_for_sleepers(1, start + kHead));
  HttpClient stalled_body(server.port());
  stalled_body.write_raw("POST /api/state/ui HTTP/1.1\r\nhost: localhost\r\n" + testing::signed_in_header_lines() +
                         "content-length: 1048576\r\n\r\n");
  ASSERT_TRUE(clock->wait_for_sleepers(1, start + kStall));
  HttpClient trickle(server.port());
  trickle.write_raw("POST /api/state/ui HTTP/1.1\r\nhost: localhost\r\n" + testing::signed_in_header_lines() +
                    "content-length: 6\r\n\r\n");
  ASSERT_TRUE(clock->wait_for_sleepers(2, start + kStall));
  EXPECT_EQ(HttpClient(server.port()).request("GET", "/api/health").status, 200);

  // A body that keeps coming, more slowly than the stall time in all but not
  // between two of its bytes, is read to its end; one that stops after its
  // first bytes is closed, as is the head that never ends. Each step sends its
  // bytes at a clock time of its own, so the reads that wait the stall time
  // from now are exactly the ones that took them.
  const std::string trickled = "abcdef";
  // Six steps take the clock from 1.5 s to 9 s. At 1.5 s both bodies send bytes, so their limits
  // move from 2 s to 3.5 s. At 3 s the head's time is up and only `trickle` sends, which moves its
  // limit to 5 s. At 4.5 s the 3.5 s limit of `stalled_body` has passed. `trickle` never goes more
  // than 1.5 s without a byte, so it lasts 9 s in all and is still answered.
  for (std::size_t i = 0; i < trickled.size(); ++i) {
    clock->advance(kStep);
    trickle.write_raw(trickled.substr(i, 1));
    // How many body reads still wait after this step: two at the first, one in the middle steps,
    // none once the sixth byte completes the body.
    std::size_t reading = i + 1 < trickled.size() ? 1 : 0;
    if (i == 0) {
      stalled_body.write_raw("hello");
      ++reading;
    }
    // Makes sure the server has taken the bytes and started a new wait before the clock moves on.
    // With "b" still unread at 3 s, the next step to 4.5 s would run past the old limit of 3.5 s
    // and close `trickle` too.
    ASSERT_TRUE(clock->wait_for_sleepers(reading, clock->now() + kStall)) << "after byte " << i;
  }
  EXPECT_EQ(trickle.read_response().body, "read");
  EXPECT_TRUE(slow_head.closed_by_server());
  EXPECT_TRUE(stalled_body.closed_by_server());
  HttpClient other(server.port());
  EXPECT_EQ(other.request("GET", "/api/health").status, 200);
}

TEST_F(ServeTest, KeptAliveConnectionClosesOnceIdleForTheIdleTime) {
  // The other two time-outs are 2 s, so a wait that ends 60 s from now can only be the idle one.
  constexpr auto kIdle = std::chrono::seconds(60);
  auto clock = std::make_shared<zevrindb::testing::ManualClock>();
  testing::TestServer server(build_router(testing::desktop_state(), echo_handlers()), 2,
                             {.idle = kIdle, .head = std::chrono::seconds(2), .body_stall = std::chrono::seconds(2)},
                             clock);
  HttpClient kept(server.port());
  // The idle wait must have begun before the clock moves, or the 30 s step would not count against
  // it.
  ASSERT_TRUE(clock->wait_for_sleepers(1, clock->now() + kIdle));
  // A request within the idle time is answered, and the idle time starts again after it.
  clock->advance(kIdle / 2);
  EXPECT_EQ(kept.request("GET", "/api/health").status, 200);
  // The request came at 30 s, so the new limit is 90 s and not the first one of 60 s. The next
  // step of 60 s lands exactly on it.
  ASSERT_TRUE(clock->wait_for_sleepers(1, clock->now() + kIdle));
  clock->advance(kIdle);
  EXPECT_TRUE(kept.closed_by_server());
}

}  // namespace
}  // namespace zevrindb::server
