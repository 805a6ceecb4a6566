#pragma once

// A run time on two threads of its own, as the program runs one, for work
// that must overlap or may resume on either thread.

#include <future>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace zevrindb::testing {

class TwoThreadRunTime {
 public:
  TwoThreadRunTime() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~TwoThreadRunTime() {
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }
  TwoThreadRunTime(const TwoThreadRunTime&) = delete;
  TwoThreadRunTime& operator=(const TwoThreadRunTime&) = delete;

  template <typename T>
  std::future<T> spawn(boost::asio::awaitable<T> work) {
    return boost::asio::co_spawn(io_, std::move(work), boost::asio::use_future);
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
};

}  // namespace zevrindb::testing
