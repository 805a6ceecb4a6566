#include "zevrindb/server/env_switches.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "text.hpp"

namespace zevrindb::server {

std::optional<std::string> env_var(base::Setting setting) {
  const char* value = base::raw(setting);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool env_truthy(std::optional<std::string_view> value) {
  if (!value) return false;
  const std::string text = ascii_lower(trim_unicode_space(*value));
  return text == "1" || text == "on" || text == "yes" || text == "true";
}

bool mcp_runtime_disable_requested(std::optional<std::string_view> disable_mcp_value,
                                   std::span<const std::string> args) {
  return env_truthy(disable_mcp_value) ||
         std::any_of(args.begin(), args.end(), [](const std::string& arg) { return arg == "--disable-mcp"; });
}

}  // namespace zevrindb::server
