/*
 * Reads, deletes and migrates the AI secrets stored per storage namespace and provider: the API
 * key, the credentials and the custom headers. The shared namespace also has older entries whose
 * names carry no namespace. Reads of the key and the headers try the scoped entry first and then
 * the older one, while deletes take both so that an old value cannot resurface. With no secret
 * store a lookup reports no secret instead of an error; an error from the store ends the operation
 * and is passed on.
 */
#include "zevrindb/sdk/ai_secrets.hpp"

#include "lib/engine_state.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/secret_keys.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace json = core::json;
using core::CustomHeaderEntry;
using core::SecretString;
using core::ZevrinDbError;

namespace {

using Status = std::expected<void, ZevrinDbError>;

constexpr std::string_view kCustomHeadersLegacyKey = "ai:custom:headers";

// The older form of a header list: {"X-Team": "blue", ...}.
struct HeaderObject {
  std::vector<CustomHeaderEntry> entries;
};

// Each name in the object becomes one entry, in the order of the text; repeated names are not
// merged here. The entry is added before its value is read, so a failure half way leaves a partial
// list that must not be used.
void read_json(json::Reader& r, HeaderObject& headers) {
  if (r.peek() != json::ValueKind::Object) r.fail_invalid_type("a map");
  r.begin_object();
  while (auto name = r.next_key()) {
    CustomHeaderEntry& entry = headers.entries.emplace_back();
    entry.key = std::string(*name);
    core::read_json(r, entry.value);
  }
}

// Stops at the first failure, so the keys after the failing one are still in the store when an
// error comes back.
Status delete_each(core::SecretStore& store, std::initializer_list<std::string> keys) {
  for (const std::string& key : keys) {
    if (auto deleted = store.delete_secret(key); !deleted) return deleted;
  }
  return {};
}

}  // namespace

// The older entry has no namespace in its name and belongs to the shared namespace, so clearing
// another namespace must leave it alone.
Status delete_ai_api_key(core::SecretStore& store, std::string_view storage_namespace, std::string_view provider) {
  if (auto deleted = store.delete_secret(ai_api_key_secret_key(storage_namespace, provider)); !deleted) return deleted;
  if (storage_namespace != kSharedNamespace) return {};
  return store.delete_secret(legacy_ai_api_key_secret_key(provider));
}

// Outside the shared namespace the three scoped entries are all there is to delete. For the shared
// one the older entries follow, and a failure at one step skips the later ones.
Status delete_ai_provider_secrets(core::SecretStore& store, std::string_view storage_namespace,
                                  std::string_view provider) {
  auto scoped = delete_each(store, {ai_secret_key(storage_namespace, provider, "api-key"),
                                    ai_secret_key(storage_namespace, provider, "credentials"),
                                    ai_secret_key(storage_namespace, provider, "headers")});
  if (!scoped || storage_namespace != kSharedNamespace) return scoped;
  if (auto api_key = delete_ai_api_key(store, storage_namespace, provider); !api_key) return api_key;
  auto legacy = delete_each(store, {std::string("ai:") + std::string(provider) + ":credentials",
                                    std::string("ai:") + std::string(provider) + ":headers"});
  if (!legacy || provider != "custom") return legacy;
  return store.delete_secret(kCustomHeadersLegacyKey);
}

// Accepts the list form first and the older object form second. When both fail, the first
// character that is not white space picks the error to report: a text starting with a bracket gets
// the list reader's message, anything else the object reader's.
std::expected<std::vector<CustomHeaderEntry>, ZevrinDbError> parse_custom_headers(const SecretString& text) {
  const std::string_view raw = text.expose_secret();
  auto as_list = json::from_text<std::vector<CustomHeaderEntry>>(raw);
  if (as_list) return std::move(*as_list);
  auto as_object = json::from_text<HeaderObject>(raw);
  if (as_object) return std::move(as_object->entries);
  // Report the form the text claims to be.
  const bool is_list = core::trim_white_space(raw).starts_with('[');
  const json::JsonError& error = is_list ? as_list.error() : as_object.error();
  return std::unexpected(
      ZevrinDbError::internal("Failed to deserialize custom headers from keychain: " + error.message));
}

std::expected<std::optional<SecretString>, ZevrinDbError> AiService::get_ai_api_key(std::string_view storage_namespace,
                                                                                    std::string_view provider) {
  if (!s_.secret_store) return std::nullopt;
  auto scoped = s_.secret_store->get_secret(ai_api_key_secret_key(storage_namespace, provider));
  // The older entry is consulted after a clean miss in the shared namespace. A store error is
  // returned as it is, because treating it as a miss could bring back a key that the scoped entry
  // has replaced.
  if (!scoped || *scoped || storage_namespace != kSharedNamespace) return scoped;
  return s_.secret_store->get_secret(legacy_ai_api_key_secret_key(provider));
}

std::expected<std::optional<SecretString>, ZevrinDbError> AiService::get_ai_credentials(
    std::string_view storage_namespace, std::string_view provider) {
  if (!s_.secret_store) return std::nullopt;
  return s_.secret_store->get_secret(ai_secret_key(storage_namespace, provider, "credentials"));
}

std::expected<std::optional<std::vector<CustomHeaderEntry>>, ZevrinDbError> AiService::get_ai_custom_headers(
    std::string_view storage_namespace, std::string_view provider) {
  if (!s_.secret_store) return std::nullopt;
  auto stored = s_.secret_store->get_secret(ai_secret_key(storage_namespace, provider, "headers"));
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Custom headers have an older entry for the "custom" provider in the shared namespace alone; a
  // scoped value, when present, wins over it.
  if (!*stored && provider == "custom" && storage_namespace == kSharedNamespace) {
    stored = s_.secret_store->get_secret(kCustomHeadersLegacyKey);
    if (!stored) return std::unexpected(std::move(stored.error()));
  }
  if (!*stored) return std::nullopt;
  auto parsed = parse_custom_headers(**stored);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return std::move(*parsed);
}

// Moves an older API key to its scoped name. The copy is written before the old entry is deleted,
// so a failed write leaves the key where it was and the call can be repeated. With no older entry,
// a second run changes nothing.
Status AiService::migrate_legacy_ai_api_key(std::string_view storage_namespace, std::string_view provider) {
  if (!s_.secret_store || storage_namespace != kSharedNamespace) return {};
  const std::string legacy_key = legacy_ai_api_key_secret_key(provider);
  auto legacy = s_.secret_store->get_secret(legacy_key);
  if (!legacy) return std::unexpected(std::move(legacy.error()));
  if (!*legacy) return {};
  const std::string scoped_key = ai_api_key_secret_key(storage_namespace, provider);
  auto scoped = s_.secret_store->get_secret(scoped_key);
  if (!scoped) return std::unexpected(std::move(scoped.error()));
  // A scoped key already present wins; the legacy value is then dropped.
  if (!*scoped) {
    if (auto stored = s_.secret_store->set_secret(scoped_key, **legacy); !stored) return stored;
  }
  return s_.secret_store->delete_secret(legacy_key);
}

}  // namespace zevrindb::sdk
