#include "zevrindb/core/traits/storage.hpp"

namespace zevrindb::core {

StorageBackend::Result<void> StorageBackend::delete_prefix(std::string prefix) {
  auto keys = co_await list(std::move(prefix));
  if (!keys) co_return std::unexpected(std::move(keys.error()));
  for (std::string& key : *keys) {
    auto deleted = co_await delete_(std::move(key));
    if (!deleted) co_return deleted;
  }
  co_return std::expected<void, ZevrinDbError>{};
}

StorageBackend::Result<bool> StorageBackend::exists(std::string key) {
  auto stored = co_await read(std::move(key));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return stored->has_value();
}

StorageBackend::Result<void> StorageBackend::end_flush() { co_return std::expected<void, ZevrinDbError>{}; }

}  // namespace zevrindb::core
