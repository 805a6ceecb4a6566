#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tidewire/secret.hpp"
#include "tidewire/transport/tls.hpp"

namespace tidewire {

struct ServiceName {
  std::string name;
};
struct Sid {
  std::string sid;
};
// What the listener is asked for: a database service or an instance.
using ServiceId = std::variant<ServiceName, Sid>;

// The settings of one connection. It is moved into the connection and kept
// for its life; the password is wiped when the `Config` goes away.
struct Config {
  ServiceId service = ServiceName{};
  std::string host;
  std::string username;
  Secret password;
  std::optional<TlsConfig> tls;
  // Bounds the whole connect: TCP, TLS and the session handshake.
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(30);
  // Bounds every wait for the server once connected (each packet of an
  // answer, each write), so a silent server ends a call in a time-out; 0
  // waits without bound.
  std::chrono::nanoseconds read_timeout = std::chrono::minutes(5);
  std::size_t statement_cache_size = 20;
  std::uint32_t sdu = 8192;
  std::uint16_t port = 1521;
  std::uint16_t charset_id = 873;
  std::uint16_t ncharset_id = 2000;
  bool use_tls = false;
  // Connect through the authenticating proxy leg, which logs on for the client.
  bool proxy_inject = false;

  // Attaches TLS options (replacing earlier ones) and turns TLS on.
  Config tls_config(TlsConfig options) &&;
  // "host:port", unbracketed.
  std::string socket_addr() const;
  // The connect descriptor of the CONNECT packet.
  std::string build_connect_string() const;
  // The service name or SID text.
  const std::string& service_text() const;
};

// `value` without "(", ")" and "=", so it cannot open or close a descriptor part.
std::string sanitize_descriptor_value(std::string_view value);

}  // namespace tidewire
