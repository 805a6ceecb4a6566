#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "lib/saved_connect/steps.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/sdk/connector.hpp"

namespace zevrindb::sdk::detail {

using core::ZevrinDbError;

namespace {

core::MissingDatabaseRecordType missing_database_record_type(core::VaultRecordType type) {
  return type == core::VaultRecordType::PamDatabase ? core::MissingDatabaseRecordType::PamDatabase
                                                    : core::MissingDatabaseRecordType::DatabaseCredentials;
}

using FetchResult = std::expected<VaultCredentials, ZevrinDbError>;

boost::asio::awaitable<FetchResult> fetch_credentials(std::shared_ptr<VaultClientHandle> client, std::string record_uid,
                                                      core::VaultRecordType type) {
  auto fetch = [client, record_uid, type]() -> FetchResult {
    try {
      return client->fetch_credentials(record_uid, type);
    } catch (const std::exception& e) {
      // The vault's own errors come mapped; a fetch that died is reported as the vault's failure.
      return std::unexpected(
          ZevrinDbError::internal(fmt::format("Zevrin Vault: credential fetch task failed: {}", e.what())));
    }
  };
  co_return co_await core::run_blocking(std::move(fetch));
}

}  // namespace

SavedConnectResult connect_vault_record(ZevrinDb& engine, SavedConnectRequest request, VaultConnId target) {
  if (auto opened = co_await engine.vaults().ensure_vault_client(engine, request.storage_namespace, target.vault_id);
      !opened) {
    co_return std::unexpected(std::move(opened.error()));
  }
  const std::shared_ptr<VaultClientHandle> client = engine.vaults().get(request.storage_namespace, target.vault_id);
  if (!client) {
    co_return std::unexpected(ZevrinDbError::internal(fmt::format("Zevrin Vault '{}' not attached", target.vault_id)));
  }
  auto listed = co_await client->list_connections();
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  const auto found = std::ranges::find_if(
      *listed, [&](const core::SavedConnection& c) { return c.vault && c.vault->record_uid == target.record_uid; });
  if (found == listed->end()) {
    co_return std::unexpected(ZevrinDbError::not_found(
        fmt::format("Vault record '{}' not found in vault '{}'", target.record_uid, target.vault_id)));
  }
  const core::SavedConnection record = std::move(*found);
  const core::VaultBinding binding = *record.vault;

  // A shared vault's record is checked like a local one, its SQLite file included.
  if (auto checked = co_await check_saved_target(record, request.resolver); !checked) {
    co_return std::unexpected(std::move(checked.error()));
  }

  std::optional<core::SecretString> password = std::move(request.password_override);
  auto borrow = engine.connector().entra_borrow_for(record, request.for_mcp, password);
  // Without a lender the vault's own credentials are used.
  const bool borrowed = borrow.outcome == Connector::EntraBorrow::Outcome::Borrowed;
  if (borrowed) password = std::move(borrow.token);

  VaultCredentials credentials;
  if (binding.has_credentials) {
    auto fetched = co_await fetch_credentials(client, binding.record_uid, binding.record_type);
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    credentials = std::move(*fetched);
  }

  const auto kind = core::database_type_from_str(record.database_type);
  if (!kind) co_return std::unexpected(ZevrinDbError::internal(kind.error()));
  core::SecretString settled = password ? std::move(*password) : std::move(credentials.password);
  password.reset();
  credentials.password.clear();
  const core::ConnectionInfo info =
      saved_connection_info(record, *kind, std::move(credentials.login), std::move(settled));

  auto token = co_await connect_record(engine, info, request, borrowed);
  if (!token) {
    if (auto* missing = token.error().get_if<core::errors::MissingDatabase>()) {
      core::errors::MissingDatabase enriched = *missing;
      enriched.record_title = record.name;
      enriched.vault_name = binding.vault_name;
      enriched.record_type = missing_database_record_type(binding.record_type);
      co_return std::unexpected(ZevrinDbError(std::move(enriched)));
    }
    co_return std::unexpected(std::move(token.error()));
  }
  auto rechecked =
      co_await engine.connector().recheck_entra_lender(record.name, *token, record.host, record.port, borrowed);
  if (!rechecked) co_return std::unexpected(std::move(rechecked.error()));
  co_return std::move(*token);
}

}  // namespace zevrindb::sdk::detail
