#pragma once

#include <string_view>

namespace zevrindb::sdk::detail {

// The demo database script, built from generate_demo_sql.py and linked in
// as read-only bytes.
std::string_view demo_script();

}  // namespace zevrindb::sdk::detail
