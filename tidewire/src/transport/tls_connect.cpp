/*
 * Starts TLS on an open stream in a fixed order: build the client configuration, check the server
 * name, then hand both to the stream. A bad configuration or name is thus reported before
 * start_tls is called.
 */
#include "transport/tls_connect.hpp"

#include <arpa/inet.h>

#include <fmt/format.h>

namespace tidewire {
namespace {

bool is_ip_address(const std::string& name) {
  // Sized for an IPv6 address, the larger of the two forms written to it.
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, name.c_str(), buf) == 1 || ::inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

// Why `name` is not a DNS name, or empty when it is one.
std::string dns_name_fault(std::string_view name) {
  // One trailing dot, as in "db.example.", is accepted, while "." alone becomes the empty name.
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty()) return "the name is empty";
  if (name.size() > 253) return "the name is longer than 253 characters";
  std::size_t label_length = 0;
  char previous = '.';
  for (char c : name) {
    if (c == '.') {
      if (label_length == 0) return "the name has an empty label";
      if (previous == '-') return "a label ends with '-'";
      label_length = 0;
    } else {
      const bool allowed =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!allowed) {
        // Control characters are described instead of being copied into the message.
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? "the name holds a control character"
                                                                 : fmt::format("the name holds the character '{}'", c);
      }
      if (c == '-' && label_length == 0) return "a label starts with '-'";
      if (++label_length > 63) return "a label is longer than 63 characters";
    }
    previous = c;
  }
  // The last label has no dot behind it, so the loop has not checked its end.
  if (previous == '-') return "a label ends with '-'";
  return {};
}

}  // namespace

Status check_tls_server_name(const std::string& name) {
  // Addresses go first, since the colons of an IPv6 address would fail the DNS check.
  if (is_ip_address(name)) return {};
  if (std::string fault = dns_name_fault(name); !fault.empty()) {
    return fail(errors::Internal{
        fmt::format("Invalid server name for TLS: {:?} is not a DNS name or IP address: {}", name, fault)});
  }
  return {};
}

Status connect_tls(OracleStream& stream, const TlsConfig& config, const std::string& host) {
  auto client_config = build_client_config(config);
  if (!client_config) return fail(std::move(client_config.error()));
  const std::string& server_name = config.server_name ? *config.server_name : host;
  if (auto named = check_tls_server_name(server_name); !named) return named;
  return stream.start_tls(std::move(*client_config), server_name);
}

}  // namespace tidewire
