/*
 * Settles which server host the client talks to. One candidate text is chosen by precedence: the
 * environment, then a non-empty stored host, then the caller's host or the default region's. The
 * candidate is then read as a region name or, failing that, as a URL or bare host cut down to its
 * host part.
 */
#include <cstdlib>

#include "helpers/url_host.hpp"
#include "log.hpp"
#include "utils/utf8.hpp"
#include "zevrin_secrets_manager_core/constants.hpp"
#include "zevrin_secrets_manager_core/helpers.hpp"
#include "zevrindb/base/settings.hpp"

namespace zevrin_secrets_manager_core::helpers {
namespace {

constexpr std::string_view kTarget = "zevrin_secrets_manager_core::helpers";

std::string environment_host() {
  const char* value = zevrindb::base::raw("ZSM_HOSTNAME");
  if (value == nullptr || utils::utf8_error(value)) return {};
  return value;
}

}  // namespace

std::expected<std::string, ZSMRError> get_servers(std::string client_host, storage::KvStoreType config) {
  const std::string from_environment = environment_host();
  const auto servers = constants::get_zevrin_servers();
  const std::string& default_host = servers.at(std::string(constants::kDefaultRegion));

  // A failed read counts as no stored host.
  std::optional<std::string> stored;
  if (auto read = config.get(storage::ConfigKeys::KeyHostname)) stored = std::move(*read);

  std::string candidate;
  if (!from_environment.empty()) {
    candidate = from_environment;
  } else if (stored && !stored->empty()) {
    candidate = *stored;
  } else if (stored) {
    // The caller's host counts only here, where a stored host exists but is empty.
    candidate = client_host.empty() ? default_host : client_host;
  } else {
    candidate = default_host;
  }

  std::string result;
  if (auto region = servers.find(candidate); region != servers.end()) {
    result = region->second;
  } else {
    const std::string url = candidate.find("http") != std::string::npos ? candidate : "https://" + candidate;
    result = url_host(url).value_or(url);
  }
  target_logger(kTarget)->debug("zevrin hostname resolved to: {}", result);
  return result;
}

}  // namespace zevrin_secrets_manager_core::helpers
