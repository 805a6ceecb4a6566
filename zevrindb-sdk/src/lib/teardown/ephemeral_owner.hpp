#pragma once

// Which program wrote an ephemeral entry. Programs that share one storage
// back end each sweep it; a mark beside every incognito namespace and
// instance workspace names the instance that wrote it and when that instance
// last vouched for it, so a sweep takes its own leftovers, and another
// program's only once that program has left them untouched for a day.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/teardown/ephemeral_keys.hpp"
#include "lib/teardown/orphan_scan.hpp"
#include "zevrindb/core/traits/storage.hpp"

namespace zevrindb::sdk::teardown {

inline constexpr std::chrono::seconds kForeignEntryLifetime = std::chrono::hours(24);
// Well inside the lifetime, so a live program's marks never look abandoned.
inline constexpr std::chrono::seconds kMarkRefreshAfter = std::chrono::hours(1);

struct OwnerMark {
  std::string instance_id;
  std::int64_t touched_at = 0;  // Unix seconds
};

// Two-segment keys, which every back end lists back as written, and neither
// an incognito namespace of its own nor an "inst_" workspace key:
// "{namespace}/ephemeral-owner.json" inside an incognito namespace and
// "{namespace}/ephemeral-owner.{workspace key}.json" beside an instance
// workspace.
std::string namespace_mark_key(std::string_view storage_namespace);
std::string workspace_mark_key(const WorkspaceSlot& slot);
// The instance workspace a workspace mark key names, if it is one.
std::optional<WorkspaceSlot> slot_of_mark_key(std::string_view key);

// {"instance_id": "…", "touched_at": 1766000000}
core::StorageBytes encode_mark(const OwnerMark& mark);
std::optional<OwnerMark> decode_mark(const core::StorageBytes& bytes);

// An entry no live session holds may go when it is this instance's, when its
// mark cannot be read as one (stored before marks existed, or damaged), or
// when its writer has not touched it for kForeignEntryLifetime.
bool may_sweep(const std::optional<OwnerMark>& mark, std::string_view own_instance, std::int64_t now);

std::int64_t unix_now();

// Drops from `orphans` the entries another program still vouches for (and
// whatever lies in a namespace kept so), and adds to its exact keys the marks
// whose workspace is gone. A mark that cannot be read now keeps its entry
// until a later sweep.
boost::asio::awaitable<void> spare_vouched_entries(core::StorageBackend& backend, std::string_view own_instance,
                                                   const std::vector<std::string>& listed, const LiveEphemeral& live,
                                                   Orphans& orphans);

// Forwards to the back end it wraps; the first write into an ephemeral entry
// is preceded by that entry's mark, and wiping the entry forgets it.
class OwnedEphemeralStorage final : public core::StorageBackend {
 public:
  OwnedEphemeralStorage(std::shared_ptr<core::StorageBackend> inner, std::string instance_id);

  const std::string& instance_id() const noexcept { return instance_id_; }
  // Re-stamps this instance's marks older than kMarkRefreshAfter.
  boost::asio::awaitable<void> refresh_marks();

  Result<std::optional<core::StorageBytes>> read(std::string key) override;
  Result<void> write(std::string key, core::StorageBytes data) override;
  Result<void> delete_(std::string key) override;
  Result<std::vector<std::string>> list(std::string prefix) override;
  Result<void> delete_prefix(std::string prefix) override;
  Result<bool> exists(std::string key) override;
  Result<void> end_flush() override { return inner_->end_flush(); }
  std::string_view backend_name() const override { return inner_->backend_name(); }
  std::string backend_location() const override { return inner_->backend_location(); }

 private:
  boost::asio::awaitable<void> mark(std::string mark_key);
  void forget(const std::string& mark_key);
  void forget_under(std::string_view prefix);

  std::shared_ptr<core::StorageBackend> inner_;
  std::string instance_id_;
  std::mutex marks_lock_;
  std::map<std::string, std::int64_t> marks_;  // mark key -> when it was last written
};

}  // namespace zevrindb::sdk::teardown
