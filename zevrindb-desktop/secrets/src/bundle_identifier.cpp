#include "zevrindb/desktop/bundle_identifier.hpp"

namespace zevrindb::desktop {

std::string_view bundle_identifier() noexcept { return ZEVRINDB_BUNDLE_ID; }

}  // namespace zevrindb::desktop
