#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zevrindb/base/secret_string.hpp"

namespace tds {

// A password or token: wiped when destroyed, never printed.
using Secret = zevrindb::base::SecretString;

struct SqlLogin {
  std::string user;
  Secret password;
};

// Windows sign-in over NTLMv2. A user written "DOMAIN\user" is split at the
// first backslash; otherwise no domain is sent.
struct NtlmLogin {
  std::string user;
  Secret password;
};

// Entra ID access token, sent as the federated-authentication security token.
struct AccessToken {
  Secret token;
};

using Authentication = std::variant<SqlLogin, NtlmLogin, AccessToken>;

enum class Encryption : std::uint8_t {
  Required,  // the whole session runs inside TLS, or the connection fails
  None,      // nothing is encrypted, the login included
};

struct Config {
  std::string host = "localhost";
  std::uint16_t port = 1433;
  Authentication auth = SqlLogin{};
  std::string database;  // empty: the login's default database
  std::string application_name;
  Encryption encryption = Encryption::Required;
  // Skips certificate validation (chain and host name). Only on explicit request.
  bool trust_server_certificate = false;
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Bounds prelogin, TLS negotiation and login together; none by default.
  std::optional<std::chrono::milliseconds> handshake_timeout;
  std::uint32_t packet_size = 4096;
};

}  // namespace tds
