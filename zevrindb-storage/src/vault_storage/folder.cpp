/*
 * Finds the shared folders an application can use and picks or creates the one that holds storage
 * records. Both entry points ask the service for its folder list first; when that list is empty,
 * the uids and keys attached to fetched secrets stand in for it. Folders found that way can be
 * listed for a user but are refused as a storage parent. The read calls go through the retry
 * helper, and failures travel back as StorageFolderError values.
 */
#include "zevrindb/storage/vault_storage/folder.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "zevrindb/core/logging.hpp"
#include "zevrindb/storage/zsm_storage.hpp"

namespace zevrindb::storage::vault_storage {

namespace {

namespace dto = zevrin_secrets_manager_core::dto;
namespace logging = core::logging;

constexpr std::string_view kTarget = "zevrindb_storage::vault_storage::folder";

// Folds A to Z and leaves other bytes as they are, so the result does not depend on the locale.
// The searches below use needles written in lower case and rely on that.
std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

StorageFolderError failed(std::string text) { return StorageFolderError{StorageFolderError::Failed{std::move(text)}}; }

std::expected<std::vector<dto::ZevrinFolder>, StorageFolderError> all_folders(SecretsManager& client) {
  auto folders = zsm_retry([&] { return client.get_folders(); });
  if (!folders) return std::unexpected(failed(fmt::format("get_folders: {}", folders.error().display())));
  return std::move(*folders);
}

std::set<std::string, std::less<>> uids_of(const std::vector<dto::ZevrinFolder>& folders) {
  std::set<std::string, std::less<>> uids;
  for (const auto& folder : folders) uids.insert(folder.folder_uid);
  return uids;
}

// A folder whose parent is not among the listed ones is shared with the
// application directly.
bool top_level(const dto::ZevrinFolder& folder, const std::set<std::string, std::less<>>& uids) {
  return folder.parent_uid.empty() || !uids.contains(folder.parent_uid);
}

// Only the uid is known for a folder found through secrets, so its first eight bytes make the
// label: "abcdefghijkl" becomes "Folder abcdefgh…", and a shorter uid is used whole.
std::string drive_folder_name(std::string_view uid) {
  return fmt::format("Folder {}\u2026", uid.substr(0, std::min<std::size_t>(8, uid.size())));
}

}  // namespace

// Goes by the message text, and either phrase is enough. ensure_storage_folder asks this before
// classify_create_error, so a message that also speaks of denied access still ends with the parent
// folder being used.
bool is_folder_creation_unsupported(std::string_view error_text) {
  const std::string lowered = ascii_lower(error_text);
  return lowered.find("not supported in create_folder") != std::string::npos ||
         lowered.find("zevrin drive") != std::string::npos;
}

StorageFolderError classify_create_error(const zevrin_secrets_manager_core::ZSMRError& error) {
  std::string text = error.display();
  const std::string lowered = ascii_lower(text);
  if (lowered.find("access_denied") != std::string::npos || lowered.find("not editable") != std::string::npos) {
    return StorageFolderError{StorageFolderError::AccessDenied{std::move(text)}};
  }
  return failed(fmt::format("create_folder: {}", text));
}

// Rebuilds a folder list from a full secrets fetch. An empty list is a valid result and not an
// error, so callers have to test for it. The map brings the folders out sorted by uid.
std::expected<std::vector<dto::ZevrinFolder>, StorageFolderError> get_zevrin_folders_from_secrets(
    SecretsManager& client) {
  auto response = zsm_retry([&] { return client.get_secrets_full_response({}); });
  if (!response) {
    return std::unexpected(failed(fmt::format("get_secrets_full_response: {}", response.error().display())));
  }
  std::map<std::string, dto::ZevrinFolder> found;
  // Fills in uid and key; name and parent stay at their defaults. A uid entered twice keeps the
  // later key, which can happen only in the folder loop, as the record loop skips uids already
  // found.
  auto enter = [&](const std::string& uid, const zevrin_secrets_manager_core::SecretBytes& key) {
    dto::ZevrinFolder folder;
    folder.folder_uid = uid;
    folder.folder_key = key;
    found.insert_or_assign(uid, std::move(folder));
  };
  for (const dto::Folder& folder : response->folders) {
    if (folder.folder_uid.empty() || folder.get_folder_key().empty()) continue;
    enter(folder.folder_uid, folder.get_folder_key());
  }
  for (const dto::Record& record : response->records) {
    // Folders listed in the response take precedence. A record adds its folder only while that is
    // still missing and the record brings a key, so of two records in one folder the first with a
    // usable key decides.
    if (record.folder_uid.empty() || found.contains(record.folder_uid)) continue;
    if (!record.folder_key || record.folder_key->empty()) continue;
    enter(record.folder_uid, *record.folder_key);
  }
  logging::debug(kTarget, "ZSM secrets-path folder fallback result", {logging::field("count", found.size())});
  std::vector<dto::ZevrinFolder> folders;
  folders.reserve(found.size());
  for (auto& [uid, folder] : found) folders.push_back(std::move(folder));
  return folders;
}

std::expected<std::vector<core::SharedFolderInfo>, StorageFolderError> list_shared_folders(SecretsManager& client) {
  auto folders = all_folders(client);
  if (!folders) return std::unexpected(std::move(folders.error()));
  const auto uids = uids_of(*folders);
  std::vector<core::SharedFolderInfo> kept;
  for (const auto& folder : *folders) {
    if (top_level(folder, uids)) kept.push_back(core::SharedFolderInfo{folder.folder_uid, folder.name, false});
  }
  logging::debug(kTarget, "ZSM get_folders top-level result", {logging::field("count", kept.size())});
  if (!kept.empty()) return kept;

  logging::debug(kTarget, "get_folders() returned no folders; falling back to secrets-path folder discovery");
  auto fallback = get_zevrin_folders_from_secrets(client);
  if (!fallback) return std::unexpected(std::move(fallback.error()));
  for (const auto& folder : *fallback) {
    // The last value is true here and false for folders from get_folders, which lets a caller tell
    // the two sources apart.
    kept.push_back(core::SharedFolderInfo{folder.folder_uid, drive_folder_name(folder.folder_uid), true});
  }
  return kept;
}

std::expected<std::string, StorageFolderError> ensure_storage_folder(SecretsManager& client,
                                                                     std::string_view parent_folder_uid) {
  if (parent_folder_uid.empty()) return std::unexpected(StorageFolderError{StorageFolderError::NoSharedFolder{}});
  const std::string parent(parent_folder_uid);
  auto folders = all_folders(client);
  if (!folders) return std::unexpected(std::move(folders.error()));

  if (folders->empty()) {
    logging::debug(kTarget, "get_folders() empty in ensure_storage_folder; using secrets-path fallback");
    auto fallback = get_zevrin_folders_from_secrets(client);
    if (!fallback) return std::unexpected(std::move(fallback.error()));
    if (fallback->empty()) return std::unexpected(StorageFolderError{StorageFolderError::NoSharedFolder{}});
    // A parent known only through its secrets gets its own error kind, which sets it apart from a
    // parent the application cannot see at all; that one ends in the Failed text below.
    if (std::ranges::any_of(*fallback, [&](const dto::ZevrinFolder& f) { return f.folder_uid == parent; })) {
      logging::warn(kTarget, "ensure_storage_folder: Zevrin Drive vault detected; rejecting storage setup",
                    {logging::field("folder_uid", parent)});
      return std::unexpected(StorageFolderError{StorageFolderError::NestedSharedSubfolder{}});
    }
    return std::unexpected(failed(fmt::format("Parent folder '{}' is not accessible to this ZSM application", parent)));
  }

  // Runs before the top-level check, so an existing storage folder is returned whatever the
  // position of its parent. The parent uid must match too, or a folder of the same name elsewhere
  // would be taken.
  const auto existing = std::ranges::find_if(
      *folders, [&](const dto::ZevrinFolder& f) { return f.name == kStorageFolderName && f.parent_uid == parent; });
  if (existing != folders->end()) return existing->folder_uid;

  const auto uids = uids_of(*folders);
  // With A (no parent), B (parent A) and C (parent X, not listed), A and C pass and B fails.
  const bool parent_is_top_level = std::ranges::any_of(
      *folders, [&](const dto::ZevrinFolder& f) { return f.folder_uid == parent && top_level(f, uids); });
  if (!parent_is_top_level) {
    return std::unexpected(failed(
        fmt::format("Parent folder '{}' is not a top-level shared folder accessible to this ZSM application", parent)));
  }

  // Created once: a retried creation could leave two storage folders.
  auto created = client.create_folder(dto::CreateOptions{parent, std::nullopt}, kStorageFolderName, *folders);
  if (created) return std::move(*created);
  if (is_folder_creation_unsupported(created.error().display())) {
    logging::debug(kTarget, "create_folder unsupported on old-path; using parent folder directly");
    return parent;
  }
  return std::unexpected(classify_create_error(created.error()));
}

}  // namespace zevrindb::storage::vault_storage
