#pragma once

// The text forms of the cached documents and what the cache keeps beside each.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zevrindb/core/json/value.hpp"
#include "zevrindb/sdk/sharded_map.hpp"
#include "zevrindb/core/traits/storage.hpp"
#include "zevrindb/sdk/async_mutex.hpp"
#include "zevrindb/sdk/storage_repo.hpp"

namespace zevrindb::sdk::detail {

inline constexpr std::string_view kRepoTarget = "zevrindb_sdk::storage_repo";

// The bytes of a stored document that did not read, kept until they have
// been copied aside.
struct Unreadable {
  core::StorageBytes bytes;
  std::string error;  // the reader's message: kind and position, never content
};

// What a load found wrong with a stored document, for as long as the
// document is cached: the records left out of it, written back as they were
// on every save so that one mistyped record costs nothing, and the notice
// that tells the user.
struct LoadNotice {
  std::string text;
  std::vector<std::pair<std::string, core::json::JsonValue>> kept;  // member, record
};

template <typename T>
struct Slot {
  CachedEntry<T> entry;
  // Unique per save or load, so a flush can tell that the entry it wrote is
  // still the one cached without hashing it again.
  std::uint64_t generation = 0;
  std::shared_ptr<const Unreadable> unreadable;
  std::shared_ptr<const LoadNotice> notice;
};

template <typename T>
struct Parsed {
  T value;
  std::shared_ptr<const Unreadable> unreadable;  // set when the stored bytes did not read wholly
  std::shared_ptr<const LoadNotice> notice;
};

// Pretty text (two-space indentation, no trailing line feed), or the writer's message;
// with `notice`, its kept records are appended to their lists.
std::expected<std::string, std::string> pretty_text(const core::Profile& profile, const LoadNotice* notice = nullptr);
std::expected<std::string, std::string> pretty_text(const core::Workspace& workspace);

std::uint64_t text_hash(std::string_view compact);

// The size and text_hash of the compact text, made without holding the text:
// it is hashed in pieces as it is written. None when the document cannot be
// written.
struct CompactDigest {
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  friend bool operator==(const CompactDigest&, const CompactDigest&) = default;
};
std::optional<CompactDigest> compact_digest(const core::Profile& profile);
std::optional<CompactDigest> compact_digest(const core::Workspace& workspace);

// The stored bytes read as a document, else the default with the bytes kept.
// A profile whose only faults are records of its lists keeps the records
// that read and sets the others aside in its notice; one that is no JSON
// object at all is not read as a profile.
Parsed<core::Profile> parse_profile(core::StorageBytes bytes);
Parsed<core::Workspace> parse_workspace(core::StorageBytes bytes);

// "{key}.unreadable-20250102T030405.678Z", from the current UTC time.
std::string unreadable_copy_key(std::string_view storage_key);

std::uint64_t next_generation() noexcept;

}  // namespace zevrindb::sdk::detail

namespace zevrindb::sdk {

struct StorageRepository::State {
  std::shared_ptr<core::StorageBackend> backend;
  std::shared_ptr<core::Clock> clock;
  std::atomic<std::uint64_t> flush_interval_secs{10};
  ShardedMap<detail::Slot<core::Profile>> profiles;
  ShardedMap<detail::Slot<core::Workspace>> workspaces;

  std::mutex profile_locks_mutex;
  std::unordered_map<std::string, std::shared_ptr<AsyncMutex>, TextHash, std::equal_to<>> profile_locks;

  // Guards the two tombstone maps, and makes a workspace save's tombstone
  // check and cache change one step against the purges.
  std::mutex purge_lock;
  using Stamps = std::unordered_map<std::string, std::chrono::steady_clock::time_point, TextHash, std::equal_to<>>;
  Stamps namespace_tombstones;
  Stamps workspace_tombstones;

  AsyncMutex flush_lock;

  // The error of the last background flush while flushes keep failing: the
  // saves that only cache answer it instead of a success nothing backs.
  std::mutex failure_mutex;
  std::optional<core::ZevrinDbError> flush_failure;
};

}  // namespace zevrindb::sdk
