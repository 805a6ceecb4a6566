#pragma once

// One reading of URLs for every check that decides where the program may
// connect: the host a check sees must be the host the request reaches. Read
// as browsers read them (the WHATWG URL Standard): tabs and line breaks
// dropped, "\" as "/" in web schemes, any number of slashes after "http:",
// and the host normalised — percent-escapes decoded, international names in
// their ASCII form (UTS 46 through libidn2, whatever the process locale),
// IPv4 in decimal, hex and octal forms written as dotted decimal, IPv6
// compressed in brackets, default ports dropped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zevrindb::core::net {

struct WebUrl {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  // The serialised host: an ASCII lower-case name, a dotted IPv4 address or
  // an IPv6 address in brackets. None for URLs without one ("data:...").
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // only when given and not the scheme's default
  std::string rest;                   // path, query and fragment as written

  bool has_credentials() const noexcept { return !username.empty() || !password.empty(); }
  // The explicit port, else the scheme's default: 80 for http and ws, 443 for
  // https and wss, 21 for ftp, 443 for any other scheme.
  std::uint16_t port_or_default() const noexcept;
  // The URL written again with the normalised host, for a client that must
  // not read the host a second time.
  std::string href() const;
};

// None when the text is not an absolute URL.
std::optional<WebUrl> read_url(std::string_view text);

}  // namespace zevrindb::core::net
