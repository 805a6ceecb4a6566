/*
 * Binds to a Zevrin Vault, lists its database records as saved connections and fetches their
 * credentials. redeem_token turns a configuration or a one-time token into a BindingResult, while
 * open builds a client from a configuration. Copies of a VaultClient share one SecretsManager with
 * its mutex and one cache, so their calls to the vault run one at a time. The coroutines hand the
 * blocking work to other threads; the listing passes through the cache, while credentials are
 * fetched anew on each call.
 */
#include "zevrindb/storage/vault/client.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zevrindb/core/json/date_time.hpp"

namespace zevrindb::storage::vault {

namespace logging = core::logging;
using zsm::config_keys::ConfigKeys;
using zsm::core::SecretsManager;
using zsm::dto::QueryOptions;
using zsm::dto::Record;
using zsm::storage::KvStoreType;

namespace {

std::string now_text() {
  return core::VaultDescriptor::created_at_text(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

// Fills the fields that both record types share. The id joins vault and record, as in
// "vault:v1:r7", so it stays the same across refreshes, while both timestamps are the time of this
// build, not of the record.
core::SavedConnection vault_connection(const core::VaultDescriptor& descriptor, const Record& record,
                                       core::VaultRecordType type, bool has_password) {
  core::SavedConnection connection;
  connection.id = fmt::format("vault:{}:{}", descriptor.vault_id, record.uid);
  connection.name = record.title;
  connection.has_password = has_password;
  connection.created_at = now_text();
  connection.updated_at = connection.created_at;
  connection.source = core::ConnectionSource::Vault;
  connection.vault = core::VaultBinding{descriptor.vault_id, descriptor.name, record.uid, type, has_password};
  return connection;
}

// Returns a pointer into records, so the vector must outlive it; null when no uid matches.
const Record* find_record(const std::vector<Record>& records, std::string_view uid) {
  const auto found = std::ranges::find_if(records, [&](const Record& r) { return r.uid == uid; });
  return found == records.end() ? nullptr : &*found;
}

// Takes no lock itself: callers hold the shared mutex, which lets fetch_credentials_blocking call
// it twice under one lock. The listing passes an empty uids list to put no filter on the records.
std::expected<std::vector<Record>, VaultError> fetch_records(SecretsManager& client, std::vector<std::string> uids) {
  auto records = client.get_secrets_with_options(QueryOptions{std::move(uids), {}, true});
  if (!records) return std::unexpected(VaultError::zsm(records.error().display()));
  return std::move(*records);
}

}  // namespace

// Works only for a store held in memory; another kind gives an Internal error.
std::expected<zsm::storage::ConfigMap, VaultError> extract_storage(const KvStoreType& store) {
  const auto* in_memory = store.in_memory();
  if (in_memory == nullptr) return std::unexpected(VaultError::internal("expected InMemory storage on SecretsManager"));
  auto map = in_memory->read_storage();
  if (!map) return std::unexpected(VaultError::zsm(fmt::format("read_storage: {}", map.error().display())));
  return std::move(*map);
}

// Folds a failed read, an absent key and an empty value into none, so callers cannot tell them
// apart.
std::optional<std::string> read_config_key(const KvStoreType& store, ConfigKeys key) {
  auto map = extract_storage(store);
  if (!map) return std::nullopt;
  const auto found = map->find(key);
  if (found == map->end() || found->second.empty()) return std::nullopt;
  return found->second;
}

// Writes the map as a JSON object under the names from json_name, then encodes that text as
// base64. dump throws on a string that is not valid UTF-8, which is caught here and returned as an
// Internal error.
std::expected<core::SecretString, VaultError> export_config_base64(const KvStoreType& store) {
  auto map = extract_storage(store);
  if (!map) return std::unexpected(std::move(map.error()));
  zsm::dto::SecretJson object = zsm::dto::SecretJson::object();
  for (const auto& [key, value] : *map) {
    const auto name = zsm::config_keys::json_name(key);
    object[zsm::SecretString(name.begin(), name.end())] = zsm::SecretString(value.begin(), value.end());
  }
  zsm::SecretString text;
  try {
    text = object.dump();
  } catch (const std::exception& e) {
    return std::unexpected(VaultError::internal(fmt::format("serialize config: {}", e.what())));
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::string encoded = zsm::utils::bytes_to_base64(zsm::ByteView(bytes, text.size()));
  core::SecretString result(encoded);
  std::fill(encoded.begin(), encoded.end(), '\0');
  return result;
}

// Beyond creating the client, checks that four configuration keys are present and not empty: a
// configuration with a host name but no private key is refused here rather than at the first
// fetch.
std::expected<SecretsManager, VaultError> build_secrets_manager_from_config(std::string_view text) {
  auto store = zsm::storage::InMemoryKeyValueStorage::create(text);
  if (!store) return std::unexpected(VaultError::bind_failed());
  auto client = SecretsManager::create(zsm::core::ClientOptions::new_client_options(std::move(*store)));
  if (!client) return std::unexpected(VaultError::bind_failed());
  auto map = extract_storage(client->config);
  if (!map) return std::unexpected(std::move(map.error()));
  for (const ConfigKeys key :
       {ConfigKeys::KeyHostname, ConfigKeys::KeyClientId, ConfigKeys::KeyAppKey, ConfigKeys::KeyPrivateKey}) {
    const auto found = map->find(key);
    if (found == map->end() || found->second.empty()) return std::unexpected(VaultError::bind_failed());
  }
  return std::move(*client);
}

// Tries the input as a finished configuration first, and on any failure as a one-time token with
// an empty store. A configuration therefore binds without a fetch here, while a token needs one.
// Errors from creating the token's client or from its fetch are logged in detail, and the caller
// sees only BindFailed.
std::expected<BindingResult, VaultError> try_bind(const core::SecretString& input) {
  auto client = build_secrets_manager_from_config(input.expose_secret());
  if (!client) {
    auto store = zsm::storage::InMemoryKeyValueStorage::create(std::nullopt);
    if (!store) {
      return std::unexpected(VaultError::zsm(fmt::format("InMemoryKeyValueStorage::new: {}", store.error().display())));
    }
    auto options = zsm::core::ClientOptions::new_client_options(std::move(*store));
    options.token = zsm::SecretString(input.expose_secret().begin(), input.expose_secret().end());
    auto created = SecretsManager::create(std::move(options));
    if (!created) {
      logging::warn(kVaultClientTarget, "Zevrin Vault: SecretsManager::new failed",
                    {logging::field("error", created.error().display())});
      return std::unexpected(VaultError::bind_failed());
    }
    // The first fetch completes the binding: the application key lands in the configuration.
    if (auto fetched = created->get_secrets({}); !fetched) {
      logging::warn(kVaultClientTarget, "Zevrin Vault: one-time-token bind failed",
                    {logging::field("error", fetched.error().display())});
      return std::unexpected(VaultError::bind_failed());
    }
    client = std::move(*created);
  }
  // Exported only now, because a token's configuration is complete only after that fetch. The host
  // name and client id are also read before the client is moved into the result.
  auto config = export_config_base64(client->config);
  if (!config) return std::unexpected(std::move(config.error()));
  auto hostname = read_config_key(client->config, ConfigKeys::KeyHostname);
  auto client_id = read_config_key(client->config, ConfigKeys::KeyClientId);
  return BindingResult{std::move(*config), std::move(*client), std::move(hostname), std::move(client_id)};
}

// The saved connection carries the has_password flag but not the password itself: the flag is
// taken first, then the parsed password is dropped.
core::SavedConnection build_saved_connection_creds(const core::VaultDescriptor& descriptor, const Record& record,
                                                   DbCredentialsRecord parsed) {
  core::SavedConnection connection =
      vault_connection(descriptor, record, core::VaultRecordType::DatabaseCredentials, parsed.password.has_value());
  connection.database_type = std::string(core::json_form(parsed.database_type));
  connection.host = std::move(parsed.host);
  connection.port = parsed.port;
  connection.database = std::move(parsed.database);
  connection.username = std::move(parsed.login);
  parsed.password.reset();
  return connection;
}

// The user name is left unset, since it lives in the linked user record, and has_password means
// that a credential uid is known. The caller must therefore fill credential_uid from the links
// before calling.
core::SavedConnection build_saved_connection_pam(const core::VaultDescriptor& descriptor, const Record& record,
                                                 PamDatabaseRecord parsed) {
  core::SavedConnection connection =
      vault_connection(descriptor, record, core::VaultRecordType::PamDatabase, parsed.credential_uid.has_value());
  connection.database_type = std::string(core::json_form(parsed.database_type));
  connection.host = std::move(parsed.host);
  connection.port = parsed.port;
  connection.database = std::move(parsed.database);
  return connection;
}

// State and cache sit behind shared pointers, so copies, such as the one captured by
// fetch_credentials, lock the same mutex and see the same cached list.
VaultClient::VaultClient(core::VaultDescriptor descriptor, SecretsManager client, Cache::Clock clock)
    : descriptor_(std::move(descriptor)),
      shared_(std::make_shared<Shared>(std::move(client))),
      cache_(std::make_shared<Cache>(std::move(clock))) {}

VaultClient VaultClient::from_parts(core::VaultDescriptor descriptor, SecretsManager client, Cache::Clock clock) {
  return VaultClient(std::move(descriptor), std::move(client), std::move(clock));
}

// The empty clock passed at the end makes the cache use the steady clock.
VaultTask<VaultClient> VaultClient::open(core::VaultDescriptor descriptor, core::SecretString config,
                                         std::chrono::milliseconds limit) {
  // Named before awaiting: GCC 12 destroys a closure built inside a co_await expression twice.
  auto build = [config = std::move(config)] { return build_secrets_manager_from_config(config.expose_secret()); };
  auto task = run_blocking_with_timeout<SecretsManager>(limit, std::move(build));
  auto built = co_await std::move(task);
  if (!built) co_return std::unexpected(std::move(built.error()));
  co_return VaultClient(std::move(descriptor), std::move(*built), {});
}

VaultTask<BindingResult> VaultClient::redeem_token(core::SecretString input, std::chrono::milliseconds limit) {
  auto bind = [input = std::move(input)] { return try_bind(input); };
  auto task = run_blocking_with_timeout<BindingResult>(limit, std::move(bind));
  co_return co_await std::move(task);
}

std::optional<std::string> VaultClient::client_id() const {
  std::lock_guard lock(shared_->mutex);
  return read_config_key(shared_->client.config, ConfigKeys::KeyClientId);
}

// Turns the vault's database records into connections while holding the mutex. A record that does
// not parse is logged and skipped, so it cannot hide the others; other record types are passed
// over without a log line.
std::expected<std::vector<core::SavedConnection>, VaultError> VaultClient::fetch_and_build(
    const std::shared_ptr<Shared>& shared, const core::VaultDescriptor& descriptor) {
  std::lock_guard lock(shared->mutex);
  auto records = fetch_records(shared->client, {});
  if (!records) return std::unexpected(std::move(records.error()));
  std::vector<core::SavedConnection> connections;
  auto skipped = [](const char* line, const Record& record, const ParseError& error) {
    logging::warn(kVaultClientTarget, line,
                  {logging::field("uid", record.uid), logging::field("title", record.title),
                   logging::field("error", error.display())});
  };
  for (const Record& record : *records) {
    if (record.record_type == "databaseCredentials") {
      auto parsed = parse_database_credentials(record_data(record));
      if (!parsed) {
        skipped("vault: skipped databaseCredentials record (parse error)", record, parsed.error());
        continue;
      }
      connections.push_back(build_saved_connection_creds(descriptor, record, std::move(*parsed)));
    } else if (record.record_type == "pamDatabase") {
      auto parsed = parse_pam_database(record_data(record));
      if (!parsed) {
        skipped("vault: skipped pamDatabase record (parse error)", record, parsed.error());
        continue;
      }
      // The uid in the record itself wins; the links are searched only when it is absent. This
      // must come before the build, which derives has_password from it.
      if (!parsed->credential_uid) parsed->credential_uid = pam_link_credential_uid(record.links);
      connections.push_back(build_saved_connection_pam(descriptor, record, std::move(*parsed)));
    }
  }
  return connections;
}

// Dropping the entry first makes a forced refresh miss the cache; if that fetch then fails, no
// older list is left to serve. The closure owns its shared pointer and descriptor copy, so the
// blocking work does not reach back into this object.
VaultTask<std::vector<core::SavedConnection>> VaultClient::list_connections(bool force_refresh) const {
  if (force_refresh) cache_->invalidate();
  auto fetch = [shared = shared_, descriptor = descriptor_]() -> VaultTask<std::vector<core::SavedConnection>> {
    try {
      auto call = core::start_blocking([shared, descriptor] { return fetch_and_build(shared, descriptor); });
      co_return co_await call.wait();
    } catch (const std::exception& e) {
      co_return std::unexpected(VaultError::internal(fmt::format("spawn_blocking: {}", e.what())));
    }
  };
  auto task = cache_->get_or_refresh(std::move(fetch));
  co_return co_await std::move(task);
}

// Database credential records hold login and password themselves. A PAM record only points at a
// user record, by its own credential uid or else by its links, so a second fetch reads that user.
// The type argument decides which parser runs, not the record's own type. A missing password in
// the first case, or no credential uid in the second, gives NoCredentials.
std::expected<VaultCredentials, VaultError> VaultClient::fetch_credentials_blocking(std::string_view record_uid,
                                                                                    core::VaultRecordType type) const {
  std::lock_guard lock(shared_->mutex);
  const std::string uid(record_uid);
  auto records = fetch_records(shared_->client, {uid});
  if (!records) return std::unexpected(std::move(records.error()));
  // The answer is searched by uid rather than taken as the first record, so an empty or unrelated
  // answer becomes NotFound.
  const Record* record = find_record(*records, uid);
  if (record == nullptr) return std::unexpected(VaultError::not_found(uid));

  if (type == core::VaultRecordType::DatabaseCredentials) {
    auto parsed = parse_database_credentials(record_data(*record));
    if (!parsed) return std::unexpected(VaultError::parse_failed(uid, std::move(parsed.error())));
    if (!parsed->password) return std::unexpected(VaultError::no_credentials(uid));
    return VaultCredentials{std::move(parsed->login), std::move(*parsed->password)};
  }

  auto parsed = parse_pam_database(record_data(*record));
  if (!parsed) return std::unexpected(VaultError::parse_failed(uid, std::move(parsed.error())));
  std::optional<std::string> credential_uid = parsed->credential_uid;
  if (!credential_uid) credential_uid = pam_link_credential_uid(record->links);
  if (!credential_uid) return std::unexpected(VaultError::no_credentials(uid));
  auto users = fetch_records(shared_->client, {*credential_uid});
  if (!users) return std::unexpected(std::move(users.error()));
  const Record* user = find_record(*users, *credential_uid);
  if (user == nullptr) return std::unexpected(VaultError::not_found(*credential_uid));
  auto signed_in = parse_pam_user(record_data(*user));
  if (!signed_in) return std::unexpected(VaultError::parse_failed(uid, std::move(signed_in.error())));
  return VaultCredentials{std::move(signed_in->login), std::move(signed_in->password)};
}

// The closure captures a copy of the client, so the blocking work does not depend on this object's
// lifetime; the copy still locks the same mutex.
VaultTask<VaultCredentials> VaultClient::fetch_credentials(std::string record_uid, core::VaultRecordType type) const {
  try {
    auto call = core::start_blocking([self = *this, record_uid = std::move(record_uid), type] {
      return self.fetch_credentials_blocking(record_uid, type);
    });
    co_return co_await call.wait();
  } catch (const std::exception& e) {
    co_return std::unexpected(VaultError::internal(fmt::format("spawn_blocking: {}", e.what())));
  }
}

// Runs on the calling thread and waits for the mutex as well as the vault, so call it only where
// blocking is acceptable.
std::expected<void, VaultError> VaultClient::delete_record_blocking(std::string_view record_uid) const {
  std::lock_guard lock(shared_->mutex);
  auto deleted = shared_->client.delete_secret({std::string(record_uid)});
  if (!deleted) return std::unexpected(VaultError::zsm(deleted.error().display()));
  return {};
}

}  // namespace zevrindb::storage::vault
