#pragma once

#include <string>

#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::server::routes {

struct StartRequest {
  bool open_browser = false;
};

// What the sign-in callback page posts back: the values of the redirect.
struct CallbackRequest {
  std::string state;
  std::string code;
};

struct PollRequest {
  std::string flow_id;
};

void read_json(core::json::Reader& r, StartRequest& value);
void read_json(core::json::Reader& r, CallbackRequest& value);
void read_json(core::json::Reader& r, PollRequest& value);

}  // namespace zevrindb::server::routes
