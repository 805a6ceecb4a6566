#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace zevrindb_desktop {

// The shared multi-threaded run time on which the server lives. The main
// thread hands it work and waits: either blocked outright, or while the
// default GLib main context keeps iterating (so windows, dialogs and timers
// stay alive during long waits such as the owner prompt).
class DesktopRuntime {
 public:
  enum class Wait { Blocked, IteratingMainContext };

  // How long the end of the run time waits for blocking calls still running.
  static constexpr std::chrono::seconds kBlockingCallsGrace{5};

  explicit DesktopRuntime(unsigned threads);
  ~DesktopRuntime();
  DesktopRuntime(const DesktopRuntime&) = delete;
  DesktopRuntime& operator=(const DesktopRuntime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  // Runs `work` to completion, or gives up at `limit` (absent then). An
  // exception from the work is rethrown here.
  template <typename T>
  std::optional<T> run(boost::asio::awaitable<T> work, Wait wait,
                       std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);
  bool run(boost::asio::awaitable<void> work, Wait wait,
           std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);

 private:
  struct Completion {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::exception_ptr error;
  };
  // Waits for `completion` in the chosen way; false when the limit passed first.
  bool wait_for(Completion& completion, Wait wait, std::optional<std::chrono::steady_clock::duration> limit);
  static void finish(Completion& completion, std::exception_ptr error);

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

template <typename T>
std::optional<T> DesktopRuntime::run(boost::asio::awaitable<T> work, Wait wait,
                                     std::optional<std::chrono::steady_clock::duration> limit) {
  struct State : Completion {
    std::optional<T> value;
  };
  auto state = std::make_shared<State>();
  boost::asio::co_spawn(io_, std::move(work), [state](std::exception_ptr error, T value) {
    if (!error) state->value.emplace(std::move(value));
    finish(*state, error);
  });
  if (!wait_for(*state, wait, limit)) return std::nullopt;
  if (state->error) std::rethrow_exception(state->error);
  return std::move(state->value);
}

}  // namespace zevrindb_desktop
