#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zevrindb/base/settings.hpp"

namespace zevrindb::server {

// The value of a setting; absent when unset or not valid UTF-8.
std::optional<std::string> env_var(base::Setting setting);

// "1", "on", "yes" or "true" after trimming white space and ignoring ASCII case.
bool env_truthy(std::optional<std::string_view> value);

// Whether the user switched MCP off: ZEVRINDB_DISABLE_MCP (its value passed in)
// is truthy, or some argument, the program path included, is exactly "--disable-mcp".
bool mcp_runtime_disable_requested(std::optional<std::string_view> disable_mcp_value,
                                   std::span<const std::string> args);

}  // namespace zevrindb::server
