#pragma once

// The engine's settings repository and secret store for code that includes
// only this header, as `service_of` does for the services: the engine defines
// them, so the caller never needs the whole engine class.

#include <memory>

namespace zevrindb::core {
class SecretStore;
}  // namespace zevrindb::core

namespace zevrindb::sdk {

class ZevrinDb;
class StorageRepository;

// Null when the engine was built without storage.
const std::shared_ptr<StorageRepository>& storage_repo_of(const ZevrinDb& engine) noexcept;
// Null in server mode.
const std::shared_ptr<core::SecretStore>& secret_store_of(const ZevrinDb& engine) noexcept;

}  // namespace zevrindb::sdk
