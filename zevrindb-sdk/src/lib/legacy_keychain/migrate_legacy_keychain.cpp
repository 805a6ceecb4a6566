/*
 * Runs the legacy keychain copy for an engine: picks the stores, loads the shared profile, hands
 * the copy to the blocking pool and logs the totals. Secrets that fail one by one are listed in
 * the report's errors and the call still succeeds; a locked vault or a profile that cannot be
 * loaded fails it as a whole.
 */
#include "lib/engine_common.hpp"
#include "lib/engine_state.hpp"
#include "lib/legacy_keychain/copy_legacy_secrets.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/secret_keys.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

MasterKey::Result<MigrationReport> MasterKey::migrate_legacy_keychain(std::shared_ptr<core::SecretStore> legacy) {
  // An explicit store wins over the engine's own. With either side of the copy absent there is
  // nothing to do, and the empty report is returned even while locked.
  if (!legacy) legacy = s_.legacy_secret_store;
  if (!s_.secret_store || !legacy) co_return MigrationReport{};
  if (is_locked()) co_return std::unexpected(core::errors::Locked{});
  if (!s_.storage_repo) co_return MigrationReport{};

  auto profile = co_await s_.storage_repo->load_profile(std::string(kSharedNamespace));
  if (!profile) co_return std::unexpected(std::move(profile.error()));

  // Keychain reads block (a Secret Service may even ask to unlock its
  // collection), so the copy runs on the blocking pool.
  auto copy = [items = detail::legacy_items_of(std::move(*profile)), legacy = std::move(legacy),
               destination = s_.secret_store] { return detail::copy_legacy_secrets(items, *legacy, *destination); };
  MigrationReport report = co_await core::run_blocking(std::move(copy));

  namespace logging = core::logging;
  logging::info(detail::kSdkTarget, "legacy keychain migration complete",
                {logging::field("migrated", report.migrated), logging::field("skipped", report.skipped),
                 logging::field("errors", report.errors.size())});
  co_return report;
}

}  // namespace zevrindb::sdk
