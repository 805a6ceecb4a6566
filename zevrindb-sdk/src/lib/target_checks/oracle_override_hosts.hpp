#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zevrindb::sdk::detail {

// The hosts an Oracle connect-string override names: every HOST= value of a
// connect descriptor (any letter case), or the hosts of an EZConnect string
// ("[scheme://][//]host[:port][,host[:port]...]/service..."). None for a bare
// net service alias, which the client resolves from its own configuration.
std::vector<std::string> oracle_override_hosts(std::string_view connect_string);

}  // namespace zevrindb::sdk::detail
