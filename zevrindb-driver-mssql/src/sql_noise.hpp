#pragma once

#include <cstddef>
#include <string_view>

namespace zevrindb::driver_mssql {

// The position after the blanks, "--" line comments and unnested "/* */"
// comments that start at `at`.
std::size_t skip_leading_noise(std::string_view sql, std::size_t at);

}  // namespace zevrindb::driver_mssql
