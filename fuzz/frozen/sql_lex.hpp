#pragma once

// Cuts SQL text into statements without a parser. Kept free of <expected>:
// clang compiles these sources on their own for the fuzz targets.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sql_lex_rules.hpp"

namespace zevrindb_frozen::core {

// The settings that a dialect may leave open, fixed for one lexer run.
struct LexOptions {
  BackslashMode backslash = BackslashMode::Off;
  bool nested_comments = false;
  bool escape_strings = false;
  bool cr_ends_line_comment = true;  // else only a line feed ends a line comment

  friend constexpr bool operator==(const LexOptions&, const LexOptions&) = default;
};

// One piece of scanned text. Text payloads are slices of the scanned input.
struct Segment {
  enum class Kind : std::uint8_t {
    Plain,          // the bytes between tokens: words, numbers, operators, blanks
    GluedNumber,    // a number directly followed by a word byte ("1from")
    Comment,        // a comment, or an executable comment's opener or its "*/"
    StringLiteral,  // the whole literal with its quotes or prefix
    QuotedName,     // the whole quoted name; `name` holds what stands between the quotes
    Separator,      // a ";" outside every token, at `position`
  };

  Kind kind = Kind::Plain;
  std::string_view text;
  std::string_view name;
  std::size_t position = 0;

  friend bool operator==(const Segment&, const Segment&) = default;
};

// One statement and the views that the safety checks match against.
struct SqlStatement {
  std::string normalized;            // upper-cased, literals and quoted names as "?", collapsed
  std::string normalized_names;      // as `normalized`, but quoted names keep their inner text
  std::string normalized_qualified;  // as `normalized_names`, with "a . b" rejoined to "a.b"
  std::string stripped;              // the code with each comment replaced by one blank
  std::string_view text;             // slice of the input without the ";", trimmed
  std::string_view text_with_terminator;  // the same through the ";" (equal for the last statement)

  friend bool operator==(const SqlStatement&, const SqlStatement&) = default;
};

class Scanner {
 public:
  // Segments covering the whole text in order; a Plain segment fills every gap.
  static std::vector<Segment> scan(std::string_view text, const SqlLexicalRules& rules,
                                   const LexOptions& options);
};

// The statements of the text in order. Never fails: unterminated strings,
// names and comments run to the end of the text. Statements made only of
// blanks, comments, parentheses or commas are dropped.
std::vector<SqlStatement> split_statements(std::string_view text, const SqlLexicalRules& rules,
                                           const LexOptions& options);

// Whether the text holds a ";" outside strings, quoted names and comments,
// read with the dialect's settled choices (no backslash escapes).
bool has_statement_separator(std::string_view text, const SqlLexicalRules& rules);

// Drops Unicode white space, "(", ")" and ","; upper-cases ASCII letters and
// leaves exactly one blank between the remaining runs.
std::string collapse_view(std::string_view view);

// The same with another set of ASCII separator bytes besides white space.
std::string collapse_with_separators(std::string_view text, std::string_view separators);

// The four views of the statement being built, filled segment by segment.
struct RawViews {
  std::string normalized;
  std::string names;
  std::string qualified;
  std::string stripped;

  void push_all(std::string_view bytes);
  // Appends the finished statement unless its collapsed `normalized` view is
  // empty, and leaves the views empty either way.
  void finish_into(std::vector<SqlStatement>& out, std::string_view text,
                   std::string_view text_with_terminator);
};

}  // namespace zevrindb_frozen::core
