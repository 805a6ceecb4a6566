#include <cstdlib>

#include "zevrindb/auth/entra.hpp"

namespace zevrindb::auth {

namespace {

// The public client registered for this application, and the global cloud's
// authority; deployments override both through the environment.
constexpr std::string_view kDefaultClientId = "5e3c1d2a-8f4b-4c6e-9a7d-2b1f0e9c8d7a";
constexpr std::string_view kDefaultTenant = "organizations";
constexpr std::string_view kDefaultAuthority = "https://login.microsoftonline.com";

std::string env_or(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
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
