#pragma once

// Kept free of <expected> and other C++23 library headers: the lexer and the
// safety classifier are also compiled by clang for the fuzz targets.

#include <cstdint>

namespace zevrindb::core {

// A dialect feature that depends on a server setting the client cannot know.
enum class LexChoice : std::uint8_t {
  Off = 0,
  On = 1,
  Both = 2,  // the server may behave either way: callers lex both ways
};

// How a backslash acts inside quotes.
enum class BackslashMode : std::uint8_t {
  Off = 0,           // never an escape
  SingleQuotes = 1,  // escapes the next byte inside single-quoted strings only
  AllStrings = 2,    // inside single- and double-quoted text, never in brackets or back-quotes
};

// The lexical switches of one SQL dialect, returned by every driver's
// `sql_lexical_rules`. Thirteen one-byte fields; the order is fixed.
struct SqlLexicalRules {
  bool hash_comments = false;               // "#" starts a line comment
  bool dash_comment_needs_space = false;    // "--" is a comment only before a blank, control byte or the end
  bool executable_comments = false;         // "/*!" and "/*M!" bodies are SQL
  bool dollar_quotes = false;               // "$$" and "$tag$" strings; "$1" is a parameter
  bool q_quotes = false;                    // q'[...]' and nq'[...]' strings
  bool bracket_identifiers = false;         // "[name]"
  bool backtick_identifiers = false;        // "`name`"
  bool with_write_scan = false;             // the classifier scans statements classed read-only for write words
  bool exponent_without_digits = false;     // "1e" and "1e+" are whole numbers
  bool execute_without_terminator = false;  // statements run without their ";"
  bool backslash_escapes_possible = false;  // callers lex under every BackslashMode
  LexChoice nested_comments = LexChoice::Off;
  LexChoice escape_strings = LexChoice::Off;  // E'...' strings with backslash escapes

  friend constexpr bool operator==(const SqlLexicalRules&, const SqlLexicalRules&) = default;
};

static_assert(sizeof(SqlLexicalRules) == 13);

// The interface default, which the MongoDB and DynamoDB drivers keep.
inline constexpr SqlLexicalRules kDefaultLexicalRules{
    .backslash_escapes_possible = true,
};

inline constexpr SqlLexicalRules kPostgresLexicalRules{
    .dollar_quotes = true,
    .backslash_escapes_possible = true,
    .nested_comments = LexChoice::On,
    .escape_strings = LexChoice::On,
};

inline constexpr SqlLexicalRules kRedshiftLexicalRules{
    .dollar_quotes = true,
    .backslash_escapes_possible = true,
    .nested_comments = LexChoice::Both,
    .escape_strings = LexChoice::Both,
};

inline constexpr SqlLexicalRules kMysqlLexicalRules{
    .hash_comments = true,
    .dash_comment_needs_space = true,
    .executable_comments = true,
    .backtick_identifiers = true,
    .backslash_escapes_possible = true,
};

inline constexpr SqlLexicalRules kSqliteLexicalRules{
    .bracket_identifiers = true,
    .backtick_identifiers = true,
};

inline constexpr SqlLexicalRules kMssqlLexicalRules{
    .bracket_identifiers = true,
    .with_write_scan = true,
    .exponent_without_digits = true,
    .nested_comments = LexChoice::On,
};

// Shared by the thin and thick Oracle drivers.
inline constexpr SqlLexicalRules kOracleLexicalRules{
    .q_quotes = true,
    .execute_without_terminator = true,
};

}  // namespace zevrindb::core
