#pragma once

// The answer type every engine service's asynchronous operations share.

#include <expected>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/error.hpp"

namespace zevrindb::ops::ai {
class AIProviderRegistry;
}  // namespace zevrindb::ops::ai

namespace zevrindb::sdk {

template <typename T>
using EngineResult = boost::asio::awaitable<std::expected<T, core::ZevrinDbError>>;

using AIRegistry = std::shared_ptr<const ops::ai::AIProviderRegistry>;

}  // namespace zevrindb::sdk
