/*
 * Pushes a profile's local connections and its preferences into one vault folder, one record each.
 * A push first works off deletions left over from earlier, then handles the connections in turn,
 * then the preferences. Each upsert fetches the records afresh, looks for its own, and creates,
 * updates or leaves it, removing duplicates on the way. A failed item is noted in the report and
 * the push goes on; cancelling is what ends it early. Progress is kept in separate atomics that
 * another thread can read meanwhile.
 */
#include "zevrindb/storage/vault_storage/sync.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "zevrindb/core/entities/storage_models/profile.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::storage::vault_storage {

namespace {

namespace dto = zevrin_secrets_manager_core::dto;
namespace logging = core::logging;

// These texts are the member names in the JSON that write_json produces, so renaming one changes
// the output for its readers.
constexpr auto kProgressShape = core::json::record("ProgressSnapshot",                                               //
                                                   core::json::required("total", &ProgressSnapshot::total),          //
                                                   core::json::required("completed", &ProgressSnapshot::completed),  //
                                                   core::json::required("in_progress", &ProgressSnapshot::in_progress));

constexpr auto kReportShape = core::json::record("SyncReport",                                           //
                                                 core::json::required("pushed", &SyncReport::pushed),    //
                                                 core::json::required("updated", &SyncReport::updated),  //
                                                 core::json::required("deleted", &SyncReport::deleted),  //
                                                 core::json::required("errors", &SyncReport::errors));

// Both types count whatever type is wanted now; otherwise a record written before a type change
// would not be found and a second one would be created beside it.
bool is_connection_type(std::string_view type) { return type == "pamDatabase" || type == "databaseCredentials"; }

// A record may name its shared folder in folder_uid and the subfolder it lies in separately, so a
// match on either one is enough.
bool in_folder(const Record& record, std::string_view folder_uid) {
  return record.folder_uid == folder_uid || (record.inner_folder_uid && *record.inner_folder_uid == folder_uid);
}

// A record the fetch could not open may be the one looked for; creating
// another would leave a duplicate once it opens again.
std::optional<std::string> unread_in_folder(const dto::SecretsManagerResponse& fetched, std::string_view folder_uid) {
  // Counts unread records that name this folder in either member, and also those that name some
  // folder but no inner one, since their exact place is unknown. Unread folders count wherever
  // they are, because their contents cannot be seen. One unread folder and no unread record is
  // therefore enough to hold back a creation.
  const auto records = std::ranges::count_if(fetched.dropped_records, [&](const dto::DroppedRecord& dropped) {
    return dropped.folder_uid == folder_uid || (dropped.inner_folder_uid && *dropped.inner_folder_uid == folder_uid) ||
           (!dropped.folder_uid.empty() && !dropped.inner_folder_uid);  // maybe its shared folder's
  });
  const auto folders = fetched.dropped_folders.size();
  if (records == 0 && folders == 0) return std::nullopt;
  return fmt::format(
      "{} records and {} folders shared with this application could not be read; one of them may already hold this "
      "item, so no new record is created",
      records, folders);
}

std::expected<dto::SecretsManagerResponse, SyncError> fetch_all(SecretsManager& client) {
  auto fetched = client.get_secrets_full_response({});
  if (!fetched)
    return std::unexpected(SyncError::zsm(fmt::format("get_secrets_with_options: {}", fetched.error().display())));
  return std::move(*fetched);
}

std::expected<std::string, SyncError> create_in(SecretsManager& client, std::string_view folder_uid,
                                                const RecordCreate& record, const char* step) {
  auto created = client.create_secret(std::string(folder_uid), record);
  if (!created) return std::unexpected(SyncError::zsm(fmt::format("{}: {}", step, created.error().display())));
  return std::move(*created);
}

RecordData fields_json(const std::optional<std::vector<ZevrinField>>& fields) {
  if (!fields) return RecordData();
  RecordData array = RecordData::array();
  for (const ZevrinField& f : *fields) array.push_back(f.to_json());
  return array;
}

// Whether the record's member `name` (null when it is missing) is `value`.
bool member_is(const Record& record, std::string_view name, const RecordData& value) {
  // A default RecordData is null, and fields_json returns null for an unset list. An unset list
  // thus equals a missing member, and no needless update follows.
  const auto found = record.record_dict().find(name);
  return found == record.record_dict().end() ? value == RecordData() : found->second == value;
}

// Deletes the duplicates, counting those the service deleted.
std::uint64_t delete_duplicates(SecretsManager& client, const std::vector<const Record*>& duplicates,
                                const char* warning, const std::string* local_id) {
  std::uint64_t deleted = 0;
  for (const Record* duplicate : duplicates) {
    // A refused deletion is logged and passed over, as a leftover duplicate is found again by the
    // next push. It does not make the upsert fail.
    auto removed = delete_record(client, duplicate->uid);
    if (removed) {
      ++deleted;
      continue;
    }
    const std::string error = removed.error().display();
    // Preferences have no local id and pass null here, so that log field is left out for them.
    if (local_id) {
      logging::warn(kSyncTarget, warning,
                    {logging::field("record_uid", duplicate->uid), logging::field("local_id", *local_id),
                     logging::field("error", error)});
    } else {
      logging::warn(kSyncTarget, warning,
                    {logging::field("record_uid", duplicate->uid), logging::field("error", error)});
    }
  }
  return deleted;
}

}  // namespace

