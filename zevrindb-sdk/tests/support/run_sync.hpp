#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "zevrindb/core/traits/storage.hpp"
#include "zevrindb/sdk/storage_repo.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::sdk::testing {

using zevrindb::testing::run_sync;

inline core::StorageBytes bytes(std::string_view text) { return core::StorageBytes(text.begin(), text.end()); }
inline std::string text(const core::StorageBytes& data) { return std::string(data.begin(), data.end()); }

// A monotonic clock the test moves by hand.
class FakeClock {
 public:
  StorageRepository::Clock clock() const {
    return [now = now_] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now->load())); };
  }
  void advance(std::chrono::nanoseconds by) { *now_ += by.count(); }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> now_ = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000'000);
};

}  // namespace zevrindb::sdk::testing
