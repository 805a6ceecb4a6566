#pragma once

#include <expected>
#include <string_view>

#include "zevrindb/core/error.hpp"

namespace zevrindb::core {

// SQL text holding a NUL byte is refused whole, before it is classified: the
// client libraries take C strings and would run only the text before it, so
// what ran would not be what was checked. The error names the byte's offset.
std::expected<void, ZevrinDbError> refuse_nul_in_sql(std::string_view sql);

}  // namespace zevrindb::core
