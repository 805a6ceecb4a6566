#include "zevrindb/core/app_version.hpp"

namespace zevrindb::core {

const std::string_view kAppVersion = ZEVRINDB_APP_VERSION;

}  // namespace zevrindb::core
