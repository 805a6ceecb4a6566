#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "zevrin_secrets_manager_core/bytes.hpp"
#include "zevrin_secrets_manager_core/cache.hpp"
#include "zevrin_secrets_manager_core/core/http_client.hpp"
#include "zevrin_secrets_manager_core/custom_error.hpp"
#include "zevrin_secrets_manager_core/dto/payload.hpp"
#include "zevrin_secrets_manager_core/storage.hpp"

namespace zevrin_secrets_manager_core::dto {
struct QueryOptions;
struct RecordCreate;
struct CreateOptions;
struct UpdateOptions;
struct FileUpload;
class Record;
class ZevrinFolder;
struct SecretsManagerResponse;
}  // namespace zevrin_secrets_manager_core::dto

namespace zevrin_secrets_manager_core::core {

using dto::payload::Payload;
using dto::payload::TransmissionKey;

// The raw answer of one POST.
struct ZsmHttpResponse {
  std::uint16_t status_code = 0;
  Bytes data;        // the body as received
  std::string text;  // an error answer's body as UTF-8, invalid sequences replaced (empty for 200)
};

struct EncryptedPayload {
  Bytes encrypted_payload;  // GCM envelope of the payload's JSON under the transmission key
  Bytes signature;          // DER ECDSA over the encrypted key, then the encrypted payload
};

// Replaces the HTTP exchange of the request loop (URL, transmission key,
// encrypted payload).
using CustomSender = std::function<std::expected<ZsmHttpResponse, ZSMRError>(
    const std::string& url, const TransmissionKey& key, const EncryptedPayload& payload)>;

struct ClientOptions {
  storage::KvStoreType config;
  // The one-time token: the secret alone, or a region code, ":" and the secret.
  SecretString token;
  // The service host, used only when the token names no region.
  std::optional<std::string> hostname;
  // Holds the proxy's password when it has one.
  std::optional<SecretString> proxy_url;
  // True switches certificate verification off; ZSM_SKIP_VERIFY overrides it.
  std::optional<bool> skip_verify;
  cache::ZSMCache cache;
  std::shared_ptr<const CustomSender> custom_sender;

  // The given store; no token, host, proxy, cache or sender; certificates verified.
  static ClientOptions new_client_options(storage::KvStoreType config);
};

// The secrets-manager client. Every operation blocks its thread; one client is
// used by one thread at a time (copies may be used on different threads and
// share only the HTTP client and the custom sender).
// The decoded signing key, kept while the stored private key text stays the
// same; shared by a client and its clones.
struct SigningKeyCache;
std::shared_ptr<SigningKeyCache> new_signing_key_cache();

class SecretsManager {
 public:
  // Settles the store, writes the token's secret and host, makes sure a known
  // server key is named, binds the client (or recognises an existing binding)
  // and builds the HTTP client.
  static std::expected<SecretsManager, ZSMRError> create(ClientOptions options);

  SecretsManager clone() const { return *this; }

  // Sends `payload` to the request `path` ("get_secret", ...) and returns the
  // decrypted answer body, empty when the service answered none. Switches the
  // service key when asked, once per distinct key id per call.
  std::expected<SecretBytes, ZSMRError> post_query(std::string_view path, const Payload& payload);

  // Records shared with the application, directly or through shared folders
  // (include dto/dtos.hpp to call these). An empty uid list fetches all. A
  // client bound from a one-time token stores its application key on its first
  // fetch and fetches once more.
  std::expected<std::vector<dto::Record>, ZSMRError> get_secrets(const std::vector<std::string>& uids);
  std::expected<std::vector<dto::Record>, ZSMRError> get_secrets_with_options(const dto::QueryOptions& options);
  std::expected<dto::SecretsManagerResponse, ZSMRError> get_secrets_full_response(const std::vector<std::string>& uids);
  std::expected<dto::SecretsManagerResponse, ZSMRError> get_secrets_full_response_with_options(
      const dto::QueryOptions& options);
  // The first record whose trimmed title equals `title` byte for byte.
  std::expected<std::optional<dto::Record>, ZSMRError> get_secret_by_title(std::string_view title);
  // One "get_secret" request, decrypted.
  std::expected<dto::SecretsManagerResponse, ZSMRError> fetch_and_decrypt_secrets(const dto::QueryOptions& options);
  static std::expected<dto::payload::GetPayload, ZSMRError> prepare_get_payload(const storage::KvStoreType& config,
                                                                                const dto::QueryOptions* options);
  // Opens "encryptedAppKey" of a binding answer with the stored client key,
  // stores the application key and the owner's public key, and deletes the
  // client key. Steps done before a failure stay done.
  std::expected<SecretBytes, ZSMRError> set_app_key_if_absent(const nlohmann::json& answer);

  // Every folder the application sees, keys unwrapped and names decrypted.
  std::expected<std::vector<dto::ZevrinFolder>, ZSMRError> get_folders();
  // The key of the shared folder at the top of `parent_uid`'s chain, among the
  // folders decrypted so far; none inside a parent cycle.
  static std::optional<SecretBytes> get_shared_folder_key(const std::vector<dto::ZevrinFolder>& decrypted,
                                                          const std::vector<nlohmann::json>& raw_folders,
                                                          std::string_view parent_uid);

