/*
 * Works out, without a full SQL parser, what sort of statement a text is and which placeholders it
 * binds. The constructor runs parse(), which decodes the UTF-8 text into characters with byte
 * offsets, takes the kind from the first keyword and then scans once from left to right, stepping
 * over strings and comments. Placeholders found on the way go to binds in text order. Matching is
 * done on the decoded characters while names are cut from the original bytes, so characters and
 * offsets must stay in step.
 */
#include "tidewire/statement.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "tidewire/utf8.hpp"

namespace tidewire {
namespace {

struct KindWord {
  std::string_view word;
  StatementKind kind;
};

constexpr std::array<KindWord, 18> kKindWords = {{
    {"SELECT", StatementKind::Query},
    {"WITH", StatementKind::Query},
    {"INSERT", StatementKind::Dml},
    {"UPDATE", StatementKind::Dml},
    {"DELETE", StatementKind::Dml},
    {"MERGE", StatementKind::Dml},
    {"CREATE", StatementKind::Ddl},
    {"ALTER", StatementKind::Ddl},
    {"DROP", StatementKind::Ddl},
    {"TRUNCATE", StatementKind::Ddl},
    {"GRANT", StatementKind::Ddl},
    {"REVOKE", StatementKind::Ddl},
    {"AUDIT", StatementKind::Ddl},
    {"ANALYZE", StatementKind::Ddl},
    {"COMMENT", StatementKind::Ddl},
    {"BEGIN", StatementKind::PlSql},
    {"DECLARE", StatementKind::PlSql},
    {"CALL", StatementKind::PlSql},
}};

// The text as characters, each with where its bytes start, so that names
// can be cut from the original bytes unchanged.
struct Chars {
  std::u32string text;
  std::vector<std::size_t> offsets;  // one per character, then the text's end
};

// An invalid sequence becomes U+FFFD, but its offset still points at the original bytes. For "é:a"
// the offsets are 0, 2, 3 and 4, because "é" takes two bytes.
Chars decode(std::string_view sql) {
  const ByteView bytes = as_bytes(sql);
  Chars out;
  out.text.reserve(sql.size());
  out.offsets.reserve(sql.size() + 1);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Char c = utf8_char_at(bytes, i);
    out.offsets.push_back(i);
    out.text.push_back(c.valid ? c.code_point : U'\uFFFD');
    // A length of zero takes the rest of the text as one character, since adding zero would loop
    // forever.
    i += c.length == 0 ? bytes.size() - i : c.length;
  }
  out.offsets.push_back(bytes.size());
  return out;
}

// Leading white space, comments and opening parentheses come before the
// first keyword: "-- note\nSELECT", "/* x */ SELECT" and "(SELECT 1) UNION
// (SELECT 2)" are queries the server describes, and the request must be
// built as one. An unclosed comment hides the rest of the text.
std::size_t first_word_start(const std::u32string& t) {
  std::size_t i = 0;
  while (i < t.size()) {
    if (is_unicode_whitespace(t[i]) || t[i] == U'(') {
      ++i;
    } else if (t[i] == U'-' && i + 1 < t.size() && t[i + 1] == U'-') {
      while (i < t.size() && t[i] != U'\n') ++i;
    } else if (t[i] == U'/' && i + 1 < t.size() && t[i + 1] == U'*') {
      const std::size_t close = t.find(U"*/", i + 2);
      i = close == std::u32string::npos ? t.size() : close + 2;
    } else {
      break;
    }
  }
  return i;
}

// The word ends at the first character that is not alphabetic: "  select 1" gives start 2 and end
// 8, and the upper-cased "SELECT" is found as a Query. Text without a leading word, or with one
// outside the table, is Other.
StatementKind classify(const Chars& chars, std::string_view sql) {
  const std::size_t start = first_word_start(chars.text);
  std::size_t end = start;
  while (end < chars.text.size() && is_unicode_alphabetic(chars.text[end])) ++end;
  if (start == end) return StatementKind::Other;
  const std::string word = unicode_upper(sql.substr(chars.offsets[start], chars.offsets[end] - chars.offsets[start]));
  for (const KindWord& k : kKindWords) {
    if (k.word == word) return k.kind;
  }
  return StatementKind::Other;
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool is_name_char(char32_t c) { return is_unicode_alphanumeric(c) || c == U'_' || c == U'$' || c == U'#'; }

struct Placeholder {
  std::string name;
  std::size_t resume = 0;  // the character after the name
};

// The placeholder whose colon stands at `colon`, if one follows it.
std::optional<Placeholder> read_placeholder(const Chars& chars, std::string_view sql, std::size_t colon) {
  const std::u32string& t = chars.text;
  // White space may stand between the colon and the name. The character after it decides the form:
  // a double quote, a digit or a letter. Anything else, such as the "=" of ":=", is no
  // placeholder.
  std::size_t i = colon + 1;
  while (i < t.size() && is_unicode_whitespace(t[i])) ++i;
  if (i >= t.size()) return std::nullopt;
  auto cut = [&](std::size_t from, std::size_t to) {
    return std::string(sql.substr(chars.offsets[from], chars.offsets[to] - chars.offsets[from]));
  };
  const char32_t first = t[i];
  // A quoted name keeps its case and loses its quotes, and an empty one is refused.
  if (first == U'"') {
    std::size_t close = i + 1;
    while (close < t.size() && t[close] != U'"') ++close;
    if (close == i + 1) return std::nullopt;
    return Placeholder{cut(i + 1, close), close < t.size() ? close + 1 : close};
  }
  // Only the digits are taken, so ":1a" yields the name "1" and the scan resumes at "a".
  if (is_ascii_digit(first)) {
    std::size_t end = i;
    while (end < t.size() && is_ascii_digit(t[end])) ++end;
    return Placeholder{cut(i, end), end};
  }
  // Unquoted names are upper-cased, which makes ":id" and ":ID" the same name when parse() looks
  // for repeats.
  if (is_unicode_alphabetic(first)) {
    std::size_t end = i;
    while (end < t.size() && is_name_char(t[end])) ++end;
    return Placeholder{unicode_upper(cut(i, end)), end};
  }
  return std::nullopt;
}

}  // namespace

std::string_view statement_kind_name(StatementKind kind) noexcept {
  switch (kind) {
    case StatementKind::Other:
      return "Other";
    case StatementKind::Query:
      return "Query";
    case StatementKind::Dml:
      return "Dml";
    case StatementKind::Ddl:
      return "Ddl";
    case StatementKind::PlSql:
      return "PlSql";
  }
  // Reached only by a value that is none of the enumerators above.
  return "Other";
}

// The caller passes text that is already upper-cased. An alphanumeric neighbour on either side
// rules the match out, so INTO is not found within "POINTOF".
bool match_keyword(const std::u32string& upper, std::size_t index, std::u32string_view keyword) {
  // The index is checked before the subtraction, so the unsigned arithmetic cannot wrap.
  if (index > upper.size() || keyword.size() > upper.size() - index) return false;
  if (upper.compare(index, keyword.size(), keyword) != 0) return false;
  if (index > 0 && is_unicode_alphanumeric(upper[index - 1])) return false;
  const std::size_t after = index + keyword.size();
  return after >= upper.size() || !is_unicode_alphanumeric(upper[after]);
}

// The text has been moved from by the time sql_bytes is built, so that copy reads the member; sql
// must stay declared before sql_bytes in the class.
Statement::Statement(std::string text) : sql(std::move(text)), sql_bytes(sql.begin(), sql.end()) { parse(); }

void Statement::parse() {
  const Chars chars = decode(sql);
  kind = classify(chars, sql);
  // DDL gets no binds, so ":NEW" in the body of a CREATE TRIGGER is left alone.
  if (kind == StatementKind::Ddl) return;

  const std::u32string& t = chars.text;
  // One character maps to one character here, which keeps each index in upper equal to the same
  // index in t.
  std::u32string upper(t.size(), U'\0');
  for (std::size_t k = 0; k < t.size(); ++k) upper[k] = simple_upper(t[k]);

  bool in_string = false;
  bool in_line_comment = false;
  bool in_block_comment = false;
  bool seen_returning = false;
  bool seen_into = false;
  std::size_t i = 0;
  while (i < t.size()) {
    const char32_t c = t[i];
    const char32_t next = i + 1 < t.size() ? t[i + 1] : U'\0';
    const bool has_next = i + 1 < t.size();
    // A doubled quote inside a string closes it and opens it again at once, so 'it''s :x' is
    // skipped as a whole.
    if (c == U'\'' && !in_line_comment && !in_block_comment) {
      in_string = !in_string;
      ++i;
      continue;
    }
    if (in_string) {
      ++i;
      continue;
    }
    // Two hyphens open a line comment even inside a block comment, which then
    // cannot end before the line does.
    if (c == U'-' && has_next && next == U'-') {
      in_line_comment = true;
      i += 2;
      continue;
    }
    if (in_line_comment) {
      if (c == U'\n') in_line_comment = false;
      ++i;
      continue;
    }
    if (c == U'/' && has_next && next == U'*') {
      in_block_comment = true;
      i += 2;
      continue;
    }
    if (in_block_comment) {
      if (c == U'*' && has_next && next == U'/') {
        in_block_comment = false;
        i += 2;
      } else {
        ++i;
      }
      continue;
    }
    if (kind == StatementKind::Dml && !seen_returning && match_keyword(upper, i, U"RETURNING")) {
      seen_returning = true;
      i += 9;
      continue;
    }
    // INTO counts only after RETURNING, so the one in INSERT INTO has no effect. "UPDATE t SET a =
    // :1 RETURNING b INTO :2" records "1" with false and "2" with true.
    if (seen_returning && !seen_into && match_keyword(upper, i, U"INTO")) {
      seen_into = true;
      is_returning = true;
      i += 4;
      continue;
    }
    if (c == U':' && has_next) {
      if (auto placeholder = read_placeholder(chars, sql, i)) {
        // PL/SQL binds by name, so a name counts once; SQL binds every occurrence.
        const bool repeated =
            kind == StatementKind::PlSql &&
            std::any_of(binds.begin(), binds.end(), [&](const BindInfo& b) { return b.name == placeholder->name; });
        if (!repeated) binds.push_back(BindInfo{std::move(placeholder->name), seen_into});
        // Resuming after the name keeps the contents of a quoted name from being scanned as SQL.
        i = placeholder->resume;
        continue;
      }
    }
    ++i;
  }
}

void Statement::set_columns(std::vector<ColumnInfo> described) { columns = std::move(described); }

// The copy brings the parse results and the cursor id along, so a reused statement is not parsed
// again.
Statement Statement::clone_for_reuse() const {
  Statement copy = *this;
  copy.requires_define = false;
  return copy;
}

}  // namespace tidewire
