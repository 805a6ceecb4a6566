#pragma once

#include <map>
#include <string>

#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes {

// The built handlers by route-table name. A route whose name is missing here
// answers NOT_SUPPORTED until its module binds it.
std::map<std::string, Handler, std::less<>> bound_handlers();

}  // namespace zevrindb::server::routes
