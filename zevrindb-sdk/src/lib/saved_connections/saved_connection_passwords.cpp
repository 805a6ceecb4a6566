/*
 * Keeps a saved connection's profile entry and its password in the secret store in step. Upserting
 * settles which entry the incoming connection belongs to, derives the secret key from that id,
 * decides what happens to the password, and writes the entry last. The id has to be final before
 * the key is built, since the key embeds it. Reading tries the namespace-scoped key first and
 * falls back to the unscoped one, copying what it finds so that later reads can use the scoped
 * key.
 */
#include <algorithm>

#include "lib/engine_common.hpp"
#include "lib/engine_state.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/saved_connections.hpp"
#include "zevrindb/sdk/secret_keys.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace logging = core::logging;
using core::SavedConnection;
using core::SecretString;
using core::ZevrinDbError;

namespace {

// A token-only SQL Server connection: its token is kept in memory only.
bool signs_in_with_token(const SavedConnection& connection) {
  if (!connection.advanced_options) return false;
  const auto* mssql = connection.advanced_options->get_if<core::MssqlAdvancedOptions>();
  return mssql != nullptr && mssql->auth_mode == core::MssqlAuthMode::aad_token;
}

}  // namespace

// The password argument has three meanings: absent keeps the stored one unless the target changed,
// empty deletes it, and any other value replaces it. Token sign-in drops it in all three cases.
// Errors are returned before saved_connections is modified, so the list then stays as it was.
std::expected<SavedConnections::UpsertOutcome, ZevrinDbError> SavedConnections::upsert_saved_connection(
    core::Profile& profile, std::string_view storage_namespace, SavedConnection connection,
    const std::optional<SecretString>& password) {
  auto& saved = profile.saved_connections;
  const auto with_id = [&](std::string_view id) {
    return std::ranges::find_if(saved, [&](const SavedConnection& c) { return c.id == id; });
  };

  // A second save of the same target updates the first instead of duplicating it.
  if (!saved.empty() && with_id(connection.id) == saved.end()) {
    // Runs only when the id is unknown: an entry saved under its own id is updated even if another
    // one shares its identity.
    const auto same = std::ranges::find_if(saved, [&](const SavedConnection& existing) {
      return existing.source == core::ConnectionSource::Local && existing.same_identity(connection);
    });
    if (same != saved.end()) {
      logging::info(detail::kSdkTarget,
                    "Save matches an existing connection's identity — updating it instead of duplicating",
                    {logging::field("existing_id", same->id), logging::field("incoming_id", connection.id)});
      // Taking over the existing id makes the key below and the final lookup land on that entry:
      // an incoming id b that matches entry a is saved as a, under a's name.
      connection.id = same->id;
      connection.name = same->name;
    }
  }
  const std::string key = saved_connection_secret_key(storage_namespace, connection.id);

  if (!password) {
    const auto kept_entry =
        std::ranges::find_if(saved, [&](const SavedConnection& c) { return c.id == connection.id && c.has_password; });
    if (kept_entry != saved.end()) {
      // A kept password may only follow the record to the same target.
      const bool kept = kept_entry->credential_target_kept_by(connection);
      connection.has_password = kept;
      if (!kept && s_.secret_store) {
        if (auto deleted = s_.secret_store->delete_secret(key); !deleted) {
          logging::warn(detail::kSdkTarget, "Saved connection target changed; could not delete its stored password",
                        {logging::field("conn_id", connection.id), logging::field("error", deleted.error().message())});
        }
      }
    }
  }

  if (signs_in_with_token(connection)) {
    if (password && !password->empty()) {
      logging::info(detail::kSdkTarget, "Azure AD connection saved without the token (memory-only by design)",
                    {logging::field("conn_id", connection.id)});
    }
    // Clears whatever an earlier password sign-in left under this key; the result is ignored and
    // has_password becomes false either way.
    if (s_.secret_store) (void)s_.secret_store->delete_secret(key);
    connection.has_password = false;
  } else if (password) {
    if (s_.secret_store) {
      auto stored =
          password->empty() ? s_.secret_store->delete_secret(key) : s_.secret_store->set_secret(key, *password);
      if (!stored) return std::unexpected(std::move(stored.error()));
      connection.has_password = !password->empty();
    } else if (!password->empty()) {
      return std::unexpected(ZevrinDbError::internal(
          "Secret store not available — cannot store password. Use environment variables in server mode."));
    }
  }

  // Taken before the connection is moved into the list, because its id cannot be relied on
  // afterwards.
  SavedConnections::UpsertOutcome outcome{connection.id, profile.storage_vault_id.has_value()};
  if (const auto existing = with_id(connection.id); existing != saved.end()) {
    // These two belong to the stored entry, so an update carries them over instead of taking the
    // caller's values.
    connection.zsm_record_uid = existing->zsm_record_uid;
    connection.created_at = existing->created_at;
    *existing = std::move(connection);
  } else {
    saved.push_back(std::move(connection));
  }
  return outcome;
}

std::expected<std::optional<SecretString>, ZevrinDbError> SavedConnections::read_saved_connection_password(
    std::string_view storage_namespace, std::string_view connection_id) {
  if (!s_.secret_store) return std::nullopt;
  const std::string scoped_key = saved_connection_secret_key(storage_namespace, connection_id);
  auto scoped = s_.secret_store->get_secret(scoped_key);
  // Returns on a store error as well as on a hit; only a successful lookup without a value goes on
  // to the legacy key.
  if (!scoped || *scoped) return scoped;

  auto legacy = s_.secret_store->get_secret(legacy_saved_connection_secret_key(connection_id));
  if (!legacy || !*legacy) return legacy;
  // Copied, not moved: other namespaces on this machine may still need it.
  if (auto copied = s_.secret_store->set_secret(scoped_key, **legacy); copied) {
    logging::info(detail::kSdkTarget,
                  "Copied legacy unscoped saved-connection password to user-scoped keychain key (legacy slot left in "
                  "place so co-located users can still migrate)",
                  {logging::field("conn_id", connection_id)});
  } else {
    logging::warn(detail::kSdkTarget,
                  "Saved-connection migration: failed to write user-scoped keychain entry; reconnect will retry the "
                  "legacy fallback next time",
                  {logging::field("conn_id", connection_id), logging::field("error", copied.error().message())});
  }
  // The password is returned whether or not the copy worked.
  return legacy;
}

}  // namespace zevrindb::sdk
