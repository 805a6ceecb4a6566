#pragma once

// The storage back end that keeps each document as a file attachment of a
// "zevrindb:"-titled record in one folder of the user's Zevrin Secrets Manager
// vault. Records are found by title among everything shared with the
// application and created in the storage folder when missing. Every operation
// fetches its record afresh; only which uid a title has is remembered from the
// last listing, which is made again when that record is gone or renamed. One
// client serves every operation, one at a time, each on the blocking pool.
//
// A write uploads the new attachment and leaves the older ones of the same
// name in place; the end of the flush unlinks them, one request per record.
// A read takes the newest attachment of the name, so a failure part-way
// never leaves the key without its previous document, and copies an
// interrupted flush left behind go with the next flush that writes the name.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "zevrin_secrets_manager_core/custom_error.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/traits/storage.hpp"

namespace zevrindb::storage {

// Record title and attachment name of a storage key.
struct ZsmLocation {
  std::string title;
  std::string name;
  friend bool operator==(const ZsmLocation&, const ZsmLocation&) = default;
};

ZsmLocation parse_key(std::string_view key);
// The key `list` gives for an attachment of a record.
std::string reconstruct_key(std::string_view title, std::string_view name);

// Whether a service error text reports throttling ("throttled", any ASCII case).
bool is_zsm_throttled(std::string_view error_text);

inline constexpr std::chrono::milliseconds kZsmThrottleBackoff{10'000};

// Runs `operation` (giving std::expected<T, ZSMRError>) and, when it fails
// throttled, once more after `backoff` on the calling thread. Never more than
// one retry.
template <typename Operation>
auto zsm_retry(Operation&& operation, std::chrono::milliseconds backoff = kZsmThrottleBackoff)
    -> decltype(operation()) {
  auto first = operation();
  if (first || !is_zsm_throttled(first.error().display())) return first;
  core::logging::warn("zevrindb_storage", "ZSM throttled; backing off 10 s before retry");
  std::this_thread::sleep_for(backoff);
  return operation();
}

struct ZsmOptions {
  // Tests shorten the throttle back-off.
  std::chrono::milliseconds throttle_backoff = kZsmThrottleBackoff;
};

class ZsmStorage final : public core::StorageBackend {
 public:
  // Binds the client from the configuration store's JSON (plain or base64),
  // fetches everything shared with the application once and chooses the
  // storage folder: `folder` by uid or exact name, else the only folder that
  // holds records. Blocks for its requests (and a throttle back-off); call it
  // from a thread of its own, never from the asynchronous run time.
  static std::expected<std::shared_ptr<ZsmStorage>, core::ZevrinDbError> new_sync(std::string_view config,
                                                                                  std::optional<std::string> folder,
                                                                                  ZsmOptions options = {});

  ~ZsmStorage() override;

  Result<std::optional<core::StorageBytes>> read(std::string key) override;
  Result<void> write(std::string key, core::StorageBytes data) override;
  // Unlinks every attachment of the key's name; the record stays. An absent
  // record or attachment is success, any failure of the service is not.
  Result<void> delete_(std::string key) override;
  // Keys of every attachment of every "zevrindb:" record, in the service's
  // order, duplicates kept.
  Result<std::vector<std::string>> list(std::string prefix) override;
  // Unlinks the copies the flush's writes replaced, never the newest of a
  // name; what fails stays listed for the next flush's end.
  Result<void> end_flush() override;

  std::string_view backend_name() const override { return "zsm"; }
  std::string backend_location() const override { return "folder:" + folder_uid(); }

  const std::string& folder_uid() const noexcept;
  // The vault has no classic shared folders: existing records are used, none is created.
  bool is_zevrin_drive() const noexcept;

  struct State;

 private:
  explicit ZsmStorage(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace zevrindb::storage
