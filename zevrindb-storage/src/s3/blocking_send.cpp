#include "s3/blocking_send.hpp"

#include "zevrindb/core/blocking_pool.hpp"

namespace zevrindb::storage::detail {

using SendResult = std::expected<aws::HttpResponse, aws::AwsError>;

// Not a coroutine itself: GCC 12 mishandles by-value parameters of a
// coroutine that a lambda inside it captures by move.
boost::asio::awaitable<SendResult> send_on_pool(std::shared_ptr<const aws::AwsClient> client, aws::AwsRequest request) {
  auto work = [client = std::move(client), request = std::move(request)]() -> SendResult {
    try {
      return client->send(request);
    } catch (const std::exception& e) {
      return std::unexpected(aws::AwsError::transport(e.what()));
    }
  };
  return core::run_blocking(std::move(work));
}

}  // namespace zevrindb::storage::detail
