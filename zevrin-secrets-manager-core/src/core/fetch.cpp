// The read side of the client: the get payload, the record fetch with its key
// chain (application key, folder key, record key), the completion of a binding
// and the folder listing.

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/owner_key.hpp"
#include "dto/json_scan.hpp"
#include "core/text.hpp"
#include "log.hpp"
#include "utils/utf8.hpp"
#include "zevrin_secrets_manager_core/core/core.hpp"
#include "zevrin_secrets_manager_core/crypto.hpp"
#include "zevrin_secrets_manager_core/dto/dtos.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"

namespace zevrin_secrets_manager_core::core {
namespace {

using crypto::CryptoUtils;
using dto::QueryOptions;
using dto::SecretsManagerResponse;
using dto::detail::ScannedElement;
using dto::detail::ScannedObject;
using storage::ConfigKeys;
using Json = nlohmann::json;

constexpr std::string_view kFetchLogTarget = "zevrin_secrets_manager_core::core::core";

// Gives every complaint about the form of an answer the same error kind.
ZSMRError shape_error(std::string message) { return {ZSMRErrorKind::DeserializationError, std::move(message)}; }

// Wipes a configuration value read into a plain string.
struct WipeOnExit {
  // A reference, so the guard must be declared after the value it watches; it then runs first at
  // scope exit and clears the text before the string frees it.
  std::optional<std::string>& value;
  ~WipeOnExit() {
    if (value) secure_wipe(value->data(), value->size());
  }
};

// A decrypted answer: its members as a document, but for an array "records",
// whose elements are read in place from the answer's text (a document of
// 1,000 records costs more than opening them).
struct Answer {
  // Holds "records" too when that member was not taken apart into elements.
  Json object;
  // Set only when "records" was read in place. The elements refer to the answer's bytes, so those
  // must outlive them.
  std::optional<std::vector<ScannedElement>> records;
};

// Returns nothing when the text can't be scanned or a member does not parse, which sends
// answer_object to the full parser. It never reports an error itself.
std::optional<Answer> scanned_answer(std::string_view text) {
  auto scanned = ScannedObject::document(text, "records");
  if (!scanned) return std::nullopt;
  Answer answer{Json::object(), scanned->take_elements("records")};
  for (const auto& member : scanned->members()) {
    // Skipped only if its elements were taken; otherwise it is parsed like any other member, so
    // the caller still sees that it was present.
    if (member.name == "records" && answer.records) continue;
    auto value = Json::parse(member.value, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    // In order, so that a member given twice keeps its last value.
    answer.object[member.name] = std::move(value);
  }
  return answer;
}

// The decrypted answer of `request` as a JSON object.
std::expected<Answer, ZSMRError> answer_object(const SecretBytes& answer, std::string_view request) {
  const std::string_view text(reinterpret_cast<const char*>(answer.data()), answer.size());
  // Checked first, so that bad encoding gets its own decode error instead of being reported as
  // malformed JSON.
  if (auto bad = utils::utf8_error(text)) return std::unexpected(custom_error::decode_error(*bad));
  if (auto scanned = scanned_answer(text)) return std::move(*scanned);
  // Whatever the scan does not take goes to the document parser, whose
  // verdict on malformed text stands.
  auto parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) return Answer{std::move(parsed), std::nullopt};
  // The dictionary reader logs why the text is no object; the answer gets its
  // error from the same place as every other malformed answer.
  if (!utils::json_to_dict(text)) {
    return std::unexpected(shape_error(fmt::format("The {} answer is not a JSON object", request)));
  }
  return Answer{std::move(parsed), std::nullopt};
}

// The stored application key; empty when none is stored.
std::expected<SecretBytes, ZSMRError> stored_app_key(const storage::KvStoreType& config) {
  auto stored = config.get(ConfigKeys::KeyAppKey);
  if (!stored) return std::unexpected(stored.error());
  // Declared before the first return that follows the read, so the encoded key is wiped on each
  // path; what goes back is the decoded copy.
  WipeOnExit wipe{*stored};
  if (!*stored) return SecretBytes{};
  return utils::base64_to_bytes(**stored);
}

// Returns null both for a missing member and for one that is not a text. The pointer leads into
// `object` and is valid only while that stays unchanged.
const std::string* text_member(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// Notes what can still be read of a record that failed to open. A null object gives an empty
// entry, so the loss is counted even without an identifier.
dto::DroppedRecord dropped_from(const ScannedObject* object) {
  dto::DroppedRecord dropped;
  if (object == nullptr) return dropped;
  if (const auto uid = object->text("recordUid")) dropped.record_uid = trim_unicode(*uid);
  if (const auto inner = object->text("innerFolderUid")) dropped.inner_folder_uid = std::string(trim_unicode(*inner));
  return dropped;
}

// The same for a parsed value. The folder's uid is kept even when the record is no object; for
// top-level records it is empty.
dto::DroppedRecord dropped_from(const Json& object, std::string folder_uid) {
  dto::DroppedRecord dropped;
  if (const auto* uid = object.is_object() ? text_member(object, "recordUid") : nullptr) {
    dropped.record_uid = trim_unicode(*uid);
  }
  dropped.folder_uid = std::move(folder_uid);
  if (const auto* inner = object.is_object() ? text_member(object, "innerFolderUid") : nullptr) {
    dropped.inner_folder_uid = std::string(trim_unicode(*inner));
  }
  return dropped;
}

}  // namespace

// Builds the request from the stored state. The client id is required, and `options` may be null,
// which sends no filters.
std::expected<dto::payload::GetPayload, ZSMRError> SecretsManager::prepare_get_payload(
    const storage::KvStoreType& config, const QueryOptions* options) {
  dto::payload::GetPayload payload;
  auto client_id = config.get(ConfigKeys::KeyClientId);
  // A failed read and a missing id end in the same message.
  if (!client_id || !*client_id) return std::unexpected(custom_error::storage_error("Client ID not found"));
  payload.client_id = std::move(**client_id);

  auto app_key = config.get(ConfigKeys::KeyAppKey);
  if (!app_key) return std::unexpected(app_key.error());
  WipeOnExit wipe_app_key{*app_key};
  // No application key means that the binding is still open. Only then is the public key, derived
  // from the stored private key, added to the request.
  if (!*app_key || (*app_key)->empty()) {
    auto private_key = config.get(ConfigKeys::KeyPrivateKey);
    if (!private_key) return std::unexpected(private_key.error());
    WipeOnExit wipe_private_key{*private_key};
    if (!*private_key || (*private_key)->empty()) {
      return std::unexpected(custom_error::storage_error("Could not find private key when retrieving error"));
    }
    auto public_key = CryptoUtils::extract_public_key_bytes(**private_key);
    if (!public_key) return std::unexpected(public_key.error());
    payload.public_key = utils::bytes_to_base64(*public_key);
  }
  if (options != nullptr) {
    // An empty filter is left out rather than sent as an empty list.
    if (!options->records_filter.empty()) payload.set_optional_field("records_filter", options->records_filter);
    if (!options->folders_filter.empty()) payload.set_optional_field("folders_filter", options->folders_filter);
    payload.request_links = options->request_links;
  }
  return payload;
}

// Completes the binding: opens the application key with the one-time client key, stores it,
// deletes the client key and keeps the owner's public key if one came. Despite its name it does
// not look for an existing application key but overwrites it. It returns the opened key, so the
// caller needn't read the store again.
std::expected<SecretBytes, ZSMRError> SecretsManager::set_app_key_if_absent(const Json& answer) {
  const auto* wrapped = text_member(answer, "encryptedAppKey");
  auto encrypted = CryptoUtils::url_safe_str_to_bytes(wrapped != nullptr ? *wrapped : std::string());
  if (!encrypted) return std::unexpected(encrypted.error());

  auto stored = config.get(ConfigKeys::KeyClientKey);
  if (!stored) return std::unexpected(stored.error());
  WipeOnExit wipe{*stored};
  // Without the client key the answer can't be opened. This is also the state after a completed
  // binding, so a second wrapped key would end here.
  if (!*stored) {
    return std::unexpected(custom_error::storage_error(
        "The answer member 'encryptedAppKey' arrived but no 'clientKey' is stored to open it"));
  }
  auto client_key = CryptoUtils::url_safe_str_to_bytes(**stored);
  if (!client_key) return std::unexpected(client_key.error());

  auto app_key = CryptoUtils::decrypt_aes(*encrypted, *client_key);
  if (!app_key) return std::unexpected(app_key.error());
  // Stored before the client key is deleted. In the reverse order, a failed write would leave the
  // store with neither key and no way to open the answer again.
  if (auto set = config.set(ConfigKeys::KeyAppKey, utils::bytes_to_base64(*app_key)); !set) {
    return std::unexpected(set.error());
  }
  if (auto deleted = config.delete_key(ConfigKeys::KeyClientKey); !deleted) return std::unexpected(deleted.error());

  // The owner's key is optional; if present, it must be a text that decodes.
  if (const auto found = answer.find("appOwnerPublicKey"); found != answer.end()) {
    if (!found->is_string()) return std::unexpected(shape_error("The answer member 'appOwnerPublicKey' is not a text"));
    auto owner = decode_owner_key(found->get_ref<const std::string&>());
    if (!owner) return std::unexpected(owner.error());
    if (auto set = config.set(ConfigKeys::KeyOwnerPublicKey, utils::bytes_to_base64(*owner)); !set) {
      return std::unexpected(set.error());
    }
  }
  return app_key;
}

// Performs one request and opens its answer from the outside in: application key, then records and
// folders, then application data. Problems with the answer's overall form fail the call, while a
// record or folder that can't be opened is listed as dropped and the rest is still returned.
std::expected<SecretsManagerResponse, ZSMRError> SecretsManager::fetch_and_decrypt_secrets(
    const QueryOptions& options) {
  auto logger = target_logger(kFetchLogTarget);
  auto payload = prepare_get_payload(config, &options);
  if (!payload) return std::unexpected(payload.error());
  // `raw` has to live until the records are read, because their elements are read in place from
  // its bytes.
  auto raw = post_query("get_secret", *payload);
  if (!raw) return std::unexpected(raw.error());
  auto read = answer_object(*raw, "get_secret");
  if (!read) return std::unexpected(read.error());
  const Json* answer = &read->object;

  SecretsManagerResponse response;
  SecretBytes app_key;
  // A wrapped key in the answer means that this request completed the binding. Otherwise the
  // stored key is used, which may be empty.
  if (text_member(*answer, "encryptedAppKey") != nullptr) {
    auto stored = set_app_key_if_absent(*answer);
    if (!stored) return std::unexpected(stored.error());
    app_key = std::move(*stored);
    // Tells get_secrets_full_response_with_options to fetch once more.
    response.just_bound = true;
  } else {
    auto stored = stored_app_key(config);
    if (!stored) return std::unexpected(stored.error());
    app_key = std::move(*stored);
  }

  const auto records = answer->find("records");
  const auto folders = answer->find("folders");
  // The scan may have taken "records" out of the document, so it is missing only when both places
  // lack it.
  if (records == answer->end() && !read->records) {
    return std::unexpected(shape_error("The get_secret answer has no member 'records'"));
  }
  if (folders == answer->end()) return std::unexpected(shape_error("The get_secret answer has no member 'folders'"));

  const auto warnings = answer->find("warnings");
  // "warnings" comes in two forms: an array of texts is logged here, and a single text is put into
  // the response further down.
  if (warnings == answer->end() || !warnings->is_array()) {
    logger->info("No warnings found when pulling secrets");
  } else {
    // All elements are checked before any is logged, so a malformed list fails without part of it
    // appearing in the log.
    for (const auto& warning : *warnings) {
      if (!warning.is_string()) {
        return std::unexpected(shape_error("The answer member 'warnings' holds an element that is not a text"));
      }
    }
    for (const auto& warning : *warnings) {
      logger->warn("Warning shown while fetching secrets: `{}`", warning.get_ref<const std::string&>());
    }
  }

  // Every record key and folder key opens under the application key.
  const crypto::KeptGcmKeys kept_keys;
  // This case must be tested first: when the elements were taken by the scan, `records` is the end
  // iterator and must not be dereferenced.
  if (read->records) {
    response.records.reserve(read->records->size());
    for (const auto& element : *read->records) {
      // An element that is no object is passed on as an empty map, so new_from_json decides on it
      // as on the others.
      auto record = element.object ? dto::Record::new_from_json(*element.object, app_key, std::nullopt)
                                   : dto::Record::new_from_json(dto::JsonMap{}, app_key, std::nullopt);
      if (record) {
        response.records.push_back(std::move(*record));
      } else {
        response.dropped_records.push_back(dropped_from(element.object ? &*element.object : nullptr));
      }
    }
  } else if (records->is_array()) {
    for (const auto& object : *records) {
      auto record = object.is_object() ? dto::Record::new_from_json(object, app_key, std::nullopt)
                                       : dto::Record::new_from_json(dto::JsonMap{}, app_key, std::nullopt);
      if (record) {
        response.records.push_back(std::move(*record));
      } else {
        response.dropped_records.push_back(dropped_from(object, {}));
      }
    }
  }
  // The member must exist, as checked above, but a value that is no array, such as null, simply
  // gives no folders.
  if (folders->is_array()) {
    for (const auto& object : *folders) {
      // The folder is built from its own members; its records are read in
      // place below rather than copied into it.
      dto::JsonMap members;
      if (object.is_object()) {
        for (const auto& [name, value] : object.items()) {
          if (name != "records") members.emplace(name, value);
        }
      }
      auto folder = dto::Folder::new_from_json(std::move(members), app_key);
      // A folder that can't be built at all is passed over without an entry in dropped_folders,
      // unlike one whose key did not open.
      if (!folder) continue;
      if (folder->folder_key.empty()) {
        // Its records are as lost as the folder: list them too, so that a
        // writer does not take them for absent.
        response.dropped_folders.push_back(folder->folder_uid);
        if (const auto inner = object.find("records"); inner != object.end() && inner->is_array()) {
          for (const auto& record : *inner)
            response.dropped_records.push_back(dropped_from(record, folder->folder_uid));
        }
        continue;
      }
      const auto inner = object.find("records");
      if (inner != object.end() && !folder->folder_key.empty()) {
        // The folder opens its records with its own key and appends those that fail to the list
        // passed in. The opened ones join the top-level records in one flat list.
        for (auto& record : folder->records_of(*inner, &response.dropped_records))
          response.records.push_back(std::move(record));
      }
      response.folders.push_back(std::move(*folder));
    }
  }

  // Runs after both sources have filled the list, so files in folder records get the client's
  // connection settings too.
  for (auto& record : response.records) {
    for (auto& file : record.files) {
      file.proxy_url = proxy_url;
      file.verify_ssl_certs = verify_ssl_certs;
      file.http_client = http_client;
    }
  }
  logger->debug("Individual records: {}", response.records.size());
  logger->debug("Shared folders: {}", response.folders.size());
  logger->debug("total count: {}", response.records.size() + response.folders.size());

  if (const auto found = answer->find("appData"); found != answer->end()) {
    if (!found->is_string()) return std::unexpected(shape_error("The answer member 'appData' is not a text"));
    auto sealed = CryptoUtils::url_safe_str_to_bytes(found->get_ref<const std::string&>());
    if (!sealed) return std::unexpected(sealed.error());
    // Read from the store rather than taken from `app_key`; after a binding the store already
    // holds the new key. Bad base64 or a failed decryption here fails the whole fetch.
    auto key = stored_app_key(config);
    if (!key) return std::unexpected(key.error());
    auto plaintext = CryptoUtils::decrypt_aes(*sealed, *key);
    if (!plaintext) return std::unexpected(plaintext.error());
    auto text = utils::bytes_to_string(*plaintext);
    // Folds an encoding error and a parsing error into one result, so that a single branch below
    // handles both.
    auto app_data =
        text ? dto::AppData::from_json(*text) : std::expected<dto::AppData, ZSMRError>(std::unexpected(text.error()));
    if (app_data) {
      response.app_data = std::move(*app_data);
    } else {
      // Unreadable application data costs only that member: the error is logged and the records
      // are still returned.
      const ZSMRError error(ZSMRErrorKind::DeserializationError, app_data.error().message());
      logger->error("Error parsing app data: {}", error.display());
    }
  }

  if (const auto found = answer->find("expiresOn"); found != answer->end()) {
    if (!found->is_number_integer())
      return std::unexpected(shape_error("The answer member 'expiresOn' is not an integer"));
    // A value above the signed range is capped, as a plain conversion would turn it negative:
    // 9223372036854775808 becomes 9223372036854775807.
    response.expires_on =
        found->is_number_unsigned() && found->get<std::uint64_t>() > INT64_MAX ? INT64_MAX : found->get<std::int64_t>();
  }

  if (warnings != answer->end()) {
    if (warnings->is_string()) {
      // Only stored here; get_secrets_full_response_with_options logs it, so the text of a
      // discarded binding answer is not logged.
      response.warnings = warnings->get<std::string>();
    } else {
      logger->info("No warnings");
    }
  }
  return response;
}

// Fetches, and fetches again if the first answer completed a binding. The first response is then
// discarded. The flag is not tested a second time, so there are at most two requests.
std::expected<SecretsManagerResponse, ZSMRError> SecretsManager::get_secrets_full_response_with_options(
    const QueryOptions& options) {
  auto response = fetch_and_decrypt_secrets(options);
  if (!response) return std::unexpected(response.error());
  if (response->just_bound) {
    // The binding answer was opened with the new key; the second fetch is the
    // first one of the bound client.
    response = fetch_and_decrypt_secrets(options);
    if (!response) return std::unexpected(response.error());
  }
  if (response->warnings) target_logger(kFetchLogTarget)->warn("{}", *response->warnings);
  return response;
}

std::expected<SecretsManagerResponse, ZSMRError> SecretsManager::get_secrets_full_response(
    const std::vector<std::string>& uids) {
  // The uids become the record filter. An empty list sends no filter at all, so nothing is
  // narrowed down.
  return get_secrets_full_response_with_options(QueryOptions{uids, {}, std::nullopt});
}

std::expected<std::vector<dto::Record>, ZSMRError> SecretsManager::get_secrets_with_options(
    const QueryOptions& options) {
  auto response = get_secrets_full_response_with_options(options);
  if (!response) return std::unexpected(response.error());
  // Done only on this path; callers of the full response get the records without this step.
  for (auto& record : response->records) record.consolidate_file_refs();
  return std::move(response->records);
}

std::expected<std::vector<dto::Record>, ZSMRError> SecretsManager::get_secrets(const std::vector<std::string>& uids) {
  return get_secrets_with_options(QueryOptions{uids, {}, std::nullopt});
}

// Fetches without a filter and compares titles here, so it costs a full fetch. The match is exact,
// case included, and the first hit in answer order wins when titles repeat. No match gives an
// empty optional, which is distinct from a failed fetch.
std::expected<std::optional<dto::Record>, ZSMRError> SecretsManager::get_secret_by_title(std::string_view title) {
  auto records = get_secrets({});
  if (!records) return std::unexpected(records.error());
  for (auto& record : *records) {
    if (record.title == title) return std::move(record);
  }
  return std::nullopt;
}

}  // namespace zevrin_secrets_manager_core::core
