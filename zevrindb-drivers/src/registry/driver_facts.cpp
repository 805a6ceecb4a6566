/*
 * Forwards both questions to the Oracle driver, so callers learn the answers without including
 * that driver's headers.
 */
#include "zevrindb/drivers/driver_facts.hpp"

#include "zevrindb/driver_oracle/oic_detect.hpp"
#include "zevrindb/driver_oracle/proxy_tls.hpp"

namespace zevrindb::drivers {

bool oracle_client_available() { return driver_oracle::is_oic_available(); }

std::vector<std::filesystem::path> driver_data_entries() {
  return {std::filesystem::path(driver_oracle::kProxyTlsFolder)};
}

}  // namespace zevrindb::drivers
