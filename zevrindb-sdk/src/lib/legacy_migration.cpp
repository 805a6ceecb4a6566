/*
 * Copies one secret between stores under an unchanged key and adds one outcome to the report: an
 * error, a skip when the source has no value, or a migrated entry. It writes without looking at
 * the destination, so copy_if_free checks that first.
 */
#include "zevrindb/sdk/legacy_migration.hpp"

#include <fmt/format.h>

#include "lib/engine_common.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::sdk {

void copy_one(const core::SecretStore& from, core::SecretStore& to, std::string_view key, std::string_view kind,
              MigrationReport& report) {
  auto value = from.get_secret(key);
  if (!value) {
    report.errors.push_back(fmt::format("{} read failed: {}", kind, value.error().message()));
    return;
  }
  if (!*value) {
    ++report.skipped;
    return;
  }
  if (auto written = to.set_secret(key, **value); !written) {
    report.errors.push_back(fmt::format("{} write failed: {}", kind, written.error().message()));
    return;
  }
  ++report.migrated;
  core::logging::info(detail::kSdkTarget, "migration: copied legacy keychain entry",
                      {core::logging::field("kind", kind)});
}

}  // namespace zevrindb::sdk
