// The write side of the client: record creation, updates, deletion and folder
// creation. Keys are made here; the service only sees them wrapped.

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/owner_key.hpp"
#include "core/text.hpp"
#include "dto/json_read.hpp"
#include "log.hpp"
#include "zevrin_secrets_manager_core/core/core.hpp"
#include "zevrin_secrets_manager_core/crypto.hpp"
#include "zevrin_secrets_manager_core/dto/dtos.hpp"
#include "zevrin_secrets_manager_core/json_error.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"

namespace zevrin_secrets_manager_core::core {
namespace {

using crypto::CryptoUtils;
using dto::SecretJson;
using dto::payload::UpdateTransactionType;
using storage::ConfigKeys;

// The same target name is used by the upload code, so one log filter covers both.
constexpr std::string_view kWritesLogTarget = "zevrin_secrets_manager_core::core::core";

ZSMRError write_creation_error(std::string message) {
  return {ZSMRErrorKind::SecretManagerCreationError, std::move(message)};
}
ZSMRError write_deserialization_error(std::string message) {
  return {ZSMRErrorKind::DeserializationError, std::move(message)};
}

// The view borrows the text and must not outlive it.
std::string_view as_view(const SecretString& text) { return {text.data(), text.size()}; }

// Keeps three failures apart: the store cannot be read, the key is absent, or the stored text does
// not decode. Only the message for an absent key comes from the caller.
std::expected<SecretBytes, ZSMRError> owner_key(const storage::KvStoreType& config, std::string_view missing) {
  auto stored = config.get(ConfigKeys::KeyOwnerPublicKey);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(custom_error::storage_error(std::string(missing)));
  return decode_owner_key(**stored);
}

}  // namespace

// Builds the payload without sending it. The record JSON is encrypted under a key made here, and
// that key is wrapped once for the owner public key and once under the shared folder key, so
// either holder can open the record.
std::expected<dto::payload::CreatePayload, ZSMRError> SecretsManager::prepare_create_secret_payload(
    const storage::KvStoreType& config, const dto::CreateOptions& options, std::string_view record_json,
    ByteView shared_folder_key) {
  auto owner = owner_key(config, "Unable to create secret - owner public key is missing.");
  if (!owner) return std::unexpected(owner.error());
  // Checked before any key is made, so that an absent folder key gets its own message instead of
  // surfacing as an encryption error.
  if (shared_folder_key.empty()) {
    return std::unexpected(custom_error::storage_error("Unable to create secret - folder key is missing."));
  }
  const SecretBytes record_key = CryptoUtils::generate_random_bytes(crypto::kAesKeySize);
  const Bytes uid = utils::generate_uid_bytes();

  auto data = CryptoUtils::encrypt_aes_gcm(utils::string_to_bytes(record_json), record_key);
  if (!data) return std::unexpected(data.error());
  auto for_owner = CryptoUtils::public_encrypt(record_key, *owner);
  if (!for_owner) return std::unexpected(for_owner.error());
  auto for_folder = CryptoUtils::encrypt_aes_gcm(record_key, shared_folder_key);
  if (!for_folder) return std::unexpected(for_folder.error());

  auto client_id = config.get(ConfigKeys::KeyClientId);
  if (!client_id) return std::unexpected(client_id.error());
  if (!*client_id) {
    return std::unexpected(ZSMRError(ZSMRErrorKind::CustomError,
                                     "Unable to create secret - client id is missing. Looks like application was "
                                     "created using out date client (Valdry or Varnex)"));
  }
  dto::payload::CreatePayload payload;
  payload.client_id = std::move(**client_id);
  payload.record_uid = CryptoUtils::bytes_to_url_safe_str(uid);
  payload.record_key = utils::bytes_to_base64(*for_owner);
  payload.folder_uid = options.folder_uid;
  payload.folder_key = utils::bytes_to_base64(*for_folder);
  payload.data = utils::bytes_to_base64(*data);
  payload.sub_folder_uid = options.subfolder_uid;
  return payload;
}

// The empty folder list makes the called method fetch the folders itself.
std::expected<std::string, ZSMRError> SecretsManager::create_secret(const std::string& folder_uid,
                                                                    const dto::RecordCreate& record) {
  return create_secret_with_folders(folder_uid, record, {});
}

// Finds the shared folder above the given uid, because its key has to wrap the new record's key,
// then builds and sends the payload. Passing a non-empty folder list saves the request for it; an
// empty list means "fetch".
std::expected<std::string, ZSMRError> SecretsManager::create_secret_with_folders(
    const std::string& folder_uid, const dto::RecordCreate& record, const std::vector<dto::ZevrinFolder>& given) {
  // Converting the record first lets an invalid one fail before any request is made.
  auto json = record.to_json();
  if (!json) return std::unexpected(json.error());
  auto listing = given.empty() ? get_folders() : given;
  if (!listing) return std::unexpected(listing.error());
  const auto& folders = *listing;

  // Up the parent links to the shared folder, at most one step per folder
  // and never twice through the same uid.
  const auto not_found = [&] {
    return write_creation_error(
        fmt::format("Could not find a shared folder in the ancestry of folder uid '{}'.", folder_uid));
  };
  std::string current = folder_uid;
  std::optional<std::string> sub_folder;
  std::set<std::string, std::less<>> seen;
  // Points into the listing held above, which must therefore stay alive and unchanged until the
  // payload is built.
  const dto::ZevrinFolder* shared = nullptr;
  while (shared == nullptr) {
    // Guards against parent links that form a loop. If A names B as its parent and B names A, the
    // third step meets A again, the insert fails and the walk ends with the not-found error. A
    // parent that is absent from the list ends the same way.
    if (seen.size() > folders.size() || !seen.insert(current).second) return std::unexpected(not_found());
    const auto found = std::ranges::find(folders, current, &dto::ZevrinFolder::folder_uid);
    if (found == folders.end()) return std::unexpected(not_found());
    // An empty parent uid is what marks a shared folder, the top of the chain.
    if (found->parent_uid.empty()) {
      shared = &*found;
    } else {
      sub_folder = current;
      current = found->parent_uid;
    }
  }
  // The payload builder rejects an empty key too, but this check can name the folder.
  if (shared->folder_key.empty()) {
    return std::unexpected(
        write_creation_error(fmt::format("Shared folder key for '{}' is empty.", shared->folder_uid)));
  }
  const dto::CreateOptions target{shared->folder_uid, sub_folder};
  auto payload = prepare_create_secret_payload(config, target, as_view(*json), shared->folder_key);
  if (!payload) return std::unexpected(payload.error());
  if (auto sent = post_query("create_secret", *payload); !sent) return std::unexpected(sent.error());
  // The uid was generated with the payload, so the reply is not needed to learn it.
  return payload->record_uid;
}

// Builds an update from a copy of the record's content, so the merging and link removal below do
// not show in the record passed in. A null options pointer means a plain update with no
// transaction type and no links to remove.
std::expected<dto::payload::UpdatePayload, ZSMRError> SecretsManager::prepare_update_secret_payload_with_options(
    const storage::KvStoreType& config, const dto::Record& record, const dto::UpdateOptions* options) {
  auto client_id = config.get(ConfigKeys::KeyClientId);
  if (!client_id) return std::unexpected(client_id.error());
  if (!*client_id) return std::unexpected(ZSMRError(ZSMRErrorKind::CustomError, "client id not found in config"));

  dto::payload::UpdatePayload payload;
  payload.client_id = std::move(**client_id);
  payload.record_uid = record.uid;
  // A record without a known revision is sent as revision 0.
  payload.revision = record.revision.value_or(0);

  dto::SecretJsonMap dict = record.record_dict();
  const auto fields = dict.find("fields");
  // When "fields" is missing or is not an array, both the merge and the link filtering are
  // skipped, and the rest of the record is sent as it is.
  const bool has_fields = fields != dict.end() && fields->second.is_array();
  if (has_fields && dto::detail::merge_file_refs(fields->second, 1).inserted) {
    target_logger(kWritesLogTarget)->debug("Consolidated multiple fileRef fields into one");
  }
  if (options != nullptr) {
    const auto& links = options->links_to_remove;
    const bool unlinking = !links.empty();
    const auto type = options->transaction_type;
    // None is never passed on, and General is dropped when links are being removed. General
    // without links is passed on, and so is any other type, with or without links.
    if (type != UpdateTransactionType::None && !(type == UpdateTransactionType::General && unlinking)) {
      payload.transaction_type = type;
    }
    if (unlinking && has_fields) {
      // Entries that are not strings cannot match a uid and are therefore kept.
      const auto listed = [&](const SecretJson& value) {
        return value.is_string() &&
               std::ranges::find(links, as_view(value.get_ref<const SecretString&>())) != links.end();
      };
      // The list is rebuilt by moving the surviving fields over, which keeps their order and
      // avoids erasing from an array during iteration.
      SecretJson kept = SecretJson::array();
      for (auto& field : fields->second) {
        const auto* type_text = dto::detail::text_of(field, "type");
        const auto value = field.is_object() ? field.find("value") : field.end();
        // Fields of another type pass through untouched, and so does a fileRef whose value is
        // missing or is not an array.
        if (type_text == nullptr || as_view(*type_text) != "fileRef" || value == field.end() || !value->is_array()) {
          kept.push_back(std::move(field));
          continue;
        }
        SecretJson remaining = SecretJson::array();
        for (auto& uid : *value) {
          if (!listed(uid)) remaining.push_back(std::move(uid));
        }
        // A fileRef left without uids is dropped as a whole. With the value [a, b], removing a
        // leaves [b], while removing both removes the field.
        if (remaining.empty()) continue;
        *value = std::move(remaining);
        kept.push_back(std::move(field));
      }
      fields->second = std::move(kept);
    }
    // The uids are also listed in the payload itself, even when there was no field list to filter.
    if (unlinking) payload.set_links_to_remove(links);
  }

  SecretString json;
  try {
    SecretJson object = SecretJson::object();
    // The values are moved out of the copy, so it must not be read after this loop.
    for (auto& [name, value] : dict) object[name] = std::move(value);
    json = object.dump();
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(custom_error::serialization_error(custom_error::json_error_text(error)));
  }
  // The record keeps its existing key, so an update has no key to wrap again. The result goes
  // through bytes_to_url_safe_str, whereas creation uses bytes_to_base64 for its data.
  auto data = CryptoUtils::encrypt_aes_gcm(utils::string_to_bytes(as_view(json)), record.record_key);
  if (!data) return std::unexpected(data.error());
  payload.data = CryptoUtils::bytes_to_url_safe_str(*data);
  return payload;
}

std::expected<void, ZSMRError> SecretsManager::save(const dto::Record& record,
                                                    std::optional<UpdateTransactionType> transaction_type) {
  target_logger(kWritesLogTarget)->info("updating record: {}", record.title);
  // Holds the options for as long as the pointer passed below is in use. It stays empty without a
  // transaction type, which turns into a null pointer.
  std::optional<dto::UpdateOptions> options;
  if (transaction_type) options = dto::UpdateOptions{*transaction_type, {}};
  auto payload = prepare_update_secret_payload_with_options(config, record, options ? &*options : nullptr);
  if (!payload) return std::unexpected(payload.error());
  if (auto sent = post_query("update_secret", *payload); !sent) return std::unexpected(sent.error());
  return {};
}

std::expected<void, ZSMRError> SecretsManager::update_secret(const dto::Record& record) { return save(record); }

// Takes the same path as save, but can also remove links; the upload code uses it to undo a link
// after a failed upload. The reply is logged and not interpreted, so any answer without an error
// counts as success.
std::expected<void, ZSMRError> SecretsManager::update_secret_with_options(const dto::Record& record,
                                                                          const dto::UpdateOptions& options) {
  auto logger = target_logger(kWritesLogTarget);
  logger->info("updating record with options: {}", record.title);
  auto payload = prepare_update_secret_payload_with_options(config, record, &options);
  if (!payload) return std::unexpected(payload.error());
  auto answer = post_query("update_secret", *payload);
  if (!answer) return std::unexpected(answer.error());
  if (answer->empty()) {
    logger->debug("API Response is empty (success)");
  } else {
    logger->debug("API Response: {}", lossy_utf8(*answer));
  }
  return {};
}

// Joins the uids of the entries whose response code is ok. The values are serialized JSON, so
// strings still carry their quotes: that is why the comparison includes them, and why the uids in
// the result are quoted too. Other entries with a uid are logged as failed, and entries without
// one are skipped. With no success the result is empty.
std::string SecretsManager::calculate_successful_deletes(const std::vector<dto::DeleteResult>& results) {
  std::string deleted;
  for (const auto& result : results) {
    const auto uid = result.find("recordUid");
    if (uid == result.end()) continue;
    const auto code = result.find("responseCode");
    if (code != result.end() && code->second == "\"ok\"") {
      if (!deleted.empty()) deleted += ", ";
      deleted += uid->second;
    } else {
      target_logger(kWritesLogTarget)->error("Failed to delete secret: {}", uid->second);
    }
  }
  return deleted;
}

// Sends all uids in one request and reduces the per-record answers to one text. A partial failure
// is not an error: the uids that failed are missing from the returned text and appear in the log.
std::expected<std::string, ZSMRError> SecretsManager::delete_secret(const std::vector<std::string>& uids) {
  auto client_id = config.get(ConfigKeys::KeyClientId);
  if (!client_id) return std::unexpected(client_id.error());
  dto::payload::DeletePayload payload;
  payload.client_id = client_id->value_or(std::string());
  payload.record_uids = uids;
  auto answer = post_query("delete_secret", payload);
  if (!answer) return std::unexpected(answer.error());
  auto text = utils::bytes_to_string(*answer);
  if (!text) return std::unexpected(text.error());
  auto members = utils::json_to_dict(*text);
  if (!members) return std::unexpected(write_deserialization_error("Failed to parse response"));
  const auto records = members->find("records");
  if (records == members->end()) return std::unexpected(write_deserialization_error("Missing 'records' in response"));
  if (!records->second.is_array()) {
    return std::unexpected(write_deserialization_error(
        fmt::format("Failed to parse response: invalid type: {}, expected a sequence", records->second.type_name())));
  }
  std::vector<dto::DeleteResult> results;
  for (const auto& entry : records->second) {
    // One malformed entry fails the whole call, although the service has already answered the
    // request by then. Such an error describes the reply and does not prove that nothing was
    // deleted.
    if (!entry.is_object()) {
      return std::unexpected(write_deserialization_error(
          fmt::format("Failed to parse response: invalid type: {}, expected a map", entry.type_name())));
    }
    dto::DeleteResult result;
    // Dumping lets values of any JSON type fit a map of texts. The string ok is stored with its
    // quotes, four characters in all, and calculate_successful_deletes relies on that form.
    for (const auto& [name, value] : entry.items()) result.emplace(name, value.dump());
    results.push_back(std::move(result));
  }
  return calculate_successful_deletes(results);
}

// Expects options.folder_uid to be a listed folder that has a key. Unlike
// create_secret_with_folders, it does not climb the parent links to find one.
std::expected<std::string, ZSMRError> SecretsManager::create_folder(const dto::CreateOptions& options,
                                                                    std::string_view name,
                                                                    const std::vector<dto::ZevrinFolder>& given) {
  auto listing = given.empty() ? get_folders() : given;
  if (!listing) return std::unexpected(listing.error());
  const auto& folders = *listing;
  const auto shared = std::ranges::find(folders, options.folder_uid, &dto::ZevrinFolder::folder_uid);
  // An unlisted folder and one without a key give the same error, since neither can wrap the new
  // folder's key.
  if (shared == folders.end() || shared->folder_key.empty()) {
    return std::unexpected(
        ZSMRError(ZSMRErrorKind::RecordDataError,
                  fmt::format("unable to create folder-  folder key for {} not found", options.folder_uid)));
  }
  auto client_id = config.get(ConfigKeys::KeyClientId);
  if (!client_id) return std::unexpected(client_id.error());
  if (!*client_id) return std::unexpected(custom_error::storage_error("Client ID not found"));

  const Bytes uid = utils::generate_uid_bytes();
  const SecretBytes folder_key = CryptoUtils::generate_random_bytes(crypto::kAesKeySize);
  // The keys form a chain: the shared folder key opens the new folder key, which opens the name.
  // Both steps use AES-CBC here, while record data and record keys use AES-GCM, so the two must
  // not be mixed up.
  auto wrapped = CryptoUtils::encrypt_aes_cbc(folder_key, shared->folder_key);
  if (!wrapped) return std::unexpected(wrapped.error());
  std::string data_text;
  try {
    // dump throws when the name is not valid UTF-8.
    data_text = nlohmann::json{{"name", name}}.dump(2);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(custom_error::from_json_error(error));
  }
  auto data = CryptoUtils::encrypt_aes_cbc(utils::string_to_bytes(data_text), folder_key);
  if (!data) return std::unexpected(data.error());

  dto::payload::CreateFolderPayload payload;
  payload.client_id = std::move(**client_id);
  payload.folder_uid = CryptoUtils::bytes_to_url_safe_str(uid);
  payload.shared_folder_uid = options.folder_uid;
  // Despite the field's name, this is the new folder's key wrapped under the shared folder's key,
  // not the shared key itself.
  payload.shared_folder_key = CryptoUtils::bytes_to_url_safe_str(*wrapped);
  payload.data = CryptoUtils::bytes_to_url_safe_str(*data);
  // Without a subfolder the parent is sent as an empty text.
  payload.parent_uid = options.subfolder_uid.value_or(std::string());
  if (auto sent = post_query("create_folder", payload); !sent) return std::unexpected(sent.error());
  return payload.folder_uid;
}

}  // namespace zevrin_secrets_manager_core::core
