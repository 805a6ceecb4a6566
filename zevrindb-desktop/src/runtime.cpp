#include "runtime.hpp"

#include <glib.h>

#include "zevrindb/core/blocking_pool.hpp"

namespace zevrindb_desktop {

DesktopRuntime::DesktopRuntime(unsigned threads) : guard_(io_.get_executor()) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

DesktopRuntime::~DesktopRuntime() {
  guard_.reset();
  io_.stop();
  for (auto& thread : threads_) thread.join();
  // A blocking call still running (a flush's file write, a driver closing)
  // hands its result to this run time when it ends; the run time must still
  // exist then, or that hand-over writes to freed memory. Bounded, so that a
  // call that hangs does not hang the exit.
  (void)zevrindb::core::BlockingPool::shared().wait_idle(kBlockingCallsGrace);
}

void DesktopRuntime::finish(Completion& completion, std::exception_ptr error) {
  {
    std::lock_guard lock(completion.mutex);
    completion.done = true;
    completion.error = error;
  }
  completion.done_cv.notify_all();
  // Ends a blocked iteration; stays signalled if the main thread is not polling yet.
  g_main_context_wakeup(nullptr);
}

bool DesktopRuntime::wait_for(Completion& completion, Wait wait,
                              std::optional<std::chrono::steady_clock::duration> limit) {
  const auto deadline = limit ? std::optional(std::chrono::steady_clock::now() + *limit) : std::nullopt;
  if (wait == Wait::Blocked) {
    std::unique_lock lock(completion.mutex);
    if (!deadline) {
      completion.done_cv.wait(lock, [&] { return completion.done; });
      return true;
    }
    return completion.done_cv.wait_until(lock, *deadline, [&] { return completion.done; });
  }
  // A timeout source bounds each blocking iteration so the deadline is noticed.
  const guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool finished = false;
  while (true) {
    {
      std::lock_guard lock(completion.mutex);
      finished = completion.done;
    }
    if (finished || (deadline && std::chrono::steady_clock::now() >= *deadline)) break;
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return finished;
}

bool DesktopRuntime::run(boost::asio::awaitable<void> work, Wait wait,
                         std::optional<std::chrono::steady_clock::duration> limit) {
  auto state = std::make_shared<Completion>();
  boost::asio::co_spawn(io_, std::move(work), [state](std::exception_ptr error) { finish(*state, error); });
  if (!wait_for(*state, wait, limit)) return false;
  if (state->error) std::rethrow_exception(state->error);
  return true;
}

}  // namespace zevrindb_desktop
