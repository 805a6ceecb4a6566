#pragma once

// The one-way push of a profile's saved connections and preferences into the
// records of the storage folder, with the progress record the user interface
// polls and cancels. Blocking: it runs on the blocking pool while the caller
// holds the vault client's lock for the whole push.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/entities/connection/vault_binding.hpp"
#include "zevrindb/core/json/fwd.hpp"
#include "zevrindb/core/secret_string.hpp"
#include "zevrindb/storage/vault_storage/folder.hpp"
#include "zevrindb/storage/vault_storage/serializer.hpp"

namespace zevrindb::core {
struct Profile;
struct SavedConnection;
}  // namespace zevrindb::core

namespace zevrindb::storage::vault_storage {

inline constexpr std::string_view kSyncTarget = "zevrindb_storage::vault_storage::sync";

struct ProgressSnapshot {
  std::uint64_t total = 0;
  std::uint64_t completed = 0;
  bool in_progress = false;
  friend bool operator==(const ProgressSnapshot&, const ProgressSnapshot&) = default;
};

// One per engine. Read and cancelled from other threads while a push runs.
class StorageSyncProgress {
 public:
  void start(std::uint64_t total);
  void cancel() { cancelled_.store(true); }
  void finish() { in_progress_.store(false); }
  void advance() { completed_.fetch_add(1); }
  bool is_cancelled() const { return cancelled_.load(); }
  ProgressSnapshot snapshot() const;

 private:
  std::atomic<std::uint64_t> total_{0};
  std::atomic<std::uint64_t> completed_{0};
  std::atomic<bool> in_progress_{false};
  std::atomic<bool> cancelled_{false};
};

struct SyncReport {
  std::vector<std::string> errors;
  std::uint64_t pushed = 0;
  std::uint64_t updated = 0;
  std::uint64_t deleted = 0;
  friend bool operator==(const SyncReport&, const SyncReport&) = default;
};

// {"total", "completed", "in_progress"} and {"pushed", "updated", "deleted", "errors"}.
void write_json(core::json::Writer& w, const ProgressSnapshot& progress);
void write_json(core::json::Writer& w, const SyncReport& report);

struct SyncError {
  enum class Kind { Zsm, Serializer, StorageFolderNotConfigured, Cancelled };
  Kind kind;
  std::string text;  // Zsm: the failed step; Serializer: the serializer error's text

  static SyncError zsm(std::string step) { return {Kind::Zsm, std::move(step)}; }
  static SyncError cancelled() { return {Kind::Cancelled, {}}; }
  std::string display() const;
};

struct ConnectionUpsert {
  enum class Kind { Created, Updated, Unchanged };
  Kind kind;
  std::string uid;  // the record that now holds the connection
  std::uint64_t deleted = 0;
};

struct PreferencesUpsert {
  enum class Kind { Created, Updated, Unchanged };
  Kind kind;
  std::uint64_t deleted = 0;
};

struct PushResult {
  SyncReport report;
  std::map<std::string, std::string> record_uids;  // connection id -> record uid
  // Pending deletions that are done: deleted now, or no longer in the vault.
  std::vector<std::string> resolved_pending_deletes;
};

using PasswordFor = std::function<std::optional<core::SecretString>(const core::SavedConnection&)>;
using RecordTypeFor = std::function<core::VaultRecordType(const core::SavedConnection&)>;

// Deletes the records of `pending_deletes` first, then upserts every local
// connection and the preferences record. Item failures go into the report;
// only a cancel ends the push early.
std::expected<PushResult, SyncError> push(SecretsManager& client, std::string_view folder_uid,
                                          const core::Profile& profile, const PasswordFor& password_for,
                                          const RecordTypeFor& record_type_for, StorageSyncProgress* progress,
                                          const std::vector<std::string>& pending_deletes = {});

std::expected<ConnectionUpsert, SyncError> upsert_connection(SecretsManager& client, std::string_view folder_uid,
                                                             const core::SavedConnection& connection,
                                                             const std::optional<core::SecretString>& password,
                                                             core::VaultRecordType record_type);
std::expected<PreferencesUpsert, SyncError> upsert_preferences(SecretsManager& client, std::string_view folder_uid,
                                                               const core::Profile& profile);

// Fails when the service refuses the request or its answer does not name the
// record as deleted.
std::expected<void, SyncError> delete_record(SecretsManager& client, const std::string& record_uid);
std::expected<void, SyncError> set_pref_field(Record& record, std::string_view label, std::string_view text);

}  // namespace zevrindb::storage::vault_storage
