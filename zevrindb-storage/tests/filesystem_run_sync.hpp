#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "zevrindb/core/traits/storage.hpp"

namespace zevrindb::storage::testing {

// Runs one coroutine to its end on a private run time of the calling thread.
template <typename T>
T run_sync(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
  io.run();
  return done.get();
}

inline core::StorageBytes bytes(std::string_view text) { return core::StorageBytes(text.begin(), text.end()); }
inline std::string text(const core::StorageBytes& data) { return std::string(data.begin(), data.end()); }

}  // namespace zevrindb::storage::testing
