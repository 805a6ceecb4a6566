#pragma once

// One step of the start-up migration of legacy keychain entries.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/traits/secret_store.hpp"

namespace zevrindb::sdk {

struct MigrationReport {
  std::uint64_t migrated = 0;       // entries copied
  std::uint64_t skipped = 0;        // keys with no legacy entry
  std::vector<std::string> errors;  // "{kind} read failed: {}" / "{kind} write failed: {}"
};

// Copies the entry under `key` from `from` to `to`, tallying the outcome in
// `report`; `kind` labels it in the report and the log.
void copy_one(const core::SecretStore& from, core::SecretStore& to, std::string_view key, std::string_view kind,
              MigrationReport& report);

}  // namespace zevrindb::sdk
