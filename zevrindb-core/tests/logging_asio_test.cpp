/*
 * Checks that the current log span belongs to a coroutine or handler and not to the thread it
 * happens to run on. Requests are spawned on a shared thread pool, each inside its own span
 * through run_in_span, and they log after suspensions that let them move between threads. The
 * captured events are then grouped by the span's uri field. A second test uses bind_span on a
 * plain handler and looks for spans left behind on the pool's threads.
 */
#include "zevrindb/core/logging_asio.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace zevrindb::core::logging {
namespace {

namespace asio = boost::asio;

// Waits on timers so that the pool resumes the coroutine on varying threads,
// logging after every resumption; returns the threads it ran on.
asio::awaitable<std::set<std::thread::id>> hop_and_log(int rounds) {
  std::set<std::thread::id> threads;
  auto ex = co_await asio::this_coro::executor;
  for (int i = 0; i < rounds; ++i) {
    // The waits cycle through 0, 200 and 400 microseconds, which mixes up the order in which
    // requests resume.
    asio::steady_timer timer(ex, std::chrono::microseconds(200 * (i % 3)));
    co_await timer.async_wait(asio::use_awaitable);
    co_await asio::post(ex, asio::use_awaitable);
    threads.insert(std::this_thread::get_id());
    info("test::hop", "resumed", {field("round", i)});
  }
  co_return threads;
}

// The uri is taken by value so that it lives in the coroutine frame; a reference to the caller's
// temporary would dangle after the first suspension.
asio::awaitable<std::set<std::thread::id>> request(std::string uri, int rounds) {
  auto span = make_span("request", "test", Level::Debug, {field("uri", uri)});
  auto threads = co_await run_in_span(span, hop_and_log(rounds));
  // Back in the caller's coroutine the request span is no longer current.
  EXPECT_EQ(current_span(), nullptr);
  co_return threads;
}

TEST(SpanExecutorTest, SpanFollowsCoroutinesAcrossThreads) {
  LogCapture capture;
  asio::thread_pool pool(4);
  constexpr int kRequests = 8;
  constexpr int kRounds = 20;
  std::vector<std::future<std::set<std::thread::id>>> results;
  for (int r = 0; r < kRequests; ++r) {
    results.push_back(asio::co_spawn(pool, request("/r" + std::to_string(r), kRounds), asio::use_future));
  }
  std::set<std::thread::id> all_threads;
  for (auto& result : results) {
    // Waits for the request to finish and rethrows an exception that escaped it, so all events are
    // logged before they are read below.
    auto threads = result.get();
    all_threads.insert(threads.begin(), threads.end());
  }
  pool.join();

  const auto events = capture.events("test::hop");
  // Eight requests of 20 rounds give 160 events.
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kRequests * kRounds));
  // Interleaved requests on shared threads never see each other's span.
  std::map<std::string, int> per_uri;
  for (const auto& event : events) {
    ASSERT_TRUE(event.span_field("uri")) << "event without span";
    ++per_uri[*event.span_field("uri")];
  }
  EXPECT_EQ(per_uri.size(), static_cast<std::size_t>(kRequests));
  for (const auto& [uri, count] : per_uri) EXPECT_EQ(count, kRounds) << uri;
  // Without this the test could pass on a single thread and prove nothing about moving between
  // them.
  EXPECT_GT(all_threads.size(), 1u) << "the pool never moved a coroutine between threads";
}

TEST(SpanExecutorTest, PoolThreadsCarryNoSpanAfterwards) {
  asio::thread_pool pool(2);
  auto span = make_span("request", "test", Level::Debug, {field("uri", "/x")});
  asio::post(bind_span(span, pool.get_executor()), [] { EXPECT_NE(current_span(), nullptr); });
  std::vector<std::future<bool>> clean;
  for (int i = 0; i < 16; ++i) {
    // Sixteen probes over two threads make it likely that the thread which ran the span's handler
    // answers at least one of them.
    clean.push_back(asio::post(pool, asio::use_future([] { return current_span() == nullptr; })));
  }
  for (auto& c : clean) EXPECT_TRUE(c.get());
  pool.join();
}

}  // namespace
}  // namespace zevrindb::core::logging