  // Creates a record in the folder `folder_uid` (a shared folder or one below
  // it) and returns its uid. The record key and uid are made here; the service
  // sees the key wrapped for the folder and for the application owner only.
  std::expected<std::string, ZSMRError> create_secret(const std::string& folder_uid, const dto::RecordCreate& record);
  // The same with a folder listing the caller holds; an empty one is fetched.
  std::expected<std::string, ZSMRError> create_secret_with_folders(const std::string& folder_uid,
                                                                   const dto::RecordCreate& record,
                                                                   const std::vector<dto::ZevrinFolder>& folders);
  static std::expected<dto::payload::CreatePayload, ZSMRError> prepare_create_secret_payload(
      const storage::KvStoreType& config, const dto::CreateOptions& options, std::string_view record_json,
      ByteView shared_folder_key);

  std::expected<void, ZSMRError> update_secret(const dto::Record& record);
  std::expected<void, ZSMRError> update_secret_with_options(const dto::Record& record,
                                                            const dto::UpdateOptions& options);
  std::expected<void, ZSMRError> save(
      const dto::Record& record, std::optional<dto::payload::UpdateTransactionType> transaction_type = std::nullopt);
  // The record's data re-encrypted under its key, "fileRef" fields merged.
  static std::expected<dto::payload::UpdatePayload, ZSMRError> prepare_update_secret_payload_with_options(
      const storage::KvStoreType& config, const dto::Record& record, const dto::UpdateOptions* options);

  // The deleted uids, each in double quotes, joined by ", "; the others are logged.
  std::expected<std::string, ZSMRError> delete_secret(const std::vector<std::string>& uids);
  static std::string calculate_successful_deletes(
      const std::vector<std::map<std::string, std::string, std::less<>>>& results);

  // Creates a folder below `options.folder_uid` (or below its sub-folder) and
  // returns its uid.
  std::expected<std::string, ZSMRError> create_folder(const dto::CreateOptions& options, std::string_view name,
                                                      const std::vector<dto::ZevrinFolder>& folders);

  // Attaches `file` to `owner` and returns the new file record's uid: the
  // "add_file" request, then the post of the encrypted content to the slot it
  // names. When a step after "add_file" fails, the link the service already
  // holds is removed again before the error is returned.
  std::expected<std::string, ZSMRError> upload_file(dto::Record owner, const dto::FileUpload& file);
  // The same, and on success `owner` is left as the service now holds it: its
  // data lists the new uid and `files` ends with the new attachment (uid,
  // name, title, type and size only: it cannot be downloaded through this
  // copy). The revision stays as it was. On failure `owner` is unspecified.
  std::expected<std::string, ZSMRError> upload_file_in_place(dto::Record& owner, const dto::FileUpload& file);
  // Posts `content` with the form `fields` as multipart/form-data; the outcome
  // is {"isOk", "statusCode", "data"}.
  std::expected<nlohmann::json, ZSMRError> upload_file_function(const std::string& url,
                                                                const std::map<std::string, std::string>& fields,
                                                                ByteView content) const;

  // One HTTP exchange; no status handling.
  std::expected<ZsmHttpResponse, ZSMRError> post_function(const std::string& url, const TransmissionKey& key,
                                                          const EncryptedPayload& payload) const;

  // A fresh 32-byte key sealed to the service key `public_key_id`.
  static std::expected<TransmissionKey, ZSMRError> generate_transmission_key(std::string_view public_key_id);

  // Encrypts the payload under the key and signs it with the stored private key;
  // refuses to go on when the signature does not check against that key.
  std::expected<EncryptedPayload, ZSMRError> encrypt_and_sign_payload(const TransmissionKey& key,
                                                                      const Payload& payload) const;

  // The secret half of the one-time token: the client's token, else ZSM_TOKEN,
  // else the stored "clientKey"; empty when there is none.
  std::expected<SecretString, ZSMRError> load_secret_key() const;

  storage::KvStoreType config;
  cache::ZSMCache cache;
  SecretString token;    // the secret part of the one-time token; empty when none was given
  std::string hostname;  // empty when neither the token nor the options named one
  std::optional<SecretString> proxy_url;
  std::shared_ptr<const HttpClient> http_client;
  std::shared_ptr<const CustomSender> custom_sender;
  bool verify_ssl_certs = true;

 private:
  SecretsManager() = default;

  // Decoding the stored key is most of a request's own cost.
  std::shared_ptr<SigningKeyCache> signing_key_ = new_signing_key_cache();

  // An error answer: fails, or stores the service key the answer asks for and
  // returns so that the caller sends again. `switched` holds the ids this call
  // has switched to already; asking for one of them again ends the call.
  std::expected<void, ZSMRError> handle_http_error(const ZsmHttpResponse& response, std::set<std::string>& switched);
};

// Standard base64 of HMAC-SHA512 over the client-identifier label, keyed with
// the decoded token secret (88 characters).
std::string client_id_of(ByteView secret);

}  // namespace zevrin_secrets_manager_core::core
