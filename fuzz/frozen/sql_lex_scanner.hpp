#pragma once

// The scanning loop, shared by Scanner::scan, split_statements and
// has_statement_separator. A template over its sink so that splitting never
// materialises the segment list.

#include <cstddef>
#include <string_view>

#include "sql_lex.hpp"

namespace zevrindb_frozen::core::lex_detail {

inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_letter(unsigned char c) {
  const unsigned char lower = c | 0x20;
  return lower >= 'a' && lower <= 'z';
}
inline bool is_hex_digit(unsigned char c) {
  const unsigned char lower = c | 0x20;
  return is_digit(c) || (lower >= 'a' && lower <= 'f');
}
inline bool is_word_start(unsigned char c) { return is_ascii_letter(c) || c == '_' || c >= 0x80; }
inline bool is_word_byte(unsigned char c) { return is_word_start(c) || is_digit(c) || c == '$'; }

// Byte length of the well-formed UTF-8 sequence at `pos`, or 1.
inline std::size_t utf8_length(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t len = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
  }
  if (pos + len > text.size()) return 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(text[pos + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

// Sink: bool(const Segment&), false stops the scan.
template <class Sink>
class ScanRun {
 public:
  ScanRun(std::string_view text, const SqlLexicalRules& rules, const LexOptions& options, Sink& sink)
      : text_(text), n_(text.size()), rules_(rules), options_(options), sink_(sink) {}

  void run() {
    while (pos_ < n_ && !stopped_) step();
    if (!stopped_ && last_end_ < n_) sink_(plain(last_end_, n_));
  }

 private:
  unsigned char at(std::size_t i) const {
    return i < n_ ? static_cast<unsigned char>(text_[i]) : 0;
  }

  Segment plain(std::size_t start, std::size_t end) const {
    return Segment{Segment::Kind::Plain, text_.substr(start, end - start), {}, 0};
  }

  void emit(std::size_t start, std::size_t end, Segment segment) {
    if (start > last_end_ && !sink_(plain(last_end_, start))) {
      stopped_ = true;
      return;
    }
    if (!sink_(segment)) stopped_ = true;
    last_end_ = end;
    pos_ = end;
  }

  void emit_kind(std::size_t start, std::size_t end, Segment::Kind kind) {
    emit(start, end, Segment{kind, text_.substr(start, end - start), {}, 0});
  }

  void step() {
    const unsigned char c = at(pos_);
    switch (c) {
      case '\'':
        return quoted(pos_, '\'', options_.backslash != BackslashMode::Off, Segment::Kind::StringLiteral);
      case '"':
        return quoted(pos_, '"', options_.backslash == BackslashMode::AllStrings, Segment::Kind::QuotedName);
      case '[':
        if (rules_.bracket_identifiers) return quoted(pos_, ']', false, Segment::Kind::QuotedName);
        break;
      case '`':
        if (rules_.backtick_identifiers) return quoted(pos_, '`', false, Segment::Kind::QuotedName);
        break;
      case '#':
        if (rules_.hash_comments) return line_comment(pos_);
        break;
      case '-':
        if (at(pos_ + 1) == '-' && dashes_open_comment(pos_ + 2)) return line_comment(pos_);
        break;
      case '/':
        if (at(pos_ + 1) == '*') return block_comment(pos_);
        break;
      case '*':
        if (executable_open_ && at(pos_ + 1) == '/') {
          executable_open_ = false;
          return emit_kind(pos_, pos_ + 2, Segment::Kind::Comment);
        }
        break;
      case '$':
        if (rules_.dollar_quotes) return dollar(pos_);
        break;
      case ';':
        return emit(pos_, pos_ + 1, Segment{Segment::Kind::Separator, text_.substr(pos_, 1), {}, pos_});
      default:
        if (is_digit(c)) return number(pos_);
        if (is_word_start(c)) return word(pos_);
        break;
    }
    ++pos_;
  }

  // Quoted text closed by `closer`, where the closer doubled stands for itself.
  void quoted(std::size_t start, char closer, bool backslash_escapes, Segment::Kind kind) {
    std::size_t i = start + 1;
    std::size_t close = std::string_view::npos;
    while (i < n_) {
      const char b = text_[i];
      if (b == '\\' && backslash_escapes) {
        i += 2;
        continue;
      }
      if (b == closer) {
        if (i + 1 < n_ && text_[i + 1] == closer) {
          i += 2;
          continue;
        }
        close = i;
        break;
      }
      ++i;
    }
    const std::size_t inner_end = close == std::string_view::npos ? n_ : close;
    const std::size_t end = close == std::string_view::npos ? n_ : close + 1;
    Segment segment{kind, text_.substr(start, end - start), {}, 0};
    if (kind == Segment::Kind::QuotedName) segment.name = text_.substr(start + 1, inner_end - start - 1);
    emit(start, end, segment);
  }

  bool dashes_open_comment(std::size_t next) const {
    if (!rules_.dash_comment_needs_space || next >= n_) return true;
    const unsigned char b = at(next);
    return !((b >= 0x21 && b <= 0x7E) || b >= 0x80);
  }

  std::size_t line_end(std::size_t from) const {
    for (std::size_t i = from; i < n_; ++i) {
      const char b = text_[i];
      if (b == '\n' || (b == '\r' && options_.cr_ends_line_comment)) return i;
    }
    return n_;
  }

  void line_comment(std::size_t start) { emit_kind(start, line_end(start), Segment::Kind::Comment); }

  void block_comment(std::size_t start) {
    if (rules_.executable_comments) {
      std::size_t bang = start + 2;
      if (at(bang) == 'M') ++bang;
      if (at(bang) == '!') {
        std::size_t end = bang + 1;
        while (is_digit(at(end))) ++end;
        executable_open_ = true;
        return emit_kind(start, end, Segment::Kind::Comment);
      }
    }
    std::size_t end = n_;
    if (options_.nested_comments) {
      std::size_t depth = 1;
      std::size_t i = start + 2;
      while (i + 1 < n_) {
        if (text_[i] == '/' && text_[i + 1] == '*') {
          ++depth;
          i += 2;
        } else if (text_[i] == '*' && text_[i + 1] == '/') {
          i += 2;
          if (--depth == 0) {
            end = i;
            break;
          }
        } else {
          ++i;
        }
      }
    } else {
      const std::size_t close = text_.find("*/", start + 2);
      if (close != std::string_view::npos) end = close + 2;
    }
    emit_kind(start, end, Segment::Kind::Comment);
  }

  void dollar(std::size_t start) {
    const std::size_t next = start + 1;
    if (is_digit(at(next))) {  // a parameter such as $1
      std::size_t end = next;
      while (is_digit(at(end))) ++end;
      pos_ = end;
      return;
    }
    std::size_t tag_end = 0;
    if (at(next) == '$') {
      tag_end = next + 1;
    } else if (next < n_ && is_word_start(at(next))) {
      std::size_t i = next + 1;
      while (i < n_ && (is_word_start(at(i)) || is_digit(at(i)))) ++i;
      if (at(i) != '$' || i >= n_) {
        ++pos_;
        return;
      }
      tag_end = i + 1;
    } else {
      ++pos_;
      return;
    }
    const std::string_view tag = text_.substr(start, tag_end - start);
    const std::size_t close = text_.find(tag, tag_end);
    const std::size_t end = close == std::string_view::npos ? n_ : close + tag.size();
    emit_kind(start, end, Segment::Kind::StringLiteral);
  }

  void number(std::size_t start) {
    std::size_t end = start;
    if (at(start) == '0' && (at(start + 1) | 0x20) == 'x' && is_hex_digit(at(start + 2))) {
      end = start + 2;
      while (is_hex_digit(at(end))) ++end;
    } else {
      while (is_digit(at(end))) ++end;
      if (at(end) == '.') {
        ++end;
        while (is_digit(at(end))) ++end;
      }
      if (end < n_ && (at(end) | 0x20) == 'e') {
        std::size_t k = end + 1;
        if (at(k) == '+' || at(k) == '-') ++k;
        if (is_digit(at(k))) {
          while (is_digit(at(k))) ++k;
          end = k;
        } else if (rules_.exponent_without_digits) {
          end = k;
        }
      }
    }
    if (end < n_ && is_word_start(at(end))) return emit_kind(start, end, Segment::Kind::GluedNumber);
    pos_ = end;
  }

  void word(std::size_t start) {
    std::size_t end = start + 1;
    while (end < n_ && is_word_byte(at(end))) ++end;
    if (at(end) == '\'' && end < n_) {
      const std::size_t len = end - start;
      const unsigned char first = at(start) | 0x20;
      if (options_.escape_strings && len == 1 && first == 'e' && !(start > 0 && text_[start - 1] == '.')) {
        return escape_string(start, end);
      }
      if (rules_.q_quotes && ((len == 1 && first == 'q') || (len == 2 && first == 'n' && (at(start + 1) | 0x20) == 'q'))) {
        return q_string(start, end);
      }
    }
    pos_ = end;
  }

  // E'...' with backslash escapes; parts separated by a line break continue it.
  void escape_string(std::size_t start, std::size_t quote) {
    std::size_t end = n_;
    std::size_t part = quote;
    while (true) {
      std::size_t i = part + 1;
      std::size_t close = std::string_view::npos;
      while (i < n_) {
        const char b = text_[i];
        if (b == '\\') {
          i += 2;
          continue;
        }
        if (b == '\'') {
          if (i + 1 < n_ && text_[i + 1] == '\'') {
            i += 2;
            continue;
          }
          close = i;
          break;
        }
        ++i;
      }
      if (close == std::string_view::npos) {
        end = n_;
        break;
      }
      end = close + 1;
      std::size_t m = end;
      bool line_break = false;
      while (m < n_) {
        const char b = text_[m];
        if (b == ' ' || b == '\t' || b == '\f') {
          ++m;
        } else if (b == '\n' || b == '\r') {
          line_break = true;
          ++m;
        } else if (b == '-' && at(m + 1) == '-') {
          m = line_end(m);
        } else {
          break;
        }
      }
      if (!line_break || at(m) != '\'' || m >= n_) break;
      part = m;
    }
    emit_kind(start, end, Segment::Kind::StringLiteral);
  }

  // q'<d>...<d>' where brackets close with their partner.
  void q_string(std::size_t start, std::size_t quote) {
    const std::size_t delimiter = quote + 1;
    std::size_t end = n_;
    if (delimiter < n_) {
      const std::size_t len = utf8_length(text_, delimiter);
      std::string closer(text_.substr(delimiter, len));
      if (len == 1) {
        switch (closer[0]) {
          case '(': closer[0] = ')'; break;
          case '<': closer[0] = '>'; break;
          case '[': closer[0] = ']'; break;
          case '{': closer[0] = '}'; break;
          default: break;
        }
      }
      closer.push_back('\'');
      const std::size_t close = text_.find(closer, delimiter + len);
      if (close != std::string_view::npos) end = close + closer.size();
    }
    emit_kind(start, end, Segment::Kind::StringLiteral);
  }

  std::string_view text_;
  std::size_t n_;
  const SqlLexicalRules& rules_;
  const LexOptions& options_;
  Sink& sink_;
  std::size_t pos_ = 0;
  std::size_t last_end_ = 0;
  bool executable_open_ = false;
  bool stopped_ = false;
};

template <class Sink>
void scan_text(std::string_view text, const SqlLexicalRules& rules, const LexOptions& options, Sink& sink) {
  ScanRun<Sink>(text, rules, options, sink).run();
}

}  // namespace zevrindb_frozen::core::lex_detail
