#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "zevrin_secrets_manager_core/core/core.hpp"
#include "zevrin_secrets_manager_core/dto/dtos.hpp"
#include "zevrin_secrets_manager_core/storage.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/storage/zsm_storage.hpp"

namespace zevrindb::storage {

namespace zsm = zevrin_secrets_manager_core;
namespace logging = core::logging;
using core::StorageBytes;
using core::ZevrinDbError;
using zsm::core::SecretsManager;
using zsm::dto::Record;

namespace {

constexpr std::string_view kTarget = "zevrindb_storage::zsm";

struct FolderEntry {
  std::string uid;
  std::string name;
};

ZevrinDbError fail(std::string_view prefix, const zsm::ZSMRError& error) {
  return ZevrinDbError::internal(fmt::format("{}: {}", prefix, error.display()));
}

std::string nested_folder_refusal(std::string_view title) {
  return fmt::format(
      "ZSM storage is not yet supported for Nested Shared Subfolders. Please switch to a Classic Shared Folder: in "
      "your "
      "Zevrin vault, create a Classic Shared Folder, share it with this ZSM application, then update the ZSM storage "
      "settings in ZevrinDB. (Record '{}' not found and cannot be created in a Nested Shared Subfolder.)",
      title);
}

// Attachment uids in upload order: uploads append to the record's "fileRef" list.
std::vector<std::string> file_ref_order(const Record& record) {
  std::vector<std::string> order;
  const auto fields = record.record_dict().find("fields");
  if (fields == record.record_dict().end() || !fields->second.is_array()) return order;
  for (const auto& field : fields->second) {
    if (!field.is_object() || field.value("type", zsm::SecretString()) != "fileRef") continue;
    const auto value = field.find("value");
    if (value == field.end() || !value->is_array()) continue;
    for (const auto& uid : *value) {
      if (uid.is_string()) order.emplace_back(uid.get_ref<const zsm::SecretString&>());
    }
  }
  return order;
}

// The newest attachment called `name`: the last of them in "fileRef", else the
// last the service lists.
zsm::dto::ZevrinFile* newest_file(Record& record, std::string_view name) {
  zsm::dto::ZevrinFile* newest = nullptr;
  std::ptrdiff_t newest_rank = -1;
  const auto order = file_ref_order(record);
  for (auto& file : record.files) {
    if (file.name != name) continue;
    const auto at = std::ranges::find(order, file.file_uid);
    const std::ptrdiff_t rank = at == order.end() ? -1 : at - order.begin();
    if (newest == nullptr || rank >= newest_rank) {
      newest = &file;
      newest_rank = rank;
    }
  }
  return newest;
}

std::vector<std::string> attachment_uids(const Record& record, std::string_view name) {
  std::vector<std::string> uids;
  for (const auto& file : record.files) {
    if (file.name == name) uids.push_back(file.file_uid);
  }
  return uids;
}

std::expected<std::optional<Record>, zsm::ZSMRError> fetch_one(SecretsManager& client, const std::string& uid,
                                                               std::chrono::milliseconds backoff) {
  auto records = zsm_retry([&] { return client.get_secrets({uid}); }, backoff);
  if (!records) return std::unexpected(std::move(records.error()));
  if (records->empty()) return std::optional<Record>();
  return std::optional<Record>(std::move(records->front()));
}

// The content of the record's newest attachment called `name`.
std::expected<std::optional<StorageBytes>, ZevrinDbError> read_file_by_name(Record& record, std::string_view name) {
  auto* file = newest_file(record, name);
  if (file == nullptr) return std::nullopt;
  auto content = file->get_file_data();
  if (!content) {
    const auto text = content.error().display();
    if (text.find("builder error") != std::string::npos ||
        text.find("Failed to build HTTP client") != std::string::npos) {
      logging::error(kTarget,
                     "ZSM file download failed: the secrets-manager client could not build its download client");
      return std::unexpected(ZevrinDbError::internal(
          "ZSM file download failed: SDK needs update: the download client of zevrin-secrets-manager-core could not "
          "be built"));
    }
    return std::unexpected(fail("ZSM file download", content.error()));
  }
  return StorageBytes(content->begin(), content->end());
}

std::vector<std::string> record_folder_uids(const zsm::dto::SecretsManagerResponse& response) {
  std::set<std::string> uids;
  for (const auto& record : response.records) {
    if (!record.folder_uid.empty()) uids.insert(record.folder_uid);
  }
  return {uids.begin(), uids.end()};
}

std::vector<zsm::dto::ZevrinFolder> build_zevrin_folders_from_response(
    const zsm::dto::SecretsManagerResponse& response) {
  std::map<std::string, zsm::dto::ZevrinFolder> folders;
  const auto add = [&](const std::string& uid, const zsm::SecretBytes& key) {
    if (uid.empty() || key.empty() || folders.contains(uid)) return;
    zsm::dto::ZevrinFolder folder;
    folder.folder_uid = uid;
    folder.folder_key = key;
    folders.emplace(uid, std::move(folder));
  };
  for (const auto& folder : response.folders) add(folder.folder_uid, folder.get_folder_key());
  for (const auto& record : response.records) {
    if (record.folder_key) add(record.folder_uid, *record.folder_key);
  }
  std::vector<zsm::dto::ZevrinFolder> list;
  for (auto& [uid, folder] : folders) list.push_back(std::move(folder));
  return list;
}

// A configured folder is looked up by uid, then by exact name, among the
// folder listing (or, when that is empty, the folders the records live in).
// Settings never land in a folder the user did not name.
std::expected<std::string, ZevrinDbError> resolve_folder(const std::optional<std::string>& configured,
                                                         const std::vector<std::string>& record_folders,
                                                         const std::vector<std::string>& shared_folders,
                                                         const std::vector<FolderEntry>& listing) {
  if (!configured) {
    if (record_folders.empty()) return std::unexpected(ZevrinDbError::internal("ZSM: no shared folders"));
    if (record_folders.size() > 1) {
      return std::unexpected(ZevrinDbError::internal(
          fmt::format("ZSM: {} folders hold records of this application; set ZEVRINDB_ZSM_FOLDER to the uid or name "
                      "of the one for settings",
                      record_folders.size())));
    }
    logging::info(kTarget, fmt::format("ZSM: using only folder {}", record_folders.front()));
    return record_folders.front();
  }
  std::vector<FolderEntry> known = listing;
  if (known.empty()) {
    for (const auto& uid : shared_folders) known.push_back({uid, {}});
    for (const auto& uid : record_folders) known.push_back({uid, {}});
  }
  if (std::ranges::any_of(known, [&](const FolderEntry& f) { return f.uid == *configured; })) return *configured;
  std::vector<std::string> named;
  for (const auto& f : known) {
    if (!f.name.empty() && f.name == *configured) named.push_back(f.uid);
  }
  if (named.size() == 1) return named.front();
  if (named.empty()) {
    return std::unexpected(ZevrinDbError::internal(
        fmt::format("ZSM: folder '{}' (ZEVRINDB_ZSM_FOLDER) is neither the uid nor the name of a folder shared with "
                    "this application",
                    *configured)));
  }
  return std::unexpected(ZevrinDbError::internal(
      fmt::format("ZSM: {} folders are named '{}'; set ZEVRINDB_ZSM_FOLDER to the uid of the one for settings",
                  named.size(), *configured)));
}

}  // namespace

struct ZsmStorage::State {
  std::string folder_uid;
  std::vector<zsm::dto::ZevrinFolder> zevrin_folders;
  bool is_zevrin_drive = false;
  std::chrono::milliseconds backoff;
  // Requests of this back end go one at a time, each on the blocking pool.
  std::mutex lock;
  SecretsManager client;
  // Record uid of each title, as the last listing gave it (the first record of
  // a title wins, as in a lookup). A record is still fetched afresh for every
  // operation; the whole vault is listed again only when the remembered
  // record is gone or no longer carries its title, so an operation costs the
  // same with 50 or 5,000 unrelated records.
  std::map<std::string, std::string, std::less<>> uid_by_title;
  // By record uid, the older attachments that writes of this flush replaced.
  std::map<std::string, std::set<std::string>, std::less<>> replaced;
  // By record uid, the record as this flush's own uploads left it: the next
  // write of the flush uploads against it instead of fetching it again. The
  // end of the flush, a delete and any failed write of the record drop it.
  std::map<std::string, Record, std::less<>> uploaded;

