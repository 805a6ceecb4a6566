#include "lib/teardown/ephemeral_owner.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::sdk::teardown {

namespace logging = core::logging;

namespace {

constexpr std::string_view kMarkPrefix = "ephemeral-owner";
constexpr std::string_view kMarkSuffix = ".json";
constexpr std::string_view kTarget = "zevrindb_sdk::storage_repo";

constexpr auto kMarkShape = core::json::record("OwnerMark",                                                   //
                                               core::json::required("instance_id", &OwnerMark::instance_id),  //
                                               core::json::required("touched_at", &OwnerMark::touched_at));

// The marks a write to `key` needs: its incognito namespace's and its
// instance workspace's. Marks themselves need none.
std::vector<std::string> marks_for(std::string_view key) {
  std::vector<std::string> marks;
  const std::size_t first_slash = key.find('/');
  const std::string_view first = key.substr(0, first_slash);
  if (first_slash == std::string_view::npos) {
    if (is_incognito_namespace(first)) marks.push_back(namespace_mark_key(first));
    return marks;
  }
  const std::string_view rest = key.substr(first_slash + 1);
  const std::string_view second = rest.substr(0, rest.find('/'));
  if (second.starts_with(kMarkPrefix)) return marks;
  if (is_incognito_namespace(first)) marks.push_back(namespace_mark_key(first));
  if (is_instance_key(second))
    marks.push_back(workspace_mark_key(WorkspaceSlot{std::string(first), std::string(second)}));
  return marks;
}

}  // namespace

void write_json(core::json::Writer& w, const OwnerMark& mark) { core::json::write_record(w, mark, kMarkShape); }
void read_json(core::json::Reader& r, OwnerMark& mark) { core::json::read_record(r, mark, kMarkShape); }

std::string namespace_mark_key(std::string_view storage_namespace) {
  return fmt::format("{}/{}{}", storage_namespace, kMarkPrefix, kMarkSuffix);
}

std::string workspace_mark_key(const WorkspaceSlot& slot) {
  return fmt::format("{}/{}.{}{}", slot.storage_namespace, kMarkPrefix, slot.workspace_key, kMarkSuffix);
}

std::optional<WorkspaceSlot> slot_of_mark_key(std::string_view key) {
  const std::size_t slash = key.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view name = key.substr(slash + 1);
  if (!name.starts_with(kMarkPrefix) || !name.ends_with(kMarkSuffix)) return std::nullopt;
  name.remove_prefix(kMarkPrefix.size());
  name.remove_suffix(kMarkSuffix.size());
  if (!name.starts_with('.')) return std::nullopt;
  name.remove_prefix(1);
  if (!is_instance_key(name) || name.find('/') != std::string_view::npos) return std::nullopt;
  return WorkspaceSlot{std::string(key.substr(0, slash)), std::string(name)};
}

core::StorageBytes encode_mark(const OwnerMark& mark) {
  const std::string text = core::json::to_compact(mark);
  return core::StorageBytes(text.begin(), text.end());
}

std::optional<OwnerMark> decode_mark(const core::StorageBytes& bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto mark = core::json::from_text<OwnerMark>(text);
  if (!mark || mark->instance_id.empty()) return std::nullopt;
  return std::move(*mark);
}

