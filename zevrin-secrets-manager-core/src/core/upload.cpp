// File upload: the file record and the owner record's new link go to the
// service with "add_file"; the encrypted content is posted to the slot it names.

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/owner_key.hpp"
#include "core/text.hpp"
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
using storage::ConfigKeys;
using Json = nlohmann::json;

constexpr std::string_view kUploadLogTarget = "zevrin_secrets_manager_core::core::core";
constexpr std::string_view kOutdatedClient =
    "Looks like application was created using out date client (Valdry or Varnex)";

ZSMRError custom(std::string message) { return {ZSMRErrorKind::CustomError, std::move(message)}; }
ZSMRError deserialization_error(std::string message) {
  return {ZSMRErrorKind::DeserializationError, std::move(message)};
}

// A form field's name as browsers write it inside the quotes.
std::string quoted_name(std::string_view name) {
  // Quotes, carriage returns and line feeds would end the quoted name or its header line early, so
  // these three are percent-escaped. Other characters pass unchanged, the percent sign included.
  // For example, a"b becomes a%22b.
  std::string out;
  for (const char c : name) {
    switch (c) {
      case '"':
        out += "%22";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// What the service was asked to post where: the slot and its form fields.
struct UploadSlot {
  std::string url;
  std::map<std::string, std::string> fields;
};

// Reads the add_file answer in two layers: the outer JSON object gives "url", and its "parameters"
// member is a text that itself holds a JSON object with the form fields. For example,
// {"url":"u","parameters":"{\"key\":\"k1\"}"} gives the url u and one field, key = k1. The first
// missing or mistyped part ends the read with an error, so a returned slot is complete.
std::expected<UploadSlot, ZSMRError> read_slot(const SecretBytes& answer) {
  auto text = utils::bytes_to_string(answer);
  if (!text) return std::unexpected(text.error());
  auto members = utils::json_to_dict(*text);
  if (!members) return std::unexpected(deserialization_error("Failed to parse response"));
  const auto url = members->find("url");
  if (url == members->end() || !url->second.is_string())
    return std::unexpected(custom("upload url not found in response"));
  const auto parameters = members->find("parameters");
  if (parameters == members->end() || !parameters->second.is_string()) {
    return std::unexpected(custom("parameters not found in response"));
  }
  // The string check above has to come first, because get_ref throws when the JSON value holds
  // another type, and this function reports its failures as return values.
  auto form = utils::json_to_dict(parameters->second.get_ref<const std::string&>());
  if (!form) return std::unexpected(deserialization_error("Failed to parse response"));
  UploadSlot slot{url->second.get<std::string>(), {}};
  for (const auto& [name, value] : *form) {
    // A value that is not a text has no agreed form on the wire.
    if (!value.is_string()) {
      return std::unexpected(deserialization_error(fmt::format("The upload parameter '{}' is not a text", name)));
    }
    slot.fields.emplace(name, value.get<std::string>());
  }
  return slot;
}

}  // namespace

// Builds a multipart/form-data body in memory and posts it. The form fields come first, in the
// map's name order, and the content follows as the last part. An HTTP status outside 2xx is not an
// error here: it comes back as "isOk": false, and the caller has to check it. The error branch is
// for a missing client or a failed exchange.
std::expected<Json, ZSMRError> SecretsManager::upload_file_function(const std::string& url,
                                                                    const std::map<std::string, std::string>& fields,
                                                                    ByteView content) const {
  // The body is never searched for the boundary. A fresh random one for each call makes it
  // practically impossible for the content to contain the delimiter.
  const std::string boundary = "zevrin-" + CryptoUtils::bytes_to_url_safe_str(CryptoUtils::generate_random_bytes(18));
  Bytes body;
  const auto append = [&](std::string_view text) { body.insert(body.end(), text.begin(), text.end()); };
  for (const auto& [name, value] : fields) {
    append(fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n", boundary, quoted_name(name)));
    append(value);
    append("\r\n");
  }
  append(fmt::format(
      "--{}\r\nContent-Disposition: form-data; name=\"file\"\r\nContent-Type: application/octet-stream\r\n\r\n",
      boundary));
  body.insert(body.end(), content.begin(), content.end());
  // The line break before the closing delimiter belongs to the delimiter, so the receiver does not
  // count it as content. The two dashes after the boundary mark the end of the whole body.
  append(fmt::format("\r\n--{}--\r\n", boundary));

  if (!http_client) {
    return std::unexpected(ZSMRError(ZSMRErrorKind::SecretManagerCreationError, "HTTP client not initialized"));
  }
  // The header must name the same boundary that was written into the body, or the receiver cannot
  // split the parts.
  auto answer = http_client->post(url, {{"Content-Type", "multipart/form-data; boundary=" + boundary}}, body);
  if (!answer) {
    // This match depends on the wording of the client's error text. If that prefix changes there,
    // a failed read of the reply is reported as HTTPError instead of CustomError.
    if (answer.error().starts_with("error reading the response body")) {
      return std::unexpected(
          custom(fmt::format("Error extracting text from upload file response : {}", answer.error())));
    }
    return std::unexpected(ZSMRError(ZSMRErrorKind::HTTPError, answer.error()));
  }
  // Status 204 gives isOk true and 302 gives false. The reply may hold arbitrary bytes while JSON
  // strings are meant to be UTF-8, so the body goes through lossy_utf8 first.
  return Json{{"isOk", answer->status >= 200 && answer->status <= 299},
              {"statusCode", answer->status},
              {"data", lossy_utf8(answer->body)}};
}

// The owner is taken by value, so the new link and file entry land in a copy and the caller's
// record stays as it was. Callers that want to go on working with the changed record use
// upload_file_in_place.
std::expected<std::string, ZSMRError> SecretsManager::upload_file(dto::Record owner, const dto::FileUpload& file) {
  return upload_file_in_place(owner, file);
}

// Works in three stages: seal everything locally, announce the file with add_file, then post the
// content to the slot from the answer. Returns the uid made here for the new file. On success the
// owner holds the uid in a fileRef field and an entry in its files list.
std::expected<std::string, ZSMRError> SecretsManager::upload_file_in_place(dto::Record& owner,
                                                                           const dto::FileUpload& file) {
  auto logger = target_logger(kUploadLogTarget);
  logger->info("uploading file: {} to record with UID: {}", file.name, owner.uid);
  logger->debug("preparing upload payload. owner_record.uid=[{}], fine name: {}, file_size: {}", owner.uid, file.name,
                file.content.size());

  auto stored_owner = config.get(ConfigKeys::KeyOwnerPublicKey);
  if (!stored_owner) return std::unexpected(stored_owner.error());
  if (!*stored_owner)
    return std::unexpected(custom(fmt::format("Unable to upload file - owner key is missing. {}", kOutdatedClient)));
  auto owner_key = decode_owner_key(**stored_owner);
  if (!owner_key) return std::unexpected(owner_key.error());
  // "fileSize" is a signed 32-bit number of encrypted bytes.
  constexpr std::size_t kEnvelope = crypto::kGcmNonceSize + crypto::kGcmTagSize;
  // The limit is lowered by the nonce and tag, because the size that gets sent is that of the
  // encrypted content. Subtracting from the constant, rather than adding to the file size, keeps
  // the comparison free of unsigned wraparound.
  if (file.content.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - kEnvelope) {
    return std::unexpected(
        custom(fmt::format("File '{}' is too large to upload: {} bytes, at most {} can be attached", file.name,
                           file.content.size(), std::numeric_limits<std::int32_t>::max() - kEnvelope)));
  }

  std::string record_data;
  try {
    // The size recorded here is that of the plain content, unlike the encrypted size in the
    // payload. dump throws when a name, title or type is not valid UTF-8, hence the catch.
    record_data =
        Json{{"name", file.name}, {"size", file.content.size()}, {"title", file.title}, {"type", file.type}}.dump(2);
  } catch (const Json::exception& error) {
    return std::unexpected(custom_error::from_json_error(error));
  }
  // One new key encrypts both the file's data and its content. The key itself travels in two
  // wrapped forms: under the owner public key, and under the owner record's key as the link key.
  const SecretBytes file_key = CryptoUtils::generate_random_bytes(crypto::kAesKeySize);
  const std::string file_uid = CryptoUtils::bytes_to_url_safe_str(CryptoUtils::generate_random_bytes(utils::kUidSize));

  auto sealed_data = CryptoUtils::encrypt_aes_gcm(utils::string_to_bytes(record_data), file_key);
  if (!sealed_data) return std::unexpected(sealed_data.error());
  auto for_owner = CryptoUtils::public_encrypt(file_key, *owner_key);
  if (!for_owner) return std::unexpected(for_owner.error());
  auto link_key = CryptoUtils::encrypt_aes_gcm(file_key, owner.record_key);
  if (!link_key) return std::unexpected(link_key.error());
  // This is the last step that can fail before the owner is touched, so an encryption error up to
  // here leaves the caller's record unchanged.
  auto sealed_content = CryptoUtils::encrypt_aes_gcm(file.content, file_key);
  if (!sealed_content) return std::unexpected(sealed_content.error());

  if (owner.field_exists("fields", "fileRef")) {
    logger->debug("FileRef field exists - appending to first fileRef field");
    auto field = owner.get_standard_field_mut("fileRef");
    if (!field) return std::unexpected(field.error());
    // This is a reference into the owner record, so the push_back below edits the record itself.
    // The shape checks run before it, and a malformed field is therefore reported without being
    // altered.
    SecretJson& ref = field->get();
    if (!ref.is_object())
      return std::unexpected(ZSMRError(ZSMRErrorKind::RecordDataError, "FileRef field is not an object"));
    const auto value = ref.find("value");
    if (value == ref.end())
      return std::unexpected(ZSMRError(ZSMRErrorKind::RecordDataError, "FileRef field has no value key"));
    if (!value->is_array())
      return std::unexpected(ZSMRError(ZSMRErrorKind::RecordDataError, "FileRef value is not an array"));
    logger->debug("FileRef field before append: {} UIDs", value->size());
    value->push_back(SecretString(file_uid));
    logger->debug("FileRef field after append: {} UIDs", value->size());
  } else {
    // With no fileRef present, a new field of the form {"type":"fileRef","value":[uid]} is added
    // to "fields".
    dto::SecretJsonMap ref;
    ref.emplace("type", SecretString("fileRef"));
    ref.emplace("value", SecretJson::array({SecretString(file_uid)}));
    if (auto inserted = owner.insert_field("fields", std::move(ref)); !inserted)
      return std::unexpected(inserted.error());
  }
  SecretString owner_data;
  try {
    SecretJson object = SecretJson::object();
    // The record has to be serialized after the uid was added, otherwise the copy sent to the
    // service would lack the link.
    for (const auto& [name, value] : owner.record_dict()) object[name] = value;
    owner_data = object.dump(2);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(custom_error::from_json_error(error));
  }
  auto sealed_owner = CryptoUtils::encrypt_aes_gcm(
      utils::string_to_bytes(std::string_view(owner_data.data(), owner_data.size())), owner.record_key);
  if (!sealed_owner) return std::unexpected(sealed_owner.error());

  auto client_id = config.get(ConfigKeys::KeyClientId);
  if (!client_id) return std::unexpected(client_id.error());
  if (!*client_id)
    return std::unexpected(custom(fmt::format("Unable to upload file - client id is missing. {}", kOutdatedClient)));

  dto::payload::FileUploadPayload payload;
  payload.client_id = std::move(**client_id);
  payload.file_record_uid = file_uid;
  // The encodings differ by field: the two wrapped keys go through bytes_to_base64, the encrypted
  // record data through bytes_to_url_safe_str.
  payload.file_record_key = utils::bytes_to_base64(*for_owner);
  payload.file_record_data = CryptoUtils::bytes_to_url_safe_str(*sealed_data);
  payload.owner_record_uid = owner.uid;
  payload.owner_record_data = CryptoUtils::bytes_to_url_safe_str(*sealed_owner);
  payload.link_key = utils::bytes_to_base64(*link_key);
  // The size check near the top keeps this cast within 32 bits.
  payload.file_size = static_cast<std::int32_t>(sealed_content->size());
  logger->debug("posting prepare data");
  auto answer = post_query("add_file", payload);
  if (!answer) return std::unexpected(answer.error());

  // From here the service holds a link to the new uid; a failure removes it
  // again so that no later read finds an attachment without content.
  const auto unlink = [&](ZSMRError error) -> std::expected<std::string, ZSMRError> {
    // The owner is fetched again because an update sends the record's own revision and content,
    // and add_file has just submitted new content for it.
    auto current = get_secrets({owner.uid});
    std::expected<void, ZSMRError> removed;
    if (!current) {
      removed = std::unexpected(current.error());
    } else if (current->empty()) {
      removed = std::unexpected(ZSMRError(ZSMRErrorKind::RecordNotFoundError, "the owner record is no longer shared"));
    } else {
      removed = update_secret_with_options(current->front(),
                                           dto::UpdateOptions{dto::payload::UpdateTransactionType::None, {file_uid}});
    }
    // A failed clean-up is logged and not returned, so the caller still receives the error that
    // stopped the upload.
    if (!removed) {
      logger->error("Failed to remove the link to file {} from record {} after a failed upload: {}", file_uid,
                    owner.uid, removed.error().display());
    }
    return std::unexpected(std::move(error));
  };

  // Every failure from this point has to leave through unlink, since add_file has already
  // succeeded.
  auto slot = read_slot(*answer);
  if (!slot) return unlink(slot.error());
  // The query and fragment are cut off because upload urls can carry access parameters there. For
  // example, u/a?x=1 is logged as u/a, and a url with neither is logged whole.
  logger->debug("uploading file to url: {}", slot->url.substr(0, slot->url.find_first_of("?#")));
  auto outcome = upload_file_function(slot->url, slot->fields, *sealed_content);
  if (!outcome) return unlink(outcome.error());
  const auto ok = outcome->find("isOk");
  if (ok == outcome->end() || !ok->is_boolean()) {
    return unlink(deserialization_error("Failed to parse response from upload file functionality"));
  }
  // A completed exchange with a status outside 2xx becomes an error here.
  if (!ok->get<bool>()) return unlink(custom("Failed to upload file"));
  dto::ZevrinFile added;
  added.file_uid = file_uid;
  added.name = file.name;
  added.title = file.title;
  added.file_type = file.type;
  added.size = static_cast<std::int64_t>(file.content.size());
  // The entry is added last, so the files list does not gain a file whose content was not
  // accepted.
  owner.files.push_back(std::move(added));
  return file_uid;
}

}  // namespace zevrin_secrets_manager_core::core
