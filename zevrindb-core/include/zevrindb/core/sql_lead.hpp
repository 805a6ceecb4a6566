#pragma once

// What stands ahead of a statement's first word: white space, comments and
// opening parentheses, read with a dialect's lexical switches.

#include <cstddef>
#include <string>
#include <string_view>

#include "zevrindb/core/sql_lex_rules.hpp"

namespace zevrindb::core {

// Bytes of leading white space and comments ("--", "/* */", "#" where the
// dialect has it). An unterminated block comment runs to the end; a MySQL
// executable comment ("/*!", "/*M!") is code and ends the run.
std::size_t leading_comments_length(std::string_view sql, const SqlLexicalRules& rules);

// The same, also past opening parentheses and the comments between them.
std::size_t leading_noise_length(std::string_view sql, const SqlLexicalRules& rules);

// The first word after the leading noise, its ASCII letters upper-cased;
// empty when the text holds no word there.
std::string leading_keyword(std::string_view sql, const SqlLexicalRules& rules);

// Whether the text is one statement that only reads (SELECT, VALUES, TABLE,
// SHOW, or a WITH naming no data-changing word), so that stopping it on the
// server once enough rows came cannot skip a later statement or a write. A
// ";" anywhere but at the end answers no, even inside a literal.
bool is_lone_read(std::string_view sql, const SqlLexicalRules& rules);

}  // namespace zevrindb::core
