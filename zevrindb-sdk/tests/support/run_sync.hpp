/*
 * Brings the blocking coroutine runner into this namespace and converts between text and stored
 * bytes for the tests.
 */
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

// Copies the whole range, so embedded zero bytes survive the trip through bytes() and text().
inline core::StorageBytes bytes(std::string_view text) { return core::StorageBytes(text.begin(), text.end()); }
inline std::string text(const core::StorageBytes& data) { return std::string(data.begin(), data.end()); }

}  // namespace zevrindb::sdk::testing
