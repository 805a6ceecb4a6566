#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zevrindb::ops::ai {

// The statement of the first closed block tagged "sql"; else the first fenced
// block, when it starts with a statement keyword. None otherwise.
std::optional<std::string> extract_sql(std::string_view answer);

}  // namespace zevrindb::ops::ai
