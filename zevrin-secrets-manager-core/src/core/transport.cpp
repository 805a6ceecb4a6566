// The request loop: transmission key, encrypted and signed payload, one HTTPS
// POST per attempt, decryption of the answer and the error answers.

#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "core/text.hpp"
#include "log.hpp"
#include "zevrin_secrets_manager_core/constants.hpp"
#include "zevrin_secrets_manager_core/core/core.hpp"
#include "zevrin_secrets_manager_core/crypto.hpp"
#include "zevrin_secrets_manager_core/helpers.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"

namespace zevrin_secrets_manager_core::core {
namespace {

using crypto::CryptoUtils;
using storage::ConfigKeys;

constexpr std::string_view kTransportLogTarget = "zevrin_secrets_manager_core::core::core";
constexpr std::string_view kCachedRequest = "get_secret";
// The display text of a request that could not be sent at all.
constexpr std::string_view kSendFailure =
    "Error sending or receiving data from zevrin servers. Exact message includes : error sending request for url (";

ZSMRError transport_creation_error(std::string message) {
  return {ZSMRErrorKind::SecretManagerCreationError, std::move(message)};
}

ZSMRError http_error(std::string message) { return {ZSMRErrorKind::HTTPError, std::move(message)}; }

// Replays the last saved answer when the request could not be sent at all; an
// entry shorter than a transmission key is not replayed.
std::expected<void, ZSMRError> apply_cache(cache::ZSMCache& cache, TransmissionKey& key,
                                           std::expected<ZsmHttpResponse, ZSMRError>& response) {
  if (response) {
    SecretBytes entry(key.key.begin(), key.key.end());
    entry.insert(entry.end(), response->data.begin(), response->data.end());
    if (auto saved = cache.save_cached_value(entry); !saved) {
      return std::unexpected(transport_creation_error(saved.error().display()));
    }
    return {};
  }
  if (response.error().display().find(kSendFailure) == std::string::npos) return {};
  auto cached = cache.get_cached_value();
  if (!cached) return std::unexpected(transport_creation_error(cached.error().display()));
  if (cached->size() < crypto::kAesKeySize) return {};
  const auto split = cached->begin() + static_cast<std::ptrdiff_t>(crypto::kAesKeySize);
  key.key.assign(cached->begin(), split);
  ZsmHttpResponse replay;
  replay.status_code = 200;
  replay.data.assign(split, cached->end());
  response = std::move(replay);
  return {};
}

}  // namespace

struct SigningKeyCache {
  std::mutex lock;
  SecretString stored;  // the text the key was decoded from
  std::optional<crypto::PrivateKey> key;
};

std::shared_ptr<SigningKeyCache> new_signing_key_cache() { return std::make_shared<SigningKeyCache>(); }

std::expected<SecretBytes, ZSMRError> SecretsManager::post_query(std::string_view path, const Payload& payload) {
  auto logger = target_logger(kTransportLogTarget);
  auto host = helpers::get_servers(hostname, config);
  if (!host) return std::unexpected(custom_error::storage_error(host.error().display()));
  const std::string url = fmt::format("https://{}/api/rest/sm/v1/{}", *host, path);

  std::set<std::string> switched;
  for (;;) {
    auto key_id = config.get(ConfigKeys::KeyServerPublicKeyId);
    if (!key_id) return std::unexpected(custom_error::storage_error(key_id.error().display()));
    if (!*key_id) return std::unexpected(custom_error::storage_error("Error finding public key id in storage"));

    auto key = generate_transmission_key(**key_id);
    if (!key) return std::unexpected(transport_creation_error(key.error().display()));
    auto encrypted = encrypt_and_sign_payload(*key, payload);
    if (!encrypted) return std::unexpected(transport_creation_error(encrypted.error().display()));

    auto response = custom_sender ? (*custom_sender)(url, *key, *encrypted) : post_function(url, *key, *encrypted);
    if (path == kCachedRequest && !cache.is_none()) {
      if (auto applied = apply_cache(cache, *key, response); !applied) return std::unexpected(applied.error());
    }
    if (!response) return std::unexpected(response.error());

    if (response->status_code == 200) {
      logger->info("Successfully Made API call to {}", path);
      if (response->data.empty()) return SecretBytes{};
      return CryptoUtils::decrypt_aes(response->data, key->key);
    }
    if (auto handled = handle_http_error(*response, switched); !handled) return std::unexpected(handled.error());
  }
}

std::expected<TransmissionKey, ZSMRError> SecretsManager::generate_transmission_key(std::string_view public_key_id) {
  SecretBytes key = CryptoUtils::generate_random_bytes(crypto::kAesKeySize);
  const auto found = constants::zevrin_public_key(public_key_id);
  if (!found) {
    return std::unexpected(transport_creation_error(fmt::format("Public key not found for key id: {}", public_key_id)));
  }
  auto point = utils::url_safe_str_to_bytes(*found);
  if (!point) return std::unexpected(point.error());
  auto sealed = CryptoUtils::public_encrypt_on_every_request(key, *point);
  if (!sealed) return std::unexpected(sealed.error());
  return TransmissionKey{std::string(public_key_id), std::move(key), std::move(*sealed)};
}

std::expected<EncryptedPayload, ZSMRError> SecretsManager::encrypt_and_sign_payload(const TransmissionKey& key,
                                                                                    const Payload& payload) const {
  if (auto valid = dto::payload::validate_payload(payload); !valid) return std::unexpected(valid.error());
  auto json = payload.to_json();
  if (!json) return std::unexpected(custom_error::serialization_error(json.error().display()));
  auto encrypted = CryptoUtils::encrypt_aes_gcm(utils::string_to_bytes(*json), key.key);
  if (!encrypted) return std::unexpected(custom_error::crypto_error(encrypted.error().display()));

  Bytes signed_bytes = key.encrypted_key;
  signed_bytes.insert(signed_bytes.end(), encrypted->begin(), encrypted->end());

  auto stored = config.get(ConfigKeys::KeyPrivateKey);
  if (!stored || !*stored) return std::unexpected(custom_error::storage_error("Private key not found"));
  std::expected<crypto::PrivateKey, ZSMRError> private_key = std::unexpected(ZSMRError(ZSMRErrorKind::CryptoError));
  {
    std::scoped_lock guard(signing_key_->lock);
    const std::string_view text = **stored;
    if (signing_key_->key && std::string_view(signing_key_->stored.data(), signing_key_->stored.size()) == text) {
      private_key = *signing_key_->key;
    } else {
      private_key = CryptoUtils::der_base64_private_key_to_private_key(text);
      if (private_key) {
        signing_key_->stored.assign(text.begin(), text.end());
        signing_key_->key = *private_key;
      }
    }
  }
  secure_wipe(stored->value().data(), stored->value().size());
  if (!private_key) return std::unexpected(custom_error::crypto_error(private_key.error().display()));
  const Bytes public_point = private_key->public_point();
  auto signature = CryptoUtils::sign_data(signed_bytes, std::move(*private_key));
  if (!signature) return std::unexpected(custom_error::crypto_error(signature.error().display()));

  // A signature the service would refuse is not sent.
  auto checked = CryptoUtils::validate_signature(signed_bytes, *signature, public_point);
  if (!checked) return std::unexpected(custom_error::crypto_error(checked.error().display()));
  if (!*checked) return std::unexpected(custom_error::crypto_error("The request signature does not verify"));
  target_logger(kTransportLogTarget)->info("signature has been verified");
  return EncryptedPayload{std::move(*encrypted), std::move(*signature)};
}

std::expected<ZsmHttpResponse, ZSMRError> SecretsManager::post_function(const std::string& url,
                                                                        const TransmissionKey& key,
                                                                        const EncryptedPayload& payload) const {
  if (!http_client) return std::unexpected(transport_creation_error("HTTP client not initialized"));
  const std::vector<HttpHeader> headers{
      {"Content-Type", "application/octet-stream"},
      {"Authorization", "Signature " + utils::bytes_to_base64(payload.signature)},
      {"TransmissionKey", utils::bytes_to_base64(key.encrypted_key)},
      {"PublicKeyId", key.public_key_id},
      {"Accept-Encoding", "gzip, deflate"},
  };
  auto answer = http_client->post(url, headers, payload.encrypted_payload);
  if (!answer) return std::unexpected(http_error(answer.error()));
  ZsmHttpResponse response;
  response.status_code = answer->status;
  response.data = std::move(answer->body);
  // Only an error answer is read as text; a good one is ciphertext, which can
  // be large.
  if (response.status_code != 200) response.text = lossy_utf8(response.data);
  return response;
}

std::expected<void, ZSMRError> SecretsManager::handle_http_error(const ZsmHttpResponse& response,
                                                                 std::set<std::string>& switched) {
  auto logger = target_logger(kTransportLogTarget);
  const std::string& body = response.text;
  const std::string line = fmt::format("Error: status  (http error code: {}, raw: {})", response.status_code, body);
  static const RE2 kKeyIdPattern(R"("key_id"\s*:\s*\d+\s*(?:,|\}))");
  static const RE2 kKeyErrorPattern(R"("error"\s*:\s*"key"|"message"\s*:\s*"invalid key id")");
  if (RE2::PartialMatch(body, kKeyIdPattern) && RE2::PartialMatch(body, kKeyErrorPattern)) {
    logger->warn("{}", line);
  } else {
    logger->error("{}", line);
  }

  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) {
    return std::unexpected(ZSMRError(ZSMRErrorKind::DeserializationError, "Invalid JSON response: " + body));
  }
  const auto members = parsed.is_object() ? parsed : nlohmann::json::object();
  const auto text_member = [&](const char* name) -> std::optional<std::string> {
    const auto found = members.find(name);
    if (found == members.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  const char* code_member = members.contains("result_code") ? "result_code" : "error";
  const std::string code = text_member(code_member).value_or("");

  std::string message;
  if (code == "invalid_client_version") {
    auto client_id = config.get(ConfigKeys::KeyClientId);
    const std::string shown = client_id && *client_id ? **client_id : "unknown";
    logger->error("Client version {} was not registered in the backend", shown);
    message = text_member("additional_info").value_or("");
  } else if (code == "key") {
    std::optional<std::string> key_id;
    if (const auto found = members.find("key_id"); found != members.end()) {
      if (found->is_number_unsigned()) {
        key_id = std::to_string(found->get<std::uint64_t>());
      } else if (found->is_string()) {
        key_id = found->get<std::string>();
      }
    }
    if (!key_id) {
      message = "Server returned key error but no key_id was provided";
    } else {
      logger->info("Server has requested we use public key {}", *key_id);
      if (key_id->empty()) {
        message = "The public key is blank from the server";
      } else if (!constants::zevrin_public_key(*key_id)) {
        message = fmt::format("The public key at {} does not exist in the SDK", *key_id);
      } else if (switched.contains(*key_id)) {
        // Each key id is tried once per call, so a service that keeps asking
        // cannot hold the caller in the loop.
        message = fmt::format("The server asked again for public key {} after the request had switched to it", *key_id);
      } else {
        if (auto stored = config.set(ConfigKeys::KeyServerPublicKeyId, *key_id); !stored) {
          return std::unexpected(custom_error::storage_error(stored.error().display()));
        }
        logger->info("Updated to use public key {}", *key_id);
        switched.insert(*key_id);
        return {};
      }
    }
  } else {
    message = fmt::format("Error: {}, message={}", code, text_member("message").value_or("N/A"));
  }

  if (message.empty()) {
    message = body.empty() ? fmt::format("Unhandled error with status code: {}", response.status_code) : body;
  }
  return std::unexpected(http_error(std::move(message)));
}

}  // namespace zevrin_secrets_manager_core::core
