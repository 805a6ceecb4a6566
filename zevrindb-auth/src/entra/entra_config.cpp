#include <cstdlib>

#include "zevrindb/auth/entra.hpp"
#include "zevrindb/base/settings.hpp"

namespace zevrindb::auth {

namespace {

// A placeholder for the application's registered public client id, which the
// deployment supplies (ZEVRINDB_ENTRA_CLIENT_ID) until it is built in; and
// the global cloud's authority.
constexpr std::string_view kDefaultClientId = "5e3c1d2a-8f4b-4c6e-9a7d-2b1f0e9c8d7a";
constexpr std::string_view kDefaultTenant = "organizations";
constexpr std::string_view kDefaultAuthority = "https://login.microsoftonline.com";

std::string env_or(base::Setting setting, std::string_view fallback) {
  const char* value = base::raw(setting);
  return value != nullptr ? std::string(value) : std::string(fallback);
}

}  // namespace

EntraConfig EntraConfig::from_env() {
  return EntraConfig{env_or("ZEVRINDB_ENTRA_CLIENT_ID", kDefaultClientId),
                     env_or("ZEVRINDB_ENTRA_TENANT", kDefaultTenant),
                     env_or("ZEVRINDB_ENTRA_AUTHORITY", kDefaultAuthority)};
}

std::string EntraConfig::token_url() const { return authority + "/" + tenant + "/oauth2/v2.0/token"; }

}  // namespace zevrindb::auth
