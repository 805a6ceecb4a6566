/*
 * Wipes the program's stored data and reports what was removed. The steps run in a fixed order:
 * collect the secret keys while the profile can still be read, stop storage writes, lock the
 * vault, then delete keys, keychain items and files. A failed step does not stop the later ones;
 * most failures are added to the report's errors, and the returned report is the only result.
 */
#include <fmt/format.h>

#include "lib/engine_state.hpp"
#include "lib/factory_reset/reset_steps.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/app_reset.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/secret_keys.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace fs = std::filesystem;
namespace logging = core::logging;

namespace {

constexpr std::string_view kTarget = "zevrindb_sdk::factory_reset";

bool missing(const std::error_code& error) { return error == std::errc::no_such_file_or_directory; }

// The report is the user's own screen: an internal failure shows its text.
std::string failure_text(const core::ZevrinDbError& error) {
  if (const auto* internal = error.get_if<core::errors::Internal>()) return internal->message;
  return error.message();
}

}  // namespace

boost::asio::awaitable<FactoryResetReport> AppReset::factory_reset(FactoryResetScope scope) {
  FactoryResetReport report;

  // Read before the cache is dropped: it may hold connections not yet flushed.
  std::optional<core::Profile> shared_profile;
  if (s_.storage_repo) {
    auto loaded = co_await s_.storage_repo->load_profile(std::string(kSharedNamespace));
    if (loaded) {
      shared_profile = std::move(*loaded);
    } else {
      logging::debug(kTarget, "factory_reset: profile load failed: " + loaded.error().message());
    }
  }
  // Without a loaded profile this passes null, so the reset still goes on with whatever keys can
  // be named without one.
  const std::vector<std::string> keys = detail::reset_secret_keys(shared_profile ? &*shared_profile : nullptr);

  // Nothing cached may reach storage again once the files are gone.
  if (s_.storage_repo) co_await s_.storage_repo->stop_writes();

  // Locked before its file is deleted further down, so that the vault is not left open over a file
  // that is gone.
  if (s_.lockable_vault) s_.lockable_vault->lock();
  db_.mcp().mcp_drop_kept_credentials();

  if (s_.master_key_store) {
    auto deleted = co_await s_.master_key_store->delete_();
    if (deleted) {
      report.master_key_deleted = true;
    } else {
      report.errors.push_back(fmt::format("master key delete: {}", deleted.error().message()));
    }
  }

  if (s_.legacy_secret_store) {
    for (const std::string& key : keys) {
      if (auto deleted = s_.legacy_secret_store->delete_secret(key)) {
        ++report.legacy_keychain_entries_deleted;
      } else {
        // Failures here are only logged and do not appear in the report's errors, unlike those of
        // the other deletions.
        logging::debug(kTarget, "legacy delete failed: " + deleted.error().message(), {logging::field("key", key)});
      }
    }
  }
  // Whatever else the program filed under its keychain service goes too.
  if (scope.delete_keychain_items) {
    if (auto purged = scope.delete_keychain_items()) {
      // Adds to the count from the loop above: 3 keys deleted there and 2 items purged here are
      // reported as 5.
      report.legacy_keychain_entries_deleted += *purged;
    } else {
      report.errors.push_back(fmt::format("keychain items delete: {}", failure_text(purged.error())));
    }
  }

  if (s_.secrets_vault_path) {
    std::error_code error;
    fs::remove(*s_.secrets_vault_path, error);
    // A file that was already absent counts as deleted, since the wanted end state is reached.
    if (!error || missing(error)) {
      report.secrets_file_deleted = true;
    } else {
      report.errors.push_back(fmt::format("secrets.enc delete: {}", error.message()));
    }
    if (s_.secrets_vault_path->has_parent_path()) {
      // The data directory is taken to be the folder holding the secrets file. With no such path
      // configured, or one without a parent, this wipe is skipped.
      const fs::path data_dir = s_.secrets_vault_path->parent_path();
      auto removed = detail::remove_app_data(data_dir, scope.data_dir_entries);
      if (removed) {
        report.files_removed = *removed;
      } else {
        report.errors.push_back(fmt::format("data dir wipe ({}): {}", data_dir.string(), removed.error().message()));
      }
    }
  }

  for (const fs::path& path : s_.factory_reset_extra_paths) {
    std::error_code error;
    fs::remove_all(path, error);  // a link goes as a link
    if (!error || missing(error)) {
      // Counts paths that are now absent, not paths that existed: two configured paths, one of
      // them missing from the start, give 2.
      ++report.extra_paths_wiped;
    } else {
      report.errors.push_back(fmt::format("extra path wipe ({}): {}", path.string(), error.message()));
    }
  }

  // Logged even when errors were collected, so "complete" means that the steps were attempted; the
  // errors field tells how many problems were recorded.
  logging::warn(
      kTarget, "factory reset complete \u2014 caller must quit + restart",
      {logging::field("master_key_deleted", report.master_key_deleted),
       logging::field("secrets_file_deleted", report.secrets_file_deleted),
       logging::field("files_removed", report.files_removed),
       logging::field("legacy_keychain_entries_deleted", report.legacy_keychain_entries_deleted),
       logging::field("extra_paths_wiped", report.extra_paths_wiped), logging::field("errors", report.errors.size())});
  co_return report;
}

}  // namespace zevrindb::sdk
