#pragma once

#include <string>

#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::server::routes {

struct SetLogLevelRequest {
  std::string level;  // a log filter directive, passed unchanged to the log controller
};

struct OpenUrlRequest {
  std::string url;
};

void read_json(core::json::Reader& r, SetLogLevelRequest& value);
void read_json(core::json::Reader& r, OpenUrlRequest& value);

}  // namespace zevrindb::server::routes
