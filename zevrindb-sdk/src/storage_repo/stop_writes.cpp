#include "storage_repo/documents.hpp"
#include "zevrindb/sdk/storage_repo.hpp"

namespace zevrindb::sdk {

boost::asio::awaitable<void> StorageRepository::stop_writes() {
  // Under the flush lock: a flush that is writing finishes first, and none
  // starts before the flag is up.
  auto guard = co_await lock_flush();
  writes_stopped_.store(true);
  state_->profiles.erase_where([](const std::string&, const auto&) { return true; });
  state_->workspaces.erase_where([](const std::string&, const auto&) { return true; });
}

}  // namespace zevrindb::sdk
