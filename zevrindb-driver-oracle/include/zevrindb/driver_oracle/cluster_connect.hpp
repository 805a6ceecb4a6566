#pragma once

// Connect strings for thick mode: the EZConnect Plus form built from the
// connection's hosts, or the user's own string, and the connect time-outs put
// into them so the client library itself stops waiting for a silent server.

#include <cstdint>
#include <expected>
#include <string>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/error.hpp"

namespace zevrindb::driver_oracle {

// The trimmed connection_string_override when one is set (blank fails);
// otherwise "//h:p/svc" (TLS: "tcps://h:p/svc") for one host and
// "tcp://h1:p1,h2:p2/svc" (or "tcps://") for several, with
// "?load_balance=on" when load_balance is true and there are several hosts.
std::expected<std::string, core::ZevrinDbError> build_connect_string(const core::ConnectionInfo& info);

// Appends transport_connect_timeout and connect_timeout of `secs` seconds as
// EZConnect query parameters.
void append_connect_timeouts(std::string& connect_string, std::uint32_t secs);

// Bounds a user-written connect string where its form allows: a string that
// already names CONNECT_TIMEOUT is left alone, a descriptor gets the pair
// right after its first "(DESCRIPTION...=", an EZConnect string gets the
// query parameters. False, with the string unchanged, when it is a bare net
// service alias or a descriptor without the expected shape.
bool try_inject_override_timeouts(std::string& connect_string, std::uint32_t secs);

}  // namespace zevrindb::driver_oracle