void StorageSyncProgress::start(std::uint64_t total) {
  // in_progress_ is set last, after the counters have been reset, so a reader that sees a new run
  // begin does not find the old run's numbers after it. A cancel request made before this call is
  // cleared by it.
  total_.store(total);
  completed_.store(0);
  cancelled_.store(false);
  in_progress_.store(true);
}

ProgressSnapshot StorageSyncProgress::snapshot() const {
  // Three separate loads, not one atomic picture: the counters may move between them while a push
  // is running.
  return ProgressSnapshot{total_.load(), completed_.load(), in_progress_.load()};
}

void write_json(core::json::Writer& w, const ProgressSnapshot& progress) {
  core::json::write_record(w, progress, kProgressShape);
}
void write_json(core::json::Writer& w, const SyncReport& report) { core::json::write_record(w, report, kReportShape); }

std::string SyncError::display() const {
  switch (kind) {
    case Kind::Zsm:
      return fmt::format("ZSM error: {}", text);
    case Kind::Serializer:
      return fmt::format("serializer error: {}", text);
    case Kind::StorageFolderNotConfigured:
      return "storage folder not configured \u2014 call `set_storage_vault` first";
    case Kind::Cancelled:
      return "sync cancelled by user";
  }
  return text;
}

// Success of the call alone is not enough; the uid must also appear in the answer. The quotes
// belong to the search, since without them "abc" would be found inside "abcd" and a refused
// deletion would count as done.
std::expected<void, SyncError> delete_record(SecretsManager& client, const std::string& record_uid) {
  auto deleted = client.delete_secret({record_uid});
  if (!deleted) return std::unexpected(SyncError::zsm(fmt::format("delete_secret: {}", deleted.error().display())));
  // The answer lists the deleted uids in double quotes; a refused one is missing.
  if (deleted->find(fmt::format("\"{}\"", record_uid)) == std::string::npos) {
    return std::unexpected(SyncError::zsm(fmt::format("delete_secret: record {} was not deleted", record_uid)));
  }
  return {};
}

// Changes the record in memory only; the caller still has to send it with update_secret.
std::expected<void, SyncError> set_pref_field(Record& record, std::string_view label, std::string_view text) {
  auto set = record.set_custom_field_value_mut(label, RecordData(RecordData::string_t(text.data(), text.size())));
  if (!set) {
    return std::unexpected(
        SyncError::zsm(fmt::format("set_custom_field_value_mut({}): {}", label, set.error().display())));
  }
  return {};
}