bool may_sweep(const std::optional<OwnerMark>& mark, std::string_view own_instance, std::int64_t now) {
  if (!mark || mark->instance_id == own_instance) return true;
  return now - mark->touched_at >= kForeignEntryLifetime.count();
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

namespace {

boost::asio::awaitable<bool> sweepable(core::StorageBackend& backend, const std::unordered_set<std::string>& listed,
                                       const std::string& mark_key, std::string_view own_instance, std::int64_t now) {
  if (!listed.contains(mark_key)) co_return true;
  auto reading = backend.read(mark_key);
  auto read = co_await std::move(reading);
  if (!read) co_return false;
  if (!*read) co_return true;
  co_return may_sweep(decode_mark(**read), own_instance, now);
}

}  // namespace

boost::asio::awaitable<void> spare_vouched_entries(core::StorageBackend& backend, std::string_view own_instance,
                                                   const std::vector<std::string>& listed, const LiveEphemeral& live,
                                                   Orphans& orphans) {
  const std::unordered_set<std::string> keys(listed.begin(), listed.end());
  const std::int64_t now = unix_now();
  std::unordered_set<std::string> kept_namespaces;
  for (auto it = orphans.namespaces.begin(); it != orphans.namespaces.end();) {
    const std::string mark_key = namespace_mark_key(*it);
    auto asking = sweepable(backend, keys, mark_key, own_instance, now);
    const bool goes = co_await std::move(asking);
    if (goes) {
      ++it;
    } else {
      kept_namespaces.insert(*it);
      it = orphans.namespaces.erase(it);
    }
  }
  std::unordered_set<WorkspaceSlot, WorkspaceSlotHash> kept_slots;
  for (auto it = orphans.instance_slots.begin(); it != orphans.instance_slots.end();) {
    bool goes = !kept_namespaces.contains(it->storage_namespace);
    if (goes) {
      const std::string mark_key = workspace_mark_key(*it);
      auto asking = sweepable(backend, keys, mark_key, own_instance, now);
      goes = co_await std::move(asking);
    }
    if (goes) {
      ++it;
    } else {
      kept_slots.insert(*it);
      it = orphans.instance_slots.erase(it);
    }
  }
  std::erase_if(orphans.exact_keys, [&](const std::string& key) {
    const std::size_t slash = key.find('/');
    if (slash == std::string::npos) return kept_namespaces.contains(key);
    return kept_namespaces.contains(key.substr(0, slash)) ||
           kept_slots.contains(WorkspaceSlot{key.substr(0, slash), key.substr(slash + 1)});
  });
  // A workspace's mark outlives it when the wipe stopped between the two.
  for (const std::string& key : listed) {
    const std::optional<WorkspaceSlot> slot = slot_of_mark_key(key);
    if (!slot || live.instance_slots.contains(*slot) || orphans.instance_slots.contains(*slot) ||
        kept_slots.contains(*slot)) {
      continue;
    }
    const std::string& storage_namespace = slot->storage_namespace;
    if (kept_namespaces.contains(storage_namespace) || orphans.namespaces.contains(storage_namespace)) continue;
    auto asking = sweepable(backend, keys, key, own_instance, now);
    const bool goes = co_await std::move(asking);
    if (goes) orphans.exact_keys.push_back(key);
  }
}

OwnedEphemeralStorage::OwnedEphemeralStorage(std::shared_ptr<core::StorageBackend> inner, std::string instance_id)
    : inner_(std::move(inner)), instance_id_(std::move(instance_id)) {}

boost::asio::awaitable<void> OwnedEphemeralStorage::mark(std::string mark_key) {
  // Arguments and awaitables named, not temporaries of the await expression:
  // GCC 12 destroys such temporaries twice.
  const std::int64_t now = unix_now();
  core::StorageBytes bytes = encode_mark(OwnerMark{instance_id_, now});
  auto writing = inner_->write(mark_key, std::move(bytes));
  auto written = co_await std::move(writing);
  if (!written) {
    // Unmarked, the entry is swept as one written before marks existed; the
    // next write tries again.
    logging::warn(kTarget, fmt::format("ephemeral owner mark not written: {}", written.error().message()),
                  {logging::field("key", mark_key)});
    co_return;
  }
  std::lock_guard lock(marks_lock_);
  marks_.insert_or_assign(std::move(mark_key), now);
}

void OwnedEphemeralStorage::forget(const std::string& mark_key) {
  std::lock_guard lock(marks_lock_);
  marks_.erase(mark_key);
}

void OwnedEphemeralStorage::forget_under(std::string_view prefix) {
  std::lock_guard lock(marks_lock_);
  std::erase_if(marks_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
}

boost::asio::awaitable<void> OwnedEphemeralStorage::refresh_marks() {
  const std::int64_t now = unix_now();
  std::vector<std::string> due;
  {
    std::lock_guard lock(marks_lock_);
    for (const auto& [key, stamped] : marks_) {
      if (now - stamped >= kMarkRefreshAfter.count()) due.push_back(key);
    }
  }
  for (std::string& key : due) {
    auto marking = mark(std::move(key));
    co_await std::move(marking);
  }
}

OwnedEphemeralStorage::Result<std::optional<core::StorageBytes>> OwnedEphemeralStorage::read(std::string key) {
  return inner_->read(std::move(key));
}

OwnedEphemeralStorage::Result<void> OwnedEphemeralStorage::write(std::string key, core::StorageBytes data) {
  std::vector<std::string> needed = marks_for(key);
  for (std::string& mark_key : needed) {
    bool marked = false;
    {
      std::lock_guard lock(marks_lock_);
      marked = marks_.contains(mark_key);
    }
    if (marked) continue;
    // The mark goes first: a sweep never sees the entry without it.
    auto marking = mark(std::move(mark_key));
    co_await std::move(marking);
  }
  co_return co_await inner_->write(std::move(key), std::move(data));
}

OwnedEphemeralStorage::Result<void> OwnedEphemeralStorage::delete_(std::string key) {
  auto deleted = co_await inner_->delete_(key);
  if (deleted) forget(key);
  co_return deleted;
}

OwnedEphemeralStorage::Result<std::vector<std::string>> OwnedEphemeralStorage::list(std::string prefix) {
  return inner_->list(std::move(prefix));
}

OwnedEphemeralStorage::Result<void> OwnedEphemeralStorage::delete_prefix(std::string prefix) {
  auto deleted = co_await inner_->delete_prefix(prefix);
  if (!deleted) co_return deleted;
  forget_under(prefix);
  // A workspace's mark lies beside it, outside its prefix.
  const std::string_view entry = std::string_view(prefix).substr(0, prefix.size() - (prefix.ends_with('/') ? 1 : 0));
  const std::size_t slash = entry.find('/');
  if (slash != std::string_view::npos && entry.find('/', slash + 1) == std::string_view::npos &&
      is_instance_key(entry.substr(slash + 1))) {
    const WorkspaceSlot slot{std::string(entry.substr(0, slash)), std::string(entry.substr(slash + 1))};
    const std::string mark_key = workspace_mark_key(slot);
    auto deleting = inner_->delete_(mark_key);
    if (auto gone = co_await std::move(deleting); gone) forget(mark_key);
  }
  co_return deleted;
}

OwnedEphemeralStorage::Result<bool> OwnedEphemeralStorage::exists(std::string key) {
  return inner_->exists(std::move(key));
}

}  // namespace zevrindb::sdk::teardown
