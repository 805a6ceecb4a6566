#pragma once

#include <string>
#include <string_view>

namespace zevrindb_desktop {

// The answer to a page whose command argument `name` is missing or of the wrong kind.
inline std::string invalid_arg(std::string_view command, std::string_view name) {
  return "invalid args `" + std::string(name) + "` for command `" + std::string(command) + "`";
}

}  // namespace zevrindb_desktop
