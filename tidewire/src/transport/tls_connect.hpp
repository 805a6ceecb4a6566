#pragma once

#include <string>

#include "tidewire/error.hpp"
#include "tidewire/transport/tls.hpp"
#include "transport/oracle_stream.hpp"

namespace tidewire {

// Fails with `Internal` "Invalid server name for TLS: ..." unless `name` is
// an IP address or a DNS name.
Status check_tls_server_name(const std::string& name);

// Builds the client configuration from `config`, checks the server name (the
// options' own, else `host`) and runs the handshake over `stream`.
Status connect_tls(OracleStream& stream, const TlsConfig& config, const std::string& host);

}  // namespace tidewire