// Makes the folder hold one record for this connection and returns its uid, what was done and how
// many records were deleted. No match leads to a creation, a match of the chosen type to an update
// or no change, and a match of the other type to a replacement. The returned uid can differ from
// the earlier one after a type change.
std::expected<ConnectionUpsert, SyncError> upsert_connection(SecretsManager& client, std::string_view folder_uid,
                                                             const core::SavedConnection& connection,
                                                             const std::optional<core::SecretString>& password,
                                                             core::VaultRecordType record_type) {
  auto fetched = fetch_all(client);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  const std::string_view chosen = core::vault_type_name(record_type);

  // These pointers lead into fetched->records, so `fetched` has to stay alive and unmodified until
  // the last use of `kept`.
  std::vector<const Record*> matches;
  for (const Record& record : fetched->records) {
    if (!in_folder(record, folder_uid) || !is_connection_type(record.record_type)) continue;
    if (has_local_id(record, connection.id)) matches.push_back(&record);
  }

  std::optional<std::string_view> secret;
  if (password) secret = password->expose_secret();
  const RecordCreate wanted =
      connection_to_record(connection, secret, record_type == core::VaultRecordType::DatabaseCredentials);

  if (matches.empty()) {
    // No match proves little while some records are unread, so this test must come before the
    // creation.
    if (auto unread = unread_in_folder(*fetched, folder_uid)) return std::unexpected(SyncError::zsm(*unread));
    auto created = create_in(client, folder_uid, wanted, "create_secret");
    if (!created) return std::unexpected(std::move(created.error()));
    return ConnectionUpsert{ConnectionUpsert::Kind::Created, std::move(*created), 0};
  }

  // A record of the chosen type is kept before one of the other type: after a
  // type change whose old record could not be deleted, the old one is then
  // removed as a duplicate.
  auto kept_at = std::ranges::find_if(matches, [&](const Record* r) { return r->record_type == chosen; });
  // With A (pamDatabase) and B (databaseCredentials) found and databaseCredentials chosen, B is
  // kept and A goes. If only A is there, A is kept for now and replaced further down.
  if (kept_at == matches.end()) kept_at = matches.begin();
  const Record* kept = *kept_at;
  std::vector<const Record*> duplicates;
  for (const Record* match : matches) {
    if (match != kept) duplicates.push_back(match);
  }
  // `kept` is left out of the list, so a record of the connection is still there if the save below
  // fails.
  std::uint64_t deleted = delete_duplicates(
      client, duplicates, "connection upsert: duplicate cleanup failed; will retry on next sync", &connection.id);

  RecordData new_fields = fields_json(wanted.fields);
  RecordData new_custom = fields_json(wanted.custom);

  if (kept->record_type == chosen) {
    // Saves a write when nothing changed. The arrays are compared whole, so a different order or
    // an additional field in the vault counts as a change and is overwritten by the update.
    if (kept->title == wanted.title && member_is(*kept, "fields", new_fields) &&
        member_is(*kept, "custom", new_custom)) {
      return ConnectionUpsert{ConnectionUpsert::Kind::Unchanged, kept->uid, deleted};
    }
    // Works on a copy, because the fetched record is const. The title is set both as a member and
    // in the record's dictionary, so that the two do not disagree. Members other than title,
    // fields and custom keep their stored values.
    Record updated = *kept;
    updated.title = wanted.title;
    updated.record_dict_mut()[RecordData::string_t("title")] =
        RecordData(RecordData::string_t(wanted.title.data(), wanted.title.size()));
    updated.record_dict_mut()[RecordData::string_t("fields")] = std::move(new_fields);
    updated.record_dict_mut()[RecordData::string_t("custom")] = std::move(new_custom);
    auto saved = client.update_secret(updated);
    if (!saved) return std::unexpected(SyncError::zsm(fmt::format("update_secret: {}", saved.error().display())));
    return ConnectionUpsert{ConnectionUpsert::Kind::Updated, kept->uid, deleted};
  }

  // Type change: the new record first, so a refused creation keeps the old one.
  auto created = create_in(client, folder_uid, wanted, "create_secret (type change)");
  if (!created) return std::unexpected(std::move(created.error()));
  // Only now is the old record removed. If that fails, the upsert still succeeds with the new uid,
  // and two records exist until a later push clears the old one. After one duplicate and the old
  // record are both deleted, the count is 2.
  if (auto removed = delete_record(client, kept->uid); removed) {
    ++deleted;
  } else {
    logging::warn(kSyncTarget, "connection upsert: type-change delete failed; creating a sibling instead",
                  {logging::field("record_uid", kept->uid), logging::field("error", removed.error().display())});
  }
  return ConnectionUpsert{ConnectionUpsert::Kind::Updated, std::move(*created), deleted};
}

