#pragma once

// Runs the S3 back end's asynchronous constructor on a new thread inside a
// private run time that ends with it, so that construction never runs on the
// caller's thread or on any run time the caller has.

#include <expected>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/error.hpp"
#include "zevrindb/core/traits/storage.hpp"

namespace zevrindb::storage::detail {

using BackendResult = std::expected<std::shared_ptr<core::StorageBackend>, core::ZevrinDbError>;
using BackendConstructor = std::function<boost::asio::awaitable<BackendResult>()>;

// The constructor's result; "S3 init thread panicked" when it ends in an
// exception, "Failed to create runtime for S3 init: {}" when the run time
// cannot start.
BackendResult run_on_init_thread(BackendConstructor construct);

}  // namespace zevrindb::storage::detail
