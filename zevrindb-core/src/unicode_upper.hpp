#pragma once

#include <string>
#include <string_view>

namespace zevrindb::core {

// Full Unicode upper-casing of UTF-8 text, one-to-many mappings included
// ("ß" gives "SS", "ﬁ" gives "FI"). Bytes that are not UTF-8 are kept.
std::string unicode_upper(std::string_view text);

}  // namespace zevrindb::core
