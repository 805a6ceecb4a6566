#pragma once

// describe.hpp's record for the frozen copy of the code as it was before the
// lexer was made fast.

#include "../describe.hpp"
#include "kv_danger_detector.hpp"
#include "query_redaction.hpp"
#include "safety.hpp"
#include "sql_lex.hpp"
#include "sql_lex_white_space.hpp"

namespace zevrindb::fuzz::frozen {
namespace core = zevrindb_frozen::core;
namespace safety = zevrindb_frozen::ops::query::safety;
#include "../describe.inc"
}  // namespace zevrindb::fuzz::frozen
