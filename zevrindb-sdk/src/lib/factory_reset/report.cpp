/*
 * Describes the reset report's JSON shape once, as a table of member pointers, and writes a report
 * through it. It also supplies the sorted list of AI provider ids that reset_secret_keys walks, so
 * that secrets the profile no longer mentions are covered too.
 */
#include <algorithm>

#include "zevrindb/ai/factory.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/sdk/factory_reset.hpp"

namespace zevrindb::sdk {

namespace {

namespace json = core::json;

// A new report field reaches the JSON only when it is added here as well.
constexpr auto kReportShape = json::record(
    "FactoryResetReport", json::required("master_key_deleted", &FactoryResetReport::master_key_deleted),
    json::required("secrets_file_deleted", &FactoryResetReport::secrets_file_deleted),
    json::required("files_removed", &FactoryResetReport::files_removed),
    json::required("legacy_keychain_entries_deleted", &FactoryResetReport::legacy_keychain_entries_deleted),
    json::required("extra_paths_wiped", &FactoryResetReport::extra_paths_wiped),
    json::required("errors", &FactoryResetReport::errors));

}  // namespace

void write_json(core::json::Writer& w, const FactoryResetReport& report) {
  json::write_record(w, report, kReportShape);
}

// Built on the first call and then shared: a function-local static is initialised once even with
// several threads, and the reference stays valid until the program exits.
const std::vector<std::string>& factory_reset_provider_ids() {
  // The provider factories the program registers; their secrets may exist
  // even when the stored settings no longer name them.
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> listed;
    for (auto& [id, name] : ai::default_factory().supported_providers()) listed.push_back(std::move(id));
    std::ranges::sort(listed);
    return listed;
  }();
  return ids;
}

}  // namespace zevrindb::sdk
