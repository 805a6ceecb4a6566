#pragma once

#include <string>
#include <string_view>

namespace zevrindb::core {

// Full Unicode lower-casing of UTF-8 text (including the one-to-many mapping of
// U+0130 and the final form of sigma). Invalid bytes are kept as U+FFFD.
std::string unicode_lower(std::string_view text);

}  // namespace zevrindb::core
