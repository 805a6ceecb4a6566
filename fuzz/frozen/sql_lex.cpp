#include "sql_lex.hpp"

#include <array>
#include <cstdint>

#include "sql_lex_scanner.hpp"
#include "sql_lex_white_space.hpp"

namespace zevrindb_frozen::core {
namespace {

using lex_detail::is_digit;

bool starts_with_digit(std::string_view piece) {
  return !piece.empty() && is_digit(static_cast<unsigned char>(piece.front()));
}

// Joins the pieces of a name that blanks or comments split around its dots
// ("s . t" -> "s.t"), leaving numbers such as "1 . 5" alone.
std::string rejoin_qualified(std::string_view collapsed) {
  std::string out;
  out.reserve(collapsed.size());
  std::string_view previous;
  std::size_t start = 0;
  while (start < collapsed.size()) {
    std::size_t end = collapsed.find(' ', start);
    if (end == std::string_view::npos) end = collapsed.size();
    const std::string_view piece = collapsed.substr(start, end - start);
    if (!previous.empty()) {
      bool join = false;
      if (!starts_with_digit(previous)) {
        if (previous.back() == '.' && !starts_with_digit(piece)) {
          join = true;
        } else if (piece.front() == '.' &&
                   (piece.size() == 1 || !is_digit(static_cast<unsigned char>(piece[1])))) {
          join = true;
        }
      }
      if (!join) out.push_back(' ');
    }
    out.append(piece);
    previous = piece;
    start = end + 1;
  }
  return out;
}

class SplitSink {
 public:
  explicit SplitSink(std::string_view text) : text_(text) {}

  bool operator()(const Segment& segment) {
    switch (segment.kind) {
      case Segment::Kind::Plain:
        views_.push_all(segment.text);
        break;
      case Segment::Kind::GluedNumber:
        for (std::string* view : {&views_.normalized, &views_.names, &views_.qualified}) {
          view->append(segment.text);
          view->push_back(' ');
        }
        views_.stripped.append(segment.text);
        break;
      case Segment::Kind::Comment:
        views_.push_all(" ");
        break;
      case Segment::Kind::StringLiteral:
        for (std::string* view : {&views_.normalized, &views_.names, &views_.qualified}) view->append(" ? ");
        views_.stripped.append(segment.text);
        break;
      case Segment::Kind::QuotedName:
        views_.normalized.append(" ? ");
        views_.names.push_back(' ');
        views_.names.append(segment.name);
        views_.names.push_back(' ');
        views_.qualified.push_back(' ');
        if (segment.name.find('.') == std::string_view::npos) {
          views_.qualified.append(segment.name);
        } else {
          views_.qualified.push_back('?');
        }
        views_.qualified.push_back(' ');
        views_.stripped.append(segment.text);
        break;
      case Segment::Kind::Separator: {
        const std::size_t p = segment.position;
        views_.finish_into(statements_, text_.substr(start_, p - start_), text_.substr(start_, p + 1 - start_));
        start_ = p + 1;
        break;
      }
    }
    return true;
  }

  std::vector<SqlStatement> finish() {
    const std::string_view rest = text_.substr(start_);
    views_.finish_into(statements_, rest, rest);
    return std::move(statements_);
  }

 private:
  std::string_view text_;
  RawViews views_;
  std::vector<SqlStatement> statements_;
  std::size_t start_ = 0;
};

}  // namespace

std::vector<Segment> Scanner::scan(std::string_view text, const SqlLexicalRules& rules,
                                   const LexOptions& options) {
  std::vector<Segment> segments;
  auto sink = [&segments](const Segment& segment) {
    segments.push_back(segment);
    return true;
  };
  lex_detail::scan_text(text, rules, options, sink);
  return segments;
}

std::vector<SqlStatement> split_statements(std::string_view text, const SqlLexicalRules& rules,
                                           const LexOptions& options) {
  SplitSink sink(text);
  lex_detail::scan_text(text, rules, options, sink);
  return sink.finish();
}

bool has_statement_separator(std::string_view text, const SqlLexicalRules& rules) {
  const LexOptions options{
      .backslash = BackslashMode::Off,
      .nested_comments = rules.nested_comments == LexChoice::On,
      .escape_strings = rules.escape_strings == LexChoice::On,
      .cr_ends_line_comment = true,
  };
  bool found = false;
  auto sink = [&found](const Segment& segment) {
    found = segment.kind == Segment::Kind::Separator;
    return !found;
  };
  lex_detail::scan_text(text, rules, options, sink);
  return found;
}

std::string collapse_view(std::string_view view) { return collapse_with_separators(view, "(),"); }

std::string collapse_with_separators(std::string_view text, std::string_view separators) {
  // 0: kept, 1: an ASCII separator, 2: may start a multi-byte white-space character.
  std::array<std::uint8_t, 256> kind{};
  for (const unsigned char c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20}) kind[c] = 1;
  for (const char c : separators) {
    if (static_cast<unsigned char>(c) < 0x80) kind[static_cast<unsigned char>(c)] = 1;
  }
  for (const unsigned char c : {0xC2, 0xE1, 0xE2, 0xE3}) kind[c] = 2;

  // The result is never longer than the text: write in place, trim once.
  std::string out(text.size(), '\0');
  char* const begin = out.data();
  char* write = begin;
  bool gap = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t separator = kind[c] == 0 ? 0 : kind[c] == 1 ? 1 : white_space_length(text, i);
    if (separator != 0) {
      gap = true;
      i += separator;
      continue;
    }
    if (gap && write != begin) *write++ = ' ';
    gap = false;
    *write++ = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : static_cast<char>(c);
    ++i;
  }
  out.resize(static_cast<std::size_t>(write - begin));
  return out;
}

void RawViews::push_all(std::string_view bytes) {
  normalized.append(bytes);
  names.append(bytes);
  qualified.append(bytes);
  stripped.append(bytes);
}

void RawViews::finish_into(std::vector<SqlStatement>& out, std::string_view text,
                           std::string_view text_with_terminator) {
  std::string collapsed = collapse_view(normalized);
  if (!collapsed.empty()) {
    out.push_back(SqlStatement{
        .normalized = std::move(collapsed),
        .normalized_names = collapse_view(names),
        .normalized_qualified = rejoin_qualified(collapse_view(qualified)),
        .stripped = std::move(stripped),
        .text = trim_white_space(text),
        .text_with_terminator = trim_white_space(text_with_terminator),
    });
  }
  normalized.clear();
  names.clear();
  qualified.clear();
  stripped.clear();
}

}  // namespace zevrindb_frozen::core
