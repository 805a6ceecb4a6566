#pragma once

// describe.hpp's record for the code under test.

#include "describe.hpp"
#include "zevrindb/core/query_redaction.hpp"
#include "zevrindb/core/sql_lex.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/ops/query/safety.hpp"
#include "zevrindb/ops/query/safety/kv_danger_detector.hpp"

namespace zevrindb::fuzz::current {
namespace core = zevrindb::core;
namespace safety = zevrindb::ops::query::safety;
#include "describe.inc"
}  // namespace zevrindb::fuzz::current
