#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zevrindb/core/json/fwd.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::server::routes {

// One further host of a multi-host connection.
struct ConnectHost {
  std::string host;
  std::optional<std::uint16_t> port;
};

// The body of POST /api/connect and /api/connect/test: a connection typed
// into the connect screen.
struct ConnectRequest {
  std::string type;
  std::string host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> username;
  std::optional<core::SecretString> password;
  std::optional<std::string> database;
  std::optional<std::string> ssl_mode;
  std::optional<std::string> user_id;
  std::optional<std::vector<ConnectHost>> hosts;
  // Tagged by "driver"; read into the connection model's options by the connect route.
  std::optional<core::json::JsonValue> advanced_options;
  bool additive = false;
  std::optional<std::string> saved_password_id;
};

void read_json(core::json::Reader& r, ConnectHost& value);
void read_json(core::json::Reader& r, ConnectRequest& value);

}  // namespace zevrindb::server::routes