// Works like upsert_connection, but the record is recognised by its marker and texts instead of a
// local id. The payload is built before the fetch, so a serializer error costs no call to the
// service.
std::expected<PreferencesUpsert, SyncError> upsert_preferences(SecretsManager& client, std::string_view folder_uid,
                                                               const core::Profile& profile) {
  auto payload = preferences_payload_from_profile(profile);
  if (!payload) return std::unexpected(SyncError{SyncError::Kind::Serializer, payload.error().display()});
  auto fetched = fetch_all(client);
  if (!fetched) return std::unexpected(std::move(fetched.error()));

  std::vector<const Record*> matches;
  for (const Record& record : fetched->records) {
    // record_to_preferences succeeds only with the marker and all three texts present, so a marked
    // record that lacks one of them is not matched and is left alone.
    if (in_folder(record, folder_uid) && record.record_type == "login" && record_to_preferences(record)) {
      matches.push_back(&record);
    }
  }
  if (matches.empty()) {
    if (auto unread = unread_in_folder(*fetched, folder_uid)) return std::unexpected(SyncError::zsm(*unread));
    auto record = preferences_to_record(profile);
    if (!record) return std::unexpected(SyncError{SyncError::Kind::Serializer, record.error().display()});
    auto created = create_in(client, folder_uid, *record, "create_secret");
    if (!created) return std::unexpected(std::move(created.error()));
    return PreferencesUpsert{PreferencesUpsert::Kind::Created, 0};
  }

  // The first match in fetch order is kept and the rest go; with a single match this range is
  // empty.
  const std::vector<const Record*> duplicates(matches.begin() + 1, matches.end());
  const std::uint64_t deleted = delete_duplicates(
      client, duplicates, "preferences upsert: duplicate cleanup failed; will retry on next sync", nullptr);

  Record kept = *matches.front();
  auto current = record_to_preferences(kept);
  if (!current) return std::unexpected(SyncError{SyncError::Kind::Serializer, current.error().display()});
  // Compares the stored texts, not the settings they describe. The same settings spelled with
  // other spacing count as changed and are rewritten in the compact form.
  if (*current == *payload) return PreferencesUpsert{PreferencesUpsert::Kind::Unchanged, deleted};
  for (auto [label, text] :
       {std::pair<std::string_view, const std::string*>{"zevrindb_settings_json", &payload->settings_json},
        {"zevrindb_ui_json", &payload->ui_json},
        {"zevrindb_ai_json", &payload->ai_json}}) {
    // An error here returns before update_secret, so a record with only some of the texts replaced
    // is never sent. Title, notes and marker are not touched.
    if (auto set = set_pref_field(kept, label, *text); !set) return std::unexpected(std::move(set.error()));
  }
  auto saved = client.update_secret(kept);
  if (!saved) return std::unexpected(SyncError::zsm(fmt::format("update_secret: {}", saved.error().display())));
  return PreferencesUpsert{PreferencesUpsert::Kind::Updated, deleted};
}

namespace {

// Records of deleted connections that could not be removed then. One that is
// no longer listed (and not among the unread ones) counts as done.
std::vector<std::string> delete_pending(SecretsManager& client, const std::vector<std::string>& pending,
                                        SyncReport& report) {
  std::vector<std::string> resolved;
  if (pending.empty()) return resolved;
  // One fetch serves the whole list. If it fails, the error goes into the report and nothing is
  // marked resolved, so the uids can be tried again while the push itself carries on.
  auto fetched = client.get_secrets_full_response({});
  if (!fetched) {
    report.errors.push_back(
        fmt::format("pending record deletes: ZSM error: get_secrets_with_options: {}", fetched.error().display()));
    return resolved;
  }
  for (const std::string& uid : pending) {
    const bool listed =
        std::ranges::any_of(fetched->records, [&](const Record& r) { return r.uid == uid; }) ||
        std::ranges::any_of(fetched->dropped_records, [&](const dto::DroppedRecord& r) { return r.record_uid == uid; });
    // An unlisted uid is resolved without a delete call and does not raise the deleted count. With
    // unread folders the record might be hidden in one of them, so its absence proves nothing and
    // the deletion is tried anyway.
    if (!listed && fetched->dropped_folders.empty()) {
      resolved.push_back(uid);
      continue;
    }
    auto removed = delete_record(client, uid);
    if (removed) {
      ++report.deleted;
      resolved.push_back(uid);
    } else {
      // The uid stays unresolved. For R1 missing from the service's answer the entry reads "delete
      // R1: ZSM error: delete_secret: record R1 was not deleted".
      report.errors.push_back(fmt::format("delete {}: {}", uid, removed.error().display()));
    }
  }
  return resolved;
}

}  // namespace

