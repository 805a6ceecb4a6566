/*
 * Returns the state's backend by reference; documents.hpp supplies the complete State type.
 */
#include "storage_repo/documents.hpp"
#include "zevrindb/sdk/storage_repo.hpp"

namespace zevrindb::sdk {

const std::shared_ptr<core::StorageBackend>& StorageRepository::backend() const noexcept { return state_->backend; }

}  // namespace zevrindb::sdk
