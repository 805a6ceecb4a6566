#include "zevrindb/keychain/bundle_identifier.hpp"

namespace zevrindb::os_keychain {

std::string_view bundle_identifier() noexcept { return ZEVRINDB_BUNDLE_ID; }

}  // namespace zevrindb::os_keychain
