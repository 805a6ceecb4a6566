#include "helpers/url_host.hpp"
#include "zevrindb/base/percent_decode.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <curl/curl.h>

namespace zevrin_secrets_manager_core::helpers {
namespace {

struct UrlFree {
  void operator()(CURLU* p) const { curl_url_cleanup(p); }
};

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::string strip(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  std::copy_if(text.begin(), text.end(), std::back_inserter(out),
               [](char c) { return c != '\t' && c != '\n' && c != '\r'; });
  return out;
}

// The host and port of an authority: user information (up to the last "@") is dropped.
std::string_view host_and_port(std::string_view authority) {
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return authority;
}

// libcurl checks the host (IPv4 forms, IPv6 literals, forbidden characters, the
// port range). Its conversion of international names to ASCII depends on the
// process locale; where it fails the name is kept as written.
std::optional<std::string> curl_host(const std::string& url, bool special) {
  std::unique_ptr<CURLU, UrlFree> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* raw = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &raw, special ? CURLU_PUNYCODE : 0) != CURLUE_OK || raw == nullptr) {
    if (raw) curl_free(raw);
    if (!special || curl_url_get(handle.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK || raw == nullptr)
      return std::nullopt;
  }
  std::string host(raw);
  curl_free(raw);
  if (host.empty()) return std::nullopt;
  // Domains of the special schemes are compared and written in lower case.
  if (special) std::transform(host.begin(), host.end(), host.begin(), ascii_lower);
  return host;
}

}  // namespace

std::optional<std::string> url_host(std::string_view text) {
  const std::string input = strip(text);
  // An absolute URL starts with a scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  if (input.empty() || !ascii_alpha(input[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < input.size() && (ascii_alpha(input[colon]) || ascii_digit(input[colon]) || input[colon] == '+' ||
                                  input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  if (colon == input.size() || input[colon] != ':') return std::nullopt;
  std::string scheme = input.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), ascii_lower);
  std::string_view rest = std::string_view(input).substr(colon + 1);

  static constexpr std::array<std::string_view, 5> kSpecial{"http", "https", "ws", "wss", "ftp"};
  const bool special = std::find(kSpecial.begin(), kSpecial.end(), scheme) != kSpecial.end();
  const bool file = scheme == "file";
  auto is_slash = [&](char c) { return c == '/' || ((special || file) && c == '\\'); };

  if (special) {
    // Any run of slashes (either kind) may separate the scheme from the host.
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  } else {
    if (rest.size() < 2 || !is_slash(rest[0]) || !is_slash(rest[1])) return std::nullopt;  // no authority, no host
    rest.remove_prefix(2);
  }
  const auto end = std::find_if(rest.begin(), rest.end(), [&](char c) { return is_slash(c) || c == '?' || c == '#'; });
  std::string_view authority = host_and_port(rest.substr(0, static_cast<std::size_t>(end - rest.begin())));
  std::string hostport = special || file ? zevrindb::base::percent_decode(authority) : std::string(authority);
  if (hostport.empty()) return std::nullopt;
  if (file) {
    std::string lowered = hostport;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
    if (lowered == "localhost") return std::nullopt;
  }
  return curl_host(scheme + "://" + hostport + "/", special || file);
}

}  // namespace zevrin_secrets_manager_core::helpers
