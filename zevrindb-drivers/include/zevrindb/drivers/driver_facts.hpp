#pragma once

// What the programs need to know of particular drivers, asked here so that
// nothing above the registry names a driver.

#include <filesystem>
#include <vector>

namespace zevrindb::drivers {

// Whether the dynamic loader can load the Oracle Instant Client (probed once
// per process and cached).
bool oracle_client_available();

// The entries the drivers keep in the data directory, relative to it: a
// factory reset removes them.
std::vector<std::filesystem::path> driver_data_entries();

}  // namespace zevrindb::drivers
