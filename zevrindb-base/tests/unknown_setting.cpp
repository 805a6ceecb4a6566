// Compiled by the settings compile check: a name missing from the settings
// table must not compile. ZEVRINDB_KNOWN_SETTING builds the control case.
#include "zevrindb/base/settings.hpp"

#ifdef ZEVRINDB_KNOWN_SETTING
const char* read_setting() { return zevrindb::base::raw("ZEVRINDB_DATA_DIR"); }
#else
const char* read_setting() { return zevrindb::base::raw("ZEVRINDB_DATA_DIRECTORY"); }
#endif
