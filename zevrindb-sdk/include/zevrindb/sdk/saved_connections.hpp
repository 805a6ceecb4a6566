#pragma once

// The namespace's saved connections, local and vault-sourced, with their
// passwords in the secret store.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/entities/storage_models/profile.hpp"
#include "zevrindb/core/entities/storage_models/saved_connection.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/secret_string.hpp"
#include "zevrindb/sdk/engine_service.hpp"

namespace zevrindb::sdk {

class SavedConnections : public detail::EngineService {
 public:
  using EngineService::EngineService;

  struct UpsertOutcome {
    std::string id;                  // the saved record's final id
    bool has_storage_vault = false;  // the profile names a storage vault
  };

  // The namespace's own connections in stored order, then each registered
  // vault's, in descriptor order, without the vault copies of local
  // connections (matched by `zsm_record_uid`). A vault that cannot be opened
  // or listed contributes nothing and is logged.
  Result<std::vector<core::SavedConnection>> get_saved_connections_unified(std::string storage_namespace);

  // Saves the record (its options redacted for storage) into the namespace's
  // profile, merging it into a local connection of the same identity, and
  // stores, keeps or deletes its password: absent keeps what the record's
  // credential target allows, empty deletes, non-empty stores. Returns the
  // final id; with a storage vault, the connections are then pushed to it
  // (a failed push is only logged).
  Result<std::string> save_connection(std::string storage_namespace, core::SavedConnection connection,
                                      std::optional<core::SecretString> password);

  // Under the namespace's profile lock, once the profile has loaded: deletes
  // the stored password and the unscoped legacy key (a failure ends the
  // operation with the profile unchanged), then every record with the id;
  // then the storage vault's mirror record. True when that record could not
  // be removed: it is kept as a pending deletion for the next push. An
  // unknown id succeeds.
  Result<bool> delete_saved_connection(std::string storage_namespace, std::string connection_id);

  // The body of save_connection, run under the namespace's profile lock on a
  // freshly loaded profile. On failure the profile must be discarded.
  std::expected<UpsertOutcome, core::ZevrinDbError> upsert_saved_connection(
      core::Profile& profile, std::string_view storage_namespace, core::SavedConnection connection,
      const std::optional<core::SecretString>& password);

  // The scoped password, else the legacy unscoped one, which is then copied
  // to the scoped key (and left in place). None without a secret store.
  std::expected<std::optional<core::SecretString>, core::ZevrinDbError> read_saved_connection_password(
      std::string_view storage_namespace, std::string_view connection_id);

  // Saves the connection the session has open (its options redacted, its
  // host list only for PostgreSQL) into the session's namespace, with the
  // session's password when it has one. Returns the stored id: an existing
  // connection's when the identity matches. SessionNotFound for an unknown
  // token; Internal "No credentials available for this session" when the
  // session keeps no connection settings.
  Result<std::string> save_current_connection(std::string token, std::string name);
};

template <>
SavedConnections& service_of<SavedConnections>(ZevrinDb& engine) noexcept;

}  // namespace zevrindb::sdk
