#pragma once

// A run time on a thread of its own, for tests that need several statements
// in flight at once or a request dropped half-way.

#include <future>
#include <thread>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

namespace zevrindb::sdk::testing {

// A run time on its own thread; coroutines started on it can be dropped
// from the test (as a request whose client went away).
class BackgroundRunTime {
 public:
  BackgroundRunTime() : thread_([this] { io_.run(); }) {}
  ~BackgroundRunTime() {
    work_.reset();
    thread_.join();
  }

  boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

  template <typename T>
  std::future<T> start(boost::asio::awaitable<T> work) {
    return boost::asio::co_spawn(io_, std::move(work), boost::asio::use_future);
  }
  template <typename T>
  T run(boost::asio::awaitable<T> work) {
    return start(std::move(work)).get();
  }
  // Started with a cancellation slot: `drop` ends it at its current wait.
  template <typename T>
  std::future<T> start_droppable(boost::asio::awaitable<T> work) {
    return boost::asio::co_spawn(io_, std::move(work),
                                 boost::asio::bind_cancellation_slot(signal_.slot(), boost::asio::use_future));
  }
  void drop() {
    std::promise<void> done;
    boost::asio::post(io_, [&] {
      signal_.emit(boost::asio::cancellation_type::terminal);
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  boost::asio::cancellation_signal signal_;
  std::thread thread_;
};

}  // namespace zevrindb::sdk::testing
