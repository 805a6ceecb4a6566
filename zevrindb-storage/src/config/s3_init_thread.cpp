#include "config/s3_init_thread.hpp"

#include <optional>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

namespace zevrindb::storage::detail {

BackendResult run_on_init_thread(BackendConstructor construct) {
  namespace asio = boost::asio;
  std::optional<BackendResult> outcome;
  bool panicked = false;
  std::thread init;
  try {
    init = std::thread([&] {
      try {
        std::optional<asio::thread_pool> runtime;
        try {
          runtime.emplace();
        } catch (const std::system_error& e) {
          outcome = std::unexpected(core::ZevrinDbError::internal(
              fmt::format("Failed to create runtime for S3 init: {}", e.code().message())));
          return;
        }
        auto done = asio::co_spawn(*runtime, construct(), asio::use_future);
        BackendResult result = done.get();
        runtime->stop();
        runtime->join();
        outcome = std::move(result);
      } catch (...) {
        panicked = true;
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(
        core::ZevrinDbError::internal(fmt::format("Failed to start the S3 init thread: {}", e.code().message())));
  }
  init.join();
  if (panicked || !outcome) return std::unexpected(core::ZevrinDbError::internal("S3 init thread panicked"));
  return std::move(*outcome);
}

}  // namespace zevrindb::storage::detail
