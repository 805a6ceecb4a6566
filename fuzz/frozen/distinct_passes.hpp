#pragma once

#include <string_view>
#include <vector>

#include "sql_lex.hpp"

namespace zevrindb_frozen::ops::query::safety::detail {

// The dialect's passes in order, less every pass that provably cuts this text
// exactly as an earlier one does: a setting matters only where the text holds
// what it reads (a backslash, a carriage return, a second comment opener, an
// E before a quote). Every answer stays the one over all passes.
std::vector<core::LexOptions> distinct_passes(std::string_view text, const core::SqlLexicalRules& rules);

}  // namespace zevrindb_frozen::ops::query::safety::detail