  State(SecretsManager c, std::chrono::milliseconds b) : backoff(b), client(std::move(c)) {}

  void remember(const std::vector<Record>& records) {
    uid_by_title.clear();
    for (const auto& record : records) uid_by_title.emplace(record.title, record.uid);
  }

  struct Found {
    std::optional<Record> record;                             // fetched afresh, or from the listing just made
    std::optional<zsm::dto::SecretsManagerResponse> listing;  // when one was needed
  };
  // With the lock held: the record of `title` (none when no record has it).
  std::expected<Found, zsm::ZSMRError> find(std::string_view title);

  std::expected<std::vector<std::string>, ZevrinDbError> list(const std::string& prefix);
  std::expected<std::optional<StorageBytes>, ZevrinDbError> read(const ZsmLocation& at);
  std::expected<void, ZevrinDbError> write(const ZsmLocation& at, const StorageBytes& data);
  std::expected<void, ZevrinDbError> upload(const ZsmLocation& at, const StorageBytes& data,
                                            std::map<std::string, Record, std::less<>>::iterator kept);
  std::expected<void, ZevrinDbError> delete_(const ZsmLocation& at);
  std::expected<void, ZevrinDbError> end_flush();
  std::expected<std::string, ZevrinDbError> create_record(const std::string& title,
                                                          const zsm::dto::SecretsManagerResponse& looked_up);
};

std::expected<ZsmStorage::State::Found, zsm::ZSMRError> ZsmStorage::State::find(std::string_view title) {
  if (const auto known = uid_by_title.find(title); known != uid_by_title.end()) {
    auto record = fetch_one(client, known->second, backoff);
    if (!record) return std::unexpected(std::move(record.error()));
    if (*record && (*record)->title == title) return Found{std::move(*record), std::nullopt};
    uid_by_title.erase(known);
  }
  // The full response says what the fetch could not read, which decides
  // whether a missing title may be created.
  auto listing = zsm_retry([&] { return client.get_secrets_full_response({}); }, backoff);
  if (!listing) return std::unexpected(std::move(listing.error()));
  remember(listing->records);
  Found found;
  if (const auto match = std::ranges::find(listing->records, title, &Record::title); match != listing->records.end()) {
    found.record = *match;
  }
  found.listing = std::move(*listing);
  return found;
}

std::expected<std::vector<std::string>, ZevrinDbError> ZsmStorage::State::list(const std::string& prefix) {
  std::scoped_lock guard(lock);
  auto records = zsm_retry([&] { return client.get_secrets({}); }, backoff);
  if (!records) return std::unexpected(fail("ZSM list", records.error()));
  remember(*records);
  std::vector<std::string> keys;
  for (const auto& record : *records) {
    if (!record.title.starts_with("zevrindb:")) continue;
    for (const auto& file : record.files) {
      auto key = reconstruct_key(record.title, file.name);
      if (key.starts_with(prefix)) keys.push_back(std::move(key));
    }
  }
  return keys;
}

std::expected<std::optional<StorageBytes>, ZevrinDbError> ZsmStorage::State::read(const ZsmLocation& at) {
  std::scoped_lock guard(lock);
  auto found = find(at.title);
  if (!found) return std::unexpected(fail("ZSM read", found.error()));
  if (!found->record) return std::nullopt;
  return read_file_by_name(*found->record, at.name);
}

std::expected<std::string, ZevrinDbError> ZsmStorage::State::create_record(
    const std::string& title, const zsm::dto::SecretsManagerResponse& looked_up) {
  // A record the lookup could not read may be the one of this title; a second
  // one would shadow it or be shadowed by it.
  if (!looked_up.dropped_records.empty() || !looked_up.dropped_folders.empty()) {
    return std::unexpected(ZevrinDbError::internal(fmt::format(
        "ZSM: {} records and {} folders shared with this application could not be read; one of them may hold '{}', "
        "so no new record is created",
        looked_up.dropped_records.size(), looked_up.dropped_folders.size(), title)));
  }
  if (is_zevrin_drive) return std::unexpected(ZevrinDbError::internal(nested_folder_refusal(title)));
  zsm::dto::RecordCreate create;
  create.record_type = "login";
  create.title = title;
  auto created =
      zsm_retry([&] { return client.create_secret_with_folders(folder_uid, create, zevrin_folders); }, backoff);
  if (created) return std::move(*created);
  const auto text = created.error().display();
  if (text.find("Zevrin Drive folders are not supported") != std::string::npos) {
    return std::unexpected(ZevrinDbError::internal(fmt::format(
        "ZSM storage cannot create records in a Nested Shared Subfolder. Please use a Classic Shared Folder: in your "
        "Zevrin vault, create a Classic Shared Folder and share it with this ZSM application. (Error: {})",
        text)));
  }
  return std::unexpected(ZevrinDbError::internal(fmt::format("ZSM create record: {}", text)));
}

std::expected<void, ZevrinDbError> ZsmStorage::State::write(const ZsmLocation& at, const StorageBytes& data) {
  std::scoped_lock guard(lock);
  if (const auto known = uid_by_title.find(at.title); known != uid_by_title.end()) {
    if (const auto kept = uploaded.find(known->second); kept != uploaded.end()) return upload(at, data, kept);
  }
  auto found = find(at.title);
  if (!found) return std::unexpected(fail("ZSM lookup for write", found.error()));
  std::optional<Record> record;
  std::string uid;
  if (found->record && !found->listing) {
    uid = found->record->uid;
    record = std::move(found->record);
  } else {
    if (found->record) {
      uid = found->record->uid;
    } else {
      auto created = create_record(at.title, *found->listing);
      if (!created) return std::unexpected(std::move(created.error()));
      uid = std::move(*created);
      uid_by_title.emplace(at.title, uid);
    }
    auto fetched = fetch_one(client, uid, backoff);
    if (!fetched) return std::unexpected(fail("ZSM fetch for write", fetched.error()));
    if (!*fetched)
      return std::unexpected(
          ZevrinDbError::internal(fmt::format("ZSM fetch for write: record '{}' is gone", at.title)));
    record = std::move(*fetched);
  }
  return upload(at, data, uploaded.insert_or_assign(uid, std::move(*record)).first);
}

std::expected<void, ZevrinDbError> ZsmStorage::State::upload(
    const ZsmLocation& at, const StorageBytes& data, std::map<std::string, Record, std::less<>>::iterator kept) {
  Record& record = kept->second;
  // Every copy of the name now stored, left over from an interrupted flush too.
  auto older = attachment_uids(record, at.name);

  // Upload first: until the new attachment is in place the old one stays
  // readable, and afterwards the newest copy is the one read.
  zsm::dto::FileUpload upload{at.name, zsm::SecretBytes(data.begin(), data.end()), at.name, "application/octet-stream"};
  auto added = client.upload_file_in_place(record, upload);
  if (!added) {
    uploaded.erase(kept);
    return std::unexpected(fail("ZSM upload", added.error()));
  }
  if (!older.empty()) {
    replaced[record.uid].insert(std::make_move_iterator(older.begin()), std::make_move_iterator(older.end()));
  }
  logging::debug(kTarget, "ZSM: wrote attachment",
                 {logging::field("record", at.title), logging::field("file", at.name)});
  return {};
}

std::expected<void, ZevrinDbError> ZsmStorage::State::delete_(const ZsmLocation& at) {
  std::scoped_lock guard(lock);
  auto found = find(at.title);
  if (!found) return std::unexpected(fail("ZSM lookup for delete", found.error()));
  if (!found->record) return {};
  std::optional<Record> record = std::move(found->record);
  uploaded.erase(record->uid);
  if (found->listing) {
    auto fetched = fetch_one(client, record->uid, backoff);
    if (!fetched) return std::unexpected(fail("ZSM fetch for delete", fetched.error()));
    if (!*fetched) return {};
    record = std::move(*fetched);
  }
  auto uids = attachment_uids(*record, at.name);
  if (uids.empty()) return {};
  auto unlinked = client.update_secret_with_options(
      *record, zsm::dto::UpdateOptions{zsm::dto::payload::UpdateTransactionType::None, std::move(uids)});
  if (!unlinked) return std::unexpected(fail("ZSM delete", unlinked.error()));
  logging::debug(kTarget, "ZSM: deleted attachment",
                 {logging::field("record", at.title), logging::field("file", at.name)});
  return {};
}

std::expected<void, ZevrinDbError> ZsmStorage::State::end_flush() {
  std::scoped_lock guard(lock);
  uploaded.clear();
  std::string problem;
  for (auto pending = replaced.begin(); pending != replaced.end();) {
    // The uploads changed the record's revision and "fileRef"; unlink against a fresh copy.
    auto fresh = fetch_one(client, pending->first, backoff);
    if (!fresh) {
      problem = fmt::format("ZSM fetch for unlink: {}", fresh.error().display());
      ++pending;
      continue;
    }
    if (!*fresh) {
      pending = replaced.erase(pending);
      continue;
    }
    // Only copies still linked and never the newest of their name: whatever
    // happened meanwhile, each name keeps a complete document.
    std::vector<std::string> uids;
    for (const auto& file : (*fresh)->files) {
      if (pending->second.contains(file.file_uid) && newest_file(**fresh, file.name) != &file) {
        uids.push_back(file.file_uid);
      }
    }
    if (!uids.empty()) {
      auto unlinked = client.update_secret_with_options(
          **fresh, zsm::dto::UpdateOptions{zsm::dto::payload::UpdateTransactionType::None, std::move(uids)});
      if (!unlinked) {
        problem = fmt::format("ZSM unlink: {}", unlinked.error().display());
        ++pending;
        continue;
      }
    }
    pending = replaced.erase(pending);
  }
  if (problem.empty()) return {};
  return std::unexpected(ZevrinDbError::internal(problem));
}

std::expected<std::shared_ptr<ZsmStorage>, ZevrinDbError> ZsmStorage::new_sync(std::string_view config,
                                                                               std::optional<std::string> folder,
                                                                               ZsmOptions options) {
  auto store = zsm::storage::InMemoryKeyValueStorage::create(config);
  // The store's own error quotes what it could not parse, which may be part of
  // a private key; start-up logs this text, so it names the cause only.
  if (!store) {
    return std::unexpected(ZevrinDbError::internal(
        "ZSM config: the configuration is not a configuration store (a JSON object of text members, plain or in "
        "base64)"));
  }
  auto client = SecretsManager::create(zsm::core::ClientOptions::new_client_options(std::move(*store)));
  if (!client) return std::unexpected(fail("ZSM init", client.error()));
  const auto backoff = options.throttle_backoff;
  auto response = zsm_retry(
      [&] {
        auto attempt = client->clone();
        return attempt.get_secrets_full_response({});
      },
      backoff);
  if (!response) return std::unexpected(fail("ZSM init", response.error()));

  std::vector<FolderEntry> listing;
  std::vector<zsm::dto::ZevrinFolder> listed_folders;
  if (folder) {
    auto folders = zsm_retry(
        [&] {
          auto attempt = client->clone();
          return attempt.get_folders();
        },
        backoff);
    if (!folders) return std::unexpected(fail("ZSM init", folders.error()));
    for (const auto& f : *folders) listing.push_back({f.folder_uid, f.name});
    listed_folders = std::move(*folders);
  }
  std::vector<std::string> shared_folders;
  for (const auto& f : response->folders) shared_folders.push_back(f.folder_uid);
  auto chosen = resolve_folder(folder, record_folder_uids(*response), shared_folders, listing);
  if (!chosen) return std::unexpected(std::move(chosen.error()));

  auto state = std::make_shared<State>(std::move(*client), backoff);
  state->folder_uid = std::move(*chosen);
  state->zevrin_folders = build_zevrin_folders_from_response(*response);
  // A folder chosen from the listing may lie below a shared folder; record
  // creation needs its parent chain, which only the listing holds.
  for (auto& listed : listed_folders) {
    if (std::ranges::find(state->zevrin_folders, listed.folder_uid, &zsm::dto::ZevrinFolder::folder_uid) ==
        state->zevrin_folders.end()) {
      state->zevrin_folders.push_back(std::move(listed));
    }
  }
  state->remember(response->records);
  state->is_zevrin_drive = response->folders.empty();
  if (state->is_zevrin_drive) {
    logging::warn(kTarget,
                  "ZSM storage: this vault uses Nested Shared Subfolders (no Classic Shared Folders found). ZSM record "
                  "creation is not yet supported for this folder type. To use ZSM storage, switch to a Classic Shared "
                  "Folder in your Zevrin vault and re-share it with this ZSM application.",
                  {logging::field("folder_uid", state->folder_uid)});
  }
  logging::info(kTarget, "ZSM storage ready",
                {logging::field("folder_uid", state->folder_uid), logging::field("records", response->records.size()),
                 logging::field("zevrin_folders", state->zevrin_folders.size()),
                 logging::field("is_zevrin_drive", state->is_zevrin_drive)});
  return std::shared_ptr<ZsmStorage>(new ZsmStorage(std::move(state)));
}

ZsmStorage::ZsmStorage(std::shared_ptr<State> state) : state_(std::move(state)) {}
ZsmStorage::~ZsmStorage() = default;

const std::string& ZsmStorage::folder_uid() const noexcept { return state_->folder_uid; }
bool ZsmStorage::is_zevrin_drive() const noexcept { return state_->is_zevrin_drive; }

namespace {

// Runs one job on the blocking pool; a job that ends abnormally fails with
// "ZSM {what} join: {}". Not a coroutine itself: GCC 12 mishandles by-value
// parameters of a coroutine that a lambda inside it captures by move.
template <typename T, typename Job>
boost::asio::awaitable<std::expected<T, ZevrinDbError>> on_pool(std::string_view what, Job job) {
  auto guarded = [what = std::string(what), job = std::move(job)]() mutable -> std::expected<T, ZevrinDbError> {
    try {
      return job();
    } catch (const std::exception& e) {
      return std::unexpected(ZevrinDbError::internal(fmt::format("ZSM {} join: {}", what, e.what())));
    }
  };
  return core::run_blocking(std::move(guarded));
}

}  // namespace

ZsmStorage::Result<std::optional<StorageBytes>> ZsmStorage::read(std::string key) {
  return on_pool<std::optional<StorageBytes>>("read",
                                              [state = state_, at = parse_key(key)] { return state->read(at); });
}

ZsmStorage::Result<void> ZsmStorage::write(std::string key, StorageBytes data) {
  return on_pool<void>(
      "write", [state = state_, at = parse_key(key), data = std::move(data)] { return state->write(at, data); });
}

ZsmStorage::Result<void> ZsmStorage::delete_(std::string key) {
  return on_pool<void>("delete", [state = state_, at = parse_key(key)] { return state->delete_(at); });
}

ZsmStorage::Result<void> ZsmStorage::end_flush() {
  return on_pool<void>("end of flush", [state = state_] { return state->end_flush(); });
}

ZsmStorage::Result<std::vector<std::string>> ZsmStorage::list(std::string prefix) {
  return on_pool<std::vector<std::string>>(
      "list", [state = state_, prefix = std::move(prefix)] { return state->list(prefix); });
}

}  // namespace zevrindb::storage
