#include "lib/target_checks/oracle_override_hosts.hpp"

#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::sdk::detail {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::size_t skip_spaces(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// Each "(HOST = value)" of a descriptor; the value ends at ")" or "(".
std::vector<std::string> descriptor_hosts(std::string_view text) {
  std::vector<std::string> hosts;
  for (std::size_t open = text.find('('); open != std::string_view::npos; open = text.find('(', open + 1)) {
    std::size_t at = skip_spaces(text, open + 1);
    constexpr std::string_view kKey = "host";
    if (text.size() - at < kKey.size()) break;
    bool key = true;
    for (std::size_t i = 0; i < kKey.size() && key; ++i) key = lower(text[at + i]) == kKey[i];
    if (!key) continue;
    at = skip_spaces(text, at + kKey.size());
    if (at >= text.size() || text[at] != '=') continue;
    const std::size_t start = at + 1;
    std::size_t end = start;
    while (end < text.size() && text[end] != ')' && text[end] != '(') ++end;
    hosts.emplace_back(core::trim_white_space(text.substr(start, end - start)));
  }
  return hosts;
}

// One "host[:port]" or "[v6]:port" entry of an EZConnect address list.
std::string entry_host(std::string_view entry) {
  entry = core::trim_white_space(entry);
  if (entry.starts_with('[')) {
    const std::size_t close = entry.find(']');
    return std::string(entry.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(entry.substr(0, entry.find(':')));
}

std::vector<std::string> ezconnect_hosts(std::string_view text) {
  if (const std::size_t scheme = text.find("://"); scheme != std::string_view::npos) {
    text.remove_prefix(scheme + 3);
  } else {
    while (text.starts_with('/')) text.remove_prefix(1);
  }
  const std::string_view addresses = text.substr(0, text.find_first_of("/?"));
  std::vector<std::string> hosts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = addresses.find(',', start);
    hosts.push_back(entry_host(addresses.substr(start, comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return hosts;
}

}  // namespace

std::vector<std::string> oracle_override_hosts(std::string_view connect_string) {
  const std::string_view text = core::trim_white_space(connect_string);
  if (text.starts_with('(')) return descriptor_hosts(text);
  // An alias holds neither; "host:port" alone is EZConnect too.
  if (text.find_first_of("/:") != std::string_view::npos) return ezconnect_hosts(text);
  return {};
}

}  // namespace zevrindb::sdk::detail
