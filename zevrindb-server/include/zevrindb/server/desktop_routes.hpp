#pragma once

#include <string_view>
#include <vector>

#include "zevrindb/server/router.hpp"

namespace zevrindb::server {

// Routes the desktop program adds to its own server for one run (the bridge
// of a headless run). Set before `start_server`; every router built afterwards
// carries them. They pass every layer except the session and approval gate:
// each handler authenticates its caller itself.
void set_desktop_routes(std::vector<ExtraRoute> routes);
std::vector<ExtraRoute> desktop_routes();
// Whether `pattern` (a request's matched route) is one of them.
bool is_desktop_route(std::string_view pattern);

}  // namespace zevrindb::server
