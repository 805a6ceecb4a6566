#include "lib/target_checks/endpoint_url.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>

#include <curl/curl.h>

namespace zevrindb::sdk::detail {
namespace {

struct UrlFree {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string strip(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  std::copy_if(text.begin(), text.end(), std::back_inserter(out),
               [](char c) { return c != '\t' && c != '\n' && c != '\r'; });
  return out;
}

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

EndpointUrlHost endpoint_url_host(std::string_view url) {
  const std::string input = strip(url);
  if (input.empty() || !ascii_letter(input[0])) return EndpointUrlProblem::NotAUrl;
  std::size_t colon = 1;
  while (colon < input.size() && (ascii_letter(input[colon]) || ascii_digit(input[colon]) || input[colon] == '+' ||
                                  input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  if (colon == input.size() || input[colon] != ':') return EndpointUrlProblem::NotAUrl;
  std::string scheme = input.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), ascii_lower);
  // Any other scheme still makes an absolute URL; only the two web schemes may reach a server.
  if (scheme != "http" && scheme != "https") return EndpointUrlProblem::Scheme;

  std::string_view rest = std::string_view(input).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  if (rest.empty()) return EndpointUrlProblem::NotAUrl;
  std::string rebuilt = scheme + "://" + std::string(rest);
  // The web schemes read a backslash as a slash.
  std::replace(rebuilt.begin(), rebuilt.end(), '\\', '/');

  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, rebuilt.c_str(), 0) != CURLUE_OK) {
    return EndpointUrlProblem::NotAUrl;
  }
  const auto user = part(parsed.get(), CURLUPART_USER);
  const auto password = part(parsed.get(), CURLUPART_PASSWORD);
  if ((user && !user->empty()) || (password && !password->empty())) return EndpointUrlProblem::Credentials;
  std::string host = part(parsed.get(), CURLUPART_HOST).value_or("");
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return EndpointUrlProblem::NoHost;
  return host;
}

}  // namespace zevrindb::sdk::detail
