#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/traits/storage.hpp"

namespace zevrindb::server {

// Older versions kept session credentials in plain text, under the storage
// key "sessions/active.json" and in a file (ZEVRINDB_SESSION_FILE, else
// "/tmp/zevrindb-sessions.json"). Removes both; failures are logged only.
boost::asio::awaitable<void> cleanup_legacy_session_file(std::shared_ptr<core::StorageBackend> storage);

}  // namespace zevrindb::server
