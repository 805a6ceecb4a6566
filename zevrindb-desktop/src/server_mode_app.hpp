#pragma once

#include <expected>
#include <string>

#include "zevrindb/server/state.hpp"

namespace zevrindb_desktop {

struct Shell;

// The configuration of a server-mode run, from the environment:
// ZEVRINDB_HOST (default 127.0.0.1) and ZEVRINDB_PORT (default 0, any free
// port) for the address, ZEVRINDB_URL_LOGIN_KEY (standard base64 of 32
// bytes) selecting sealed URL sign-in, plain without it. Fails with the
// reason a value cannot be used.
std::expected<zevrindb::server::ServerConfig, std::string> server_mode_config();

// The server as the gateway runs it: standalone clear, no window, keychain,
// secrets file or MCP; storage from the environment. Prints its address as
// the first line on standard error and runs until SIGINT or SIGTERM.
// Returns the exit status.
int run_server_mode(Shell& shell);

}  // namespace zevrindb_desktop
