/*
 * Signals a write's arrival, then fails it, holds it or passes it on.
 */
#include "support/wrapping_backend.hpp"

namespace zevrindb::server::testing {

WrappingBackend::Result<void> WrappingBackend::write(std::string key, core::StorageBytes data) {
  // Raised before the mode is looked at, so held and failed writes signal too.
  write_arrived_.raise();
  if (writes_ == Writes::Fail) co_return std::unexpected(core::ZevrinDbError::internal("disk refused the write"));
  if (writes_ == Writes::Hold) {
    auto released = released_.wait();
    co_await std::move(released);
  }
  auto writing = inner_->write(std::move(key), std::move(data));
  co_return co_await std::move(writing);
}

}  // namespace zevrindb::server::testing
