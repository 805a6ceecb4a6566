#include "s3/blocking_send.hpp"

#include <algorithm>
#include <thread>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zevrindb::storage::detail {
namespace {

namespace asio = boost::asio;
using SendResult = std::expected<aws::HttpResponse, aws::AwsError>;

// Never destroyed: leaving the process must not wait for a hung request.
asio::thread_pool& pool() {
  static auto* threads = new asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
  return *threads;
}

}  // namespace

// Not a coroutine itself: GCC 12 mishandles by-value parameters of a
// coroutine that a lambda inside it captures by move.
asio::awaitable<SendResult> send_on_pool(std::shared_ptr<const aws::AwsClient> client, aws::AwsRequest request) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(SendResult)>(
      [client = std::move(client), request = std::move(request)](auto handler) mutable {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(pool(), [client = std::move(client), request = std::move(request), handler = std::move(handler),
                            work = std::move(work)]() mutable {
          SendResult result = [&]() -> SendResult {
            try {
              return client->send(request);
            } catch (const std::exception& e) {
              return std::unexpected(aws::AwsError::transport(e.what()));
            }
          }();
          auto executor = work.get_executor();
          asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
          work.reset();
        });
      },
      asio::use_awaitable);
}

}  // namespace zevrindb::storage::detail
