#pragma once

// Float values as the database clients print them. JSON has no NaN or
// infinity, so those become their server text ("NaN", "Infinity",
// "-Infinity"), which the grid tells apart from NULL; a 4-byte float keeps
// the shortest decimal that reads back as the same 4-byte value (0.1, not
// the 0.10000000149011612 of its widening).

#include "zevrindb/core/entities/query.hpp"

namespace zevrindb::core {

CellValue float_cell(double value);
CellValue float_cell(float value);

}  // namespace zevrindb::core
