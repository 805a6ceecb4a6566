#pragma once

#include <cstdint>
#include <string>

namespace zevrindb::testing {

// Sends `line` and a newline to 127.0.0.1:`port` on a new connection and
// returns the first line answered, without its newline; empty when the
// connection fails or nothing comes within `timeout_ms`. The control ports
// of the scripted peers speak this way.
std::string exchange_line(std::uint16_t port, const std::string& line, int timeout_ms = 10000);

}  // namespace zevrindb::testing
