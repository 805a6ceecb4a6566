#pragma once

namespace zevrindb::driver_oracle {

// Whether the dynamic loader can load the Oracle Instant Client library
// ("libclntsh.so"). Probed once per process on first call and cached: a
// client installed while the program runs is seen only after a restart.
bool is_oic_available();

}  // namespace zevrindb::driver_oracle
