#pragma once

#include <string>
#include <vector>

#include "zevrindb/core/entities/connection/vault_binding.hpp"
#include "zevrindb/core/entities/storage_models/saved_connection.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/sdk/engine_service.hpp"

namespace zevrindb::sdk {

class AttachedVaults : public detail::EngineService {
 public:
  using EngineService::EngineService;

  // A vault attached to a namespace lists its database records among the
  // saved connections. Its exported configuration lives only in the secret
  // store; the profile keeps its descriptor. Each needs the vault registry
  // (the default seam); binding and opening give up after its limit.

  // Opens and registers the vault unless it is registered already.
  Result<void> ensure_vault_client(std::string user, std::string vault_id);
  // Binds the token (trimmed; an exported configuration also serves), stores
  // the configuration, appends the descriptor and registers the client. A
  // failed profile update deletes the stored configuration again.
  Result<core::VaultDescriptor> add_vault(std::string user, std::string token, std::string name);
  // Removes the descriptor first; only then the stored configuration and the
  // registration, so a failed update leaves the vault usable. An unknown id
  // succeeds.
  Result<void> remove_vault(std::string user, std::string vault_id);
  // The vault's connections fetched afresh (and cached again).
  Result<std::vector<core::SavedConnection>> refresh_vault(std::string user, std::string vault_id);
  Result<std::vector<core::VaultDescriptor>> list_vault_descriptors(std::string user);
};

template <>
AttachedVaults& service_of<AttachedVaults>(ZevrinDb& engine) noexcept;

}  // namespace zevrindb::sdk
