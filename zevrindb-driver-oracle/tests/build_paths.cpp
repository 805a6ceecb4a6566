// The build's own outputs, named here alone: these paths differ per build
// folder, so every other test source stays the same in any clone.
#include "oracle_test_support.hpp"

namespace zevrindb::driver_oracle::testing {

std::string oic_probe_program() { return ZEVRINDB_OIC_PROBE; }
std::string oracle_child_program() { return ZEVRINDB_ORACLE_CHILD; }
std::string oic_stub_dir() { return ZEVRINDB_OIC_STUB_DIR; }

}  // namespace zevrindb::driver_oracle::testing
