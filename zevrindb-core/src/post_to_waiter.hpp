#pragma once

// Resumes a waiter on its own executor from any thread. `work` is the tracked
// executor that kept the waiter's run time alive while it waited; it moves
// into the posted handler and ends there, on that run time. Left with the
// caller, it would be let go of after the waiter had resumed, perhaps after
// the run time had been torn down.

#include <utility>

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

namespace zevrindb::core::detail {

template <typename Executor, typename Handler>
void post_to_waiter(Executor work, Handler handler) {
  const auto target = boost::asio::prefer(work, boost::asio::execution::outstanding_work.untracked);
  boost::asio::post(target, [work = std::move(work), handler = std::move(handler)]() mutable { std::move(handler)(); });
}

}  // namespace zevrindb::core::detail
