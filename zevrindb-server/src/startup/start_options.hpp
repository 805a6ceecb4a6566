#pragma once

#include <functional>
#include <memory>

#include "zevrindb/core/clock.hpp"
#include "zevrindb/core/traits/storage.hpp"
#include "zevrindb/server/router.hpp"
#include "zevrindb/server/startup.hpp"

namespace zevrindb::server {

// What start-up takes besides the configuration: the seams where tests put
// their own clock, storage and routes. Defaults give the desktop program's
// behaviour.
struct StartOptions {
  // The clock of the background tasks; the system's when null.
  std::shared_ptr<core::Clock> clock;
  // Replaces the storage back end start-up built (null when it built none).
  std::function<std::shared_ptr<core::StorageBackend>(std::shared_ptr<core::StorageBackend>)> wrap_storage;
  RouterOptions router;
};

boost::asio::awaitable<std::expected<ServerHandle, std::string>> start_server(ServerConfig config,
                                                                              StartOptions options);

}  // namespace zevrindb::server
