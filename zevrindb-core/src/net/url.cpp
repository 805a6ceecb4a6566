#include "zevrindb/core/net/url.hpp"
#include "zevrindb/base/percent_decode.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <idn2.h>

namespace zevrindb::core::net {

namespace {

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Leading and trailing C0 controls and spaces go, tabs and line breaks
// anywhere.
std::string strip(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// One IPv4 part: decimal, "0x" hex or "0" octal; none when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int d = radix == 16 ? base::hex_digit_value(c) : (digit(c) ? c - '0' : -1);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // past every limit; stays too big
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? host.npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// A host whose last label is a number is an IPv4 address or nothing.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::ranges::all_of(last, digit)) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> read_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// "[...]" compressed: the longest run of two or more zero pieces as "::".
std::optional<std::string> read_ipv6(std::string_view inner) {
  std::array<unsigned char, 16> bytes{};
  if (::inet_pton(AF_INET6, std::string(inner).c_str(), bytes.data()) != 1) return std::nullopt;
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
  std::size_t best = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) best = i, best_length = j - i;
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::string piece;
    for (unsigned v = pieces[i]; v != 0 || piece.empty(); v >>= 4) piece.insert(piece.begin(), kHex[v & 0xF]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

bool forbidden_domain_byte(unsigned char c) {
  return c <= 0x20 || c == 0x7F ||
         std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

// The domain in ASCII: lower-cased when already ASCII, else UTS 46 with
// libidn2 (nontransitional, as browsers map it).
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii = std::ranges::none_of(domain, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  bool punycode = false;
  for (std::string_view label : split_dots(domain)) {
    if (label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-') {
      punycode = true;
    }
  }
  if (ascii && !punycode) {
    std::string out = domain;
    std::ranges::transform(out, out.begin(), lower);
    return out;
  }
  char* converted = nullptr;
  if (idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK) {
    return std::nullopt;
  }
  std::string out(converted);
  idn2_free(converted);
  std::ranges::transform(out, out.begin(), lower);
  return out;
}

std::optional<std::string> read_host(std::string_view text, bool special) {
  if (text.starts_with('[')) {
    if (!text.ends_with(']')) return std::nullopt;
    return read_ipv6(text.substr(1, text.size() - 2));
  }
  if (!special) {
    // An opaque host is kept as written.
    for (char c : text) {
      if (c != '%' && forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return std::string(text);
  }
  if (text.empty()) return std::nullopt;
  const auto ascii = domain_to_ascii(base::percent_decode(text));
  if (!ascii || ascii->empty()) return std::nullopt;
  if (std::ranges::any_of(*ascii, [](char c) { return forbidden_domain_byte(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) return read_ipv4(*ascii);
  return ascii;
}

}  // namespace

std::uint16_t WebUrl::port_or_default() const noexcept {
  if (port) return *port;
  return default_port(scheme).value_or(443);
}

std::string WebUrl::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (has_credentials()) out += username + (password.empty() ? "" : ":" + password) + "@";
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (rest.starts_with("//")) {
    out += "//";  // an empty authority, or the path would read as one
  }
  return out + rest;
}

std::optional<WebUrl> read_url(std::string_view text) {
  std::string input = strip(text);
  if (input.empty() || !alpha(input[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < input.size() && (alpha(input[colon]) || digit(input[colon]) ||
                                  std::string_view("+-.").find(input[colon]) != std::string_view::npos)) {
    ++colon;
  }
  if (colon == input.size() || input[colon] != ':') return std::nullopt;

  WebUrl url;
  url.scheme = input.substr(0, colon);
  std::ranges::transform(url.scheme, url.scheme.begin(), lower);
  const bool special = is_special(url.scheme);
  std::string_view rest = std::string_view(input).substr(colon + 1);
  std::string slashed;
  if (special) {
    // Web schemes read "\" as "/" before the query.
    const std::size_t query = rest.find_first_of("?#");
    slashed = std::string(rest);
    std::replace(slashed.begin(), query == std::string_view::npos ? slashed.end() : slashed.begin() + query, '\\', '/');
    rest = slashed;
    if (url.scheme == "file") {
      if (!rest.starts_with("//")) {
        url.rest = std::string(rest);
        return url;
      }
      rest.remove_prefix(2);
    } else {
      while (rest.starts_with('/')) rest.remove_prefix(1);
    }
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else {
    url.rest = std::string(rest);
    return url;
  }

  const std::size_t end = std::min(rest.find_first_of(special ? "/?#" : "/?#"), rest.size());
  std::string_view authority = rest.substr(0, end);
  url.rest = std::string(rest.substr(end));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t split = userinfo.find(':');
    url.username = std::string(userinfo.substr(0, split));
    if (split != std::string_view::npos) url.password = std::string(userinfo.substr(split + 1));
    authority.remove_prefix(at + 1);
  }

  // The port follows the last ":" outside brackets.
  std::string_view host_text = authority;
  const std::size_t bracket = authority.rfind(']');
  const std::size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
    host_text = authority.substr(0, port_colon);
    const std::string_view digits = authority.substr(port_colon + 1);
    if (!std::ranges::all_of(digits, digit)) return std::nullopt;
    if (!digits.empty()) {
      std::uint32_t value = 0;
      for (char c : digits) {
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
      }
      if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
    }
  }
  if (host_text.empty()) {
    // A port or user information needs a host to belong to.
    if (host_text.data() != authority.data() || host_text.size() != authority.size() || url.has_credentials() ||
        rest.substr(0, end).find('@') != std::string_view::npos) {
      return std::nullopt;
    }
    if (special && url.scheme != "file") return std::nullopt;
    return url;
  }
  url.host = read_host(host_text, special);
  if (!url.host) return std::nullopt;
  return url;
}

}  // namespace zevrindb::core::net