// Returns an error only when cancelled; other failures are collected in the report, so a caller
// has to look at its errors even on success. `progress` may be null, and when it is given, finish
// is called on both ways out.
std::expected<PushResult, SyncError> push(SecretsManager& client, std::string_view folder_uid,
                                          const core::Profile& profile, const PasswordFor& password_for,
                                          const RecordTypeFor& record_type_for, StorageSyncProgress* progress,
                                          const std::vector<std::string>& pending_deletes) {
  // The extra step is the preferences record: three connections give a total of 4. Pending
  // deletions are not counted as steps.
  if (progress) progress->start(profile.saved_connections.size() + 1);
  PushResult result;
  SyncReport& report = result.report;
  result.resolved_pending_deletes = delete_pending(client, pending_deletes, report);

  for (const core::SavedConnection& connection : profile.saved_connections) {
    // Looked at between connections, so a running upsert is completed first. What was already
    // written stays in the vault, while the report and the resolved deletions are not returned.
    if (progress && progress->is_cancelled()) {
      progress->finish();
      return std::unexpected(SyncError::cancelled());
    }
    // Connections from other sources are not stored, but they are part of the total and so must
    // advance the progress too.
    if (connection.source != core::ConnectionSource::Local) {
      if (progress) progress->advance();
      continue;
    }
    std::optional<core::SecretString> password = password_for(connection);
    auto upserted = upsert_connection(client, folder_uid, connection, password, record_type_for(connection));
    // Done before the result is examined, so the secret is cleared after a failed upsert as well.
    // upsert_connection has finished with its view of it by then.
    if (password) password->clear();
    if (!upserted) {
      // One failing connection does not stop the ones after it. Its id gets no entry in
      // record_uids, so a caller cannot mistake it for a stored one.
      report.errors.push_back(
          fmt::format("upsert {} ({}): {}", connection.name, connection.id, upserted.error().display()));
    } else {
      switch (upserted->kind) {
        case ConnectionUpsert::Kind::Created:
          ++report.pushed;
          break;
        case ConnectionUpsert::Kind::Updated:
          ++report.updated;
          break;
        case ConnectionUpsert::Kind::Unchanged:
          break;
      }
      report.deleted += upserted->deleted;
      // Recorded for unchanged records too, so the map covers every local connection that was
      // handled without an error, with the new uid after a type change.
      result.record_uids.insert_or_assign(connection.id, std::move(upserted->uid));
    }
    if (progress) progress->advance();
  }

  // Runs after the last connection with no further cancel check, so a request that arrives during
  // the final upsert no longer stops the push.
  auto preferences = upsert_preferences(client, folder_uid, profile);
  if (!preferences) {
    report.errors.push_back(fmt::format("preferences upsert: {}", preferences.error().display()));
  } else {
    switch (preferences->kind) {
      case PreferencesUpsert::Kind::Created:
        ++report.pushed;
        break;
      case PreferencesUpsert::Kind::Updated:
        ++report.updated;
        break;
      case PreferencesUpsert::Kind::Unchanged:
        break;
    }
    report.deleted += preferences->deleted;
  }
  if (progress) {
    // Advances even if the preferences failed, matching the extra step in the total.
    progress->advance();
    progress->finish();
  }
  return result;
}

}  // namespace zevrindb::storage::vault_storage
