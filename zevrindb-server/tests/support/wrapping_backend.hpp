#pragma once

#include <memory>
#include <string>
#include <vector>

#include "zevrindb/core/traits/storage.hpp"
#include "zevrindb/core/spawned_task.hpp"

namespace zevrindb::server::testing {

// A storage back end over a real one whose writes the test can hold back
// (until `release`) or fail.
class WrappingBackend final : public core::StorageBackend {
 public:
  enum class Writes { Pass, Hold, Fail };

  WrappingBackend(std::shared_ptr<core::StorageBackend> inner, Writes writes)
      : inner_(std::move(inner)), writes_(writes) {}

  Result<std::optional<core::StorageBytes>> read(std::string key) override { return inner_->read(std::move(key)); }
  Result<void> write(std::string key, core::StorageBytes data) override;
  Result<void> delete_(std::string key) override { return inner_->delete_(std::move(key)); }
  Result<std::vector<std::string>> list(std::string prefix) override { return inner_->list(std::move(prefix)); }
  std::string_view backend_name() const override { return inner_->backend_name(); }
  std::string backend_location() const override { return inner_->backend_location(); }

  // Lets held writes (and later ones) through.
  void release() const { released_.raise(); }
  // Raised when the first write arrives.
  const core::TaskSignal& write_arrived() const noexcept { return write_arrived_; }

 private:
  std::shared_ptr<core::StorageBackend> inner_;
  Writes writes_;
  core::TaskSignal released_;
  core::TaskSignal write_arrived_;
};

}  // namespace zevrindb::server::testing
