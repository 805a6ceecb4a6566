/*
 * Turns a Config into the socket address and the connect descriptor sent to the listener.
 * Descriptor values are inserted without quoting: the user name is stripped of structural
 * characters here, while open_state checks host and service before it connects.
 */
#include "tidewire/config.hpp"

#include <fmt/format.h>

namespace tidewire {

// Giving TLS options also switches TLS on. The config is consumed and handed back, so calls can be
// chained.
Config Config::tls_config(TlsConfig options) && {
  tls = std::move(options);
  use_tls = true;
  return std::move(*this);
}

std::string Config::socket_addr() const { return fmt::format("{}:{}", host, port); }

const std::string& Config::service_text() const {
  if (const auto* sid = std::get_if<Sid>(&service)) return sid->sid;
  return std::get<ServiceName>(service).name;
}

std::string Config::build_connect_string() const {
  // The proxy leg ends TLS at the proxy, which speaks plain TCP to the listener.
  const char* protocol = use_tls && !proxy_inject ? "TCPS" : "TCP";
  std::string connect_data = std::holds_alternative<Sid>(service) ? fmt::format("(SID={})", service_text())
                                                                  : fmt::format("(SERVICE_NAME={})", service_text());
  if (proxy_inject) {
    connect_data +=
        fmt::format("(CID=(PROGRAM=zevrindb)(HOST=zevrindb)(USER={}))", sanitize_descriptor_value(username));
  }
  return fmt::format("(DESCRIPTION=(ADDRESS=(PROTOCOL={})(HOST={})(PORT={}))(CONNECT_DATA={}))", protocol, host, port,
                     connect_data);
}

// Drops the characters that structure a descriptor instead of escaping them: "a(b)=c" becomes
// "abc".
std::string sanitize_descriptor_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '(' && c != ')' && c != '=') out.push_back(c);
  }
  return out;
}

}  // namespace tidewire
