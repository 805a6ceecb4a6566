/*
 * Holds the one log target that both start-up steps write under.
 */
#pragma once

#include <string_view>

namespace zevrindb::desktop {

inline constexpr std::string_view kStartupTarget = "zevrindb_desktop";

}  // namespace zevrindb::desktop
