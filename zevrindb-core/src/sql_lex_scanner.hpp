#pragma once

// The scanning loop, shared by Scanner::scan, split_statements,
// visit_statements and has_statement_separator. A template over its sink so
// that splitting never materialises the segment list.
//
// One pass over the bytes: a table gives each byte's class for the dialect,
// runs of bytes that start nothing are skipped in a tight loop, and words,
// quoted text and comments are consumed by their own loops. Along the way the
// scan notes where a lexer setting was read (LexDependence).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zevrindb/core/sql_lex.hpp"

namespace zevrindb::core::lex_detail {

constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_letter(unsigned char c) {
  const unsigned char lower = c | 0x20;
  return lower >= 'a' && lower <= 'z';
}
constexpr bool is_hex_digit(unsigned char c) {
  const unsigned char lower = c | 0x20;
  return is_digit(c) || (lower >= 'a' && lower <= 'f');
}
constexpr bool is_word_start(unsigned char c) { return is_ascii_letter(c) || c == '_' || c >= 0x80; }
constexpr bool is_word_byte(unsigned char c) { return is_word_start(c) || is_digit(c) || c == '$'; }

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

// What a byte may start, outside every token.
enum ByteClass : std::uint8_t {
  kInert = 0,    // nothing: blanks, operators, punctuation
  kWord,         // a letter, "_" or a byte at or above 0x80
  kDigit,        // a number
  kSingleQuote,  // a string
  kDoubleQuote,  // a quoted name
  kBracket,      // "[", when the dialect quotes names so
  kBacktick,     // "`", likewise
  kHash,         // "#", when it opens a line comment
  kDash,         // "-", perhaps "--"
  kSlash,        // "/", perhaps "/*"
  kStar,         // "*", perhaps the "*/" that closes an executable comment
  kDollar,       // "$", when the dialect has dollar quotes
  kSemicolon,    // the statement separator
};

// The class tables of every combination of the five rules that change a
// byte's class, indexed by class_table_index.
using ClassTable = std::array<std::uint8_t, 256>;

constexpr ClassTable make_class_table(unsigned index) {
  ClassTable table{};
  for (unsigned c = 0; c < 256; ++c) {
    const auto b = static_cast<unsigned char>(c);
    if (is_word_start(b)) table[c] = kWord;
    if (is_digit(b)) table[c] = kDigit;
  }
  table['\''] = kSingleQuote;
  table['"'] = kDoubleQuote;
  table['-'] = kDash;
  table['/'] = kSlash;
  table[';'] = kSemicolon;
  if (index & 1) table['['] = kBracket;
  if (index & 2) table['`'] = kBacktick;
  if (index & 4) table['#'] = kHash;
  if (index & 8) table['$'] = kDollar;
  if (index & 16) table['*'] = kStar;
  return table;
}

constexpr std::array<ClassTable, 32> make_class_tables() {
  std::array<ClassTable, 32> tables{};
  for (unsigned i = 0; i < 32; ++i) tables[i] = make_class_table(i);
  return tables;
}

inline constexpr std::array<ClassTable, 32> kClassTables = make_class_tables();

inline unsigned class_table_index(const SqlLexicalRules& rules) {
  return (rules.bracket_identifiers ? 1u : 0u) | (rules.backtick_identifiers ? 2u : 0u) |
         (rules.hash_comments ? 4u : 0u) | (rules.dollar_quotes ? 8u : 0u) | (rules.executable_comments ? 16u : 0u);
}

inline const ClassTable& class_table(const SqlLexicalRules& rules) { return kClassTables[class_table_index(rules)]; }

// The ASCII bytes other than digits that may start something outside a word
// (a quote or another token's first byte), each repeated over sixteen lanes
// for the vector test of ScanRun::skip_plain; per class table. The list is
// filled up to eight (or twelve) with repeats of its first byte, so that the
// test is a fixed run of comparisons.
struct StopLanes {
  static constexpr std::size_t kShort = 8;
  alignas(16) std::array<std::array<char, 16>, 12> lanes{};
  std::size_t count = 0;  // kShort or twelve
};

constexpr std::array<StopLanes, 32> make_stop_lanes() {
  std::array<StopLanes, 32> all{};
  for (unsigned index = 0; index < 32; ++index) {
    const ClassTable table = make_class_table(index);
    StopLanes& stops = all[index];
    for (unsigned c = 0; c < 0x80; ++c) {
      if (table[c] != kInert && table[c] != kWord && table[c] != kDigit) {
        for (char& lane : stops.lanes[stops.count]) lane = static_cast<char>(c);
        ++stops.count;
      }
    }
    const std::size_t filled = stops.count <= StopLanes::kShort ? StopLanes::kShort : stops.lanes.size();
    for (; stops.count < filled; ++stops.count) stops.lanes[stops.count] = stops.lanes[0];
  }
  return all;
}

inline constexpr std::array<StopLanes, 32> kStopLanes = make_stop_lanes();

constexpr std::array<bool, 256> make_word_bytes() {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = is_word_byte(static_cast<unsigned char>(c));
  return table;
}

inline constexpr std::array<bool, 256> kWordBytes = make_word_bytes();

// The settings either scan read.
inline LexDependence merged(const LexDependence& a, const LexDependence& b) {
  return LexDependence{
      .backslash_in_single_quotes = a.backslash_in_single_quotes || b.backslash_in_single_quotes,
      .backslash_in_double_quotes = a.backslash_in_double_quotes || b.backslash_in_double_quotes,
      .nested_comments = a.nested_comments || b.nested_comments,
      .escape_strings = a.escape_strings || b.escape_strings,
      .cr_ends_line_comment = a.cr_ends_line_comment || b.cr_ends_line_comment,
  };
}

// Sink: bool(const Segment&), false stops the scan.
template <class Sink>
class ScanRun {
 public:
  ScanRun(std::string_view text, const SqlLexicalRules& rules, const LexOptions& options, Sink& sink)
      : text_(text),
        bytes_(reinterpret_cast<const unsigned char*>(text.data())),
        n_(text.size()),
        rules_(rules),
        options_(options),
        classes_(class_table(rules)),
        stops_(kStopLanes[class_table_index(rules)]),
        sink_(sink) {}

  void run() {
    if (jump_to_ != kNoJump) apply_jump();
    while (pos_ < n_ && !stopped_) {
      skip_plain();
      if (pos_ == n_) break;
      step();
    }
    if (!stopped_ && last_end_ < n_) sink_(plain(last_end_, n_));
  }

  // Has the scan go on at `to` (a statement start) in this executable-comment
  // state once the segment being handed over is done, as if it had read the
  // bytes before, whose reading depended on `skipped`.
  void resume_at(std::size_t to, bool executable_open, const LexDependence& skipped) {
    jump_to_ = to;
    jump_executable_open_ = executable_open;
    jump_dependence_ = skipped;
  }

  bool stopped() const { return stopped_; }
  bool executable_open() const { return executable_open_; }

  // What the scan so far depended on.
  LexDependence dependence() const { return merged(total_, local_); }
  // What it depended on since the last call, for a statement that ends here.
  LexDependence take_local() {
    const LexDependence local = local_;
    total_ = merged(total_, local_);
    local_ = LexDependence{};
    return local;
  }

 private:
  unsigned char at(std::size_t i) const { return i < n_ ? bytes_[i] : 0; }

  // The first byte at or after `from` that is `a` or `b`, else the end.
  std::size_t find_either(std::size_t from, char a, char b) const {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i wanted_a = _mm_set1_epi8(a);
    const __m128i wanted_b = _mm_set1_epi8(b);
    for (; i + 16 <= n_; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes_ + i));
      const auto mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, wanted_a), _mm_cmpeq_epi8(v, wanted_b))));
      if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    const char* const data = text_.data();
    while (i < n_ && data[i] != a && data[i] != b) ++i;
    return i;
  }

  // Whether the byte may start something outside a word: a digit, a quote,
  // or another token's first byte in this dialect. Words and the bytes that
  // start nothing never end a Plain stretch.
  bool is_stop(unsigned char c) const { return classes_[c] != kInert && classes_[c] != kWord; }

  // Moves pos_ over bytes that make no segment: the bytes that start
  // nothing and whole words, up to the next stop byte. A word that runs into
  // that byte (a digit or "$" inside it, or a quote after it, which may make
  // it E'...' or q'...') is left to step(), which then starts at the word.
  void skip_plain() {
    const std::size_t p = next_stop(pos_);
    if (p == n_) {
      pos_ = n_;
      return;
    }
    // Only a digit, "$" or quote may continue or change the word before it;
    // at any other stop that word ends as it would have on its own.
    const std::uint8_t stop = classes_[bytes_[p]];
    if (stop != kDigit && stop != kDollar && stop != kSingleQuote) {
      pos_ = p;
      return;
    }
    // The word bytes just before the stop, and the first byte among them that
    // starts a word ("$" does not): the word that reaches the stop.
    std::size_t run = p;
    while (run > pos_ && kWordBytes[bytes_[run - 1]]) --run;
    while (run < p && !is_word_start(bytes_[run])) ++run;
    pos_ = run < p ? run : p;
  }

  // The first stop byte at or after `p`, else the end. The stops of 64 bytes
  // are found at once and kept as a bit mask, so that a text with a stop
  // every few bytes is still classified once per byte, not once per stop.
  std::size_t next_stop(std::size_t p) {
    while (p < n_) {
      if (p >= window_end_) load_window(p);
      const std::uint64_t rest = window_mask_ >> (p - window_);
      if (rest != 0) return p + static_cast<std::size_t>(__builtin_ctzll(rest));
      p = window_end_;
    }
    return n_;
  }

  // The stop mask of the (up to) 64 bytes from `p`.
  void load_window(std::size_t p) {
    window_ = p;
    std::uint64_t mask = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    if (n_ - p >= 64) {
      const unsigned char* const at = bytes_ + p;
      mask = static_cast<std::uint64_t>(stop_mask(at)) | static_cast<std::uint64_t>(stop_mask(at + 16)) << 16 |
             static_cast<std::uint64_t>(stop_mask(at + 32)) << 32 |
             static_cast<std::uint64_t>(stop_mask(at + 48)) << 48;
      i = 64;
    }
#endif
    const std::size_t count = std::min<std::size_t>(64, n_ - p);
    for (; i < count; ++i) mask |= static_cast<std::uint64_t>(is_stop(bytes_[p + i])) << i;
    window_mask_ = mask;
    window_end_ = p + count;
  }

#if defined(__SSE2__)
  // Bit k set when byte k of the sixteen at `p` is a stop byte.
  unsigned stop_mask(const unsigned char* p) const {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i stops = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    auto lane = [&](std::size_t k) {
      return _mm_cmpeq_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(stops_.lanes[k].data())));
    };
    // Fixed runs, which the compiler lays out without a loop.
    for (std::size_t k = 0; k < StopLanes::kShort; ++k) stops = _mm_or_si128(stops, lane(k));
    if (stops_.count > StopLanes::kShort) {
      for (std::size_t k = StopLanes::kShort; k < stops_.lanes.size(); ++k) stops = _mm_or_si128(stops, lane(k));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(stops));
  }
#endif

  // Bytes `start` to `end` of the text, which the scan keeps in range:
  // without substr's bounds check on every segment.
  std::string_view slice(std::size_t start, std::size_t end) const { return {text_.data() + start, end - start}; }

  Segment plain(std::size_t start, std::size_t end) const {
    return Segment{Segment::Kind::Plain, slice(start, end), {}, 0};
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

  // A statement ends here; the sink may have the scan resume further on.
  void emit_separator() {
    emit(pos_, pos_ + 1, Segment{Segment::Kind::Separator, slice(pos_, pos_ + 1), {}, pos_});
    if (jump_to_ != kNoJump) apply_jump();
  }

  void apply_jump() {
    pos_ = last_end_ = jump_to_;
    executable_open_ = jump_executable_open_;
    total_ = merged(total_, jump_dependence_);
    jump_to_ = kNoJump;
  }

  void emit_kind(std::size_t start, std::size_t end, Segment::Kind kind) {
    emit(start, end, Segment{kind, slice(start, end), {}, 0});
  }

  void step() {
    switch (classes_[bytes_[pos_]]) {
      case kWord:
        return word(pos_);
      case kDigit:
        return number(pos_);
      case kSingleQuote:
        return quoted(pos_, '\'', options_.backslash != BackslashMode::Off, &local_.backslash_in_single_quotes,
                      Segment::Kind::StringLiteral);
      case kDoubleQuote:
        return quoted(pos_, '"', options_.backslash == BackslashMode::AllStrings, &local_.backslash_in_double_quotes,
                      Segment::Kind::QuotedName);
      case kBracket:
        return quoted(pos_, ']', false, nullptr, Segment::Kind::QuotedName);
      case kBacktick:
        return quoted(pos_, '`', false, nullptr, Segment::Kind::QuotedName);
      case kHash:
        return line_comment(pos_);
      case kDash:
        if (at(pos_ + 1) == '-' && dashes_open_comment(pos_ + 2)) return line_comment(pos_);
        break;
      case kSlash:
        if (at(pos_ + 1) == '*') return block_comment(pos_);
        break;
      case kStar:
        if (executable_open_ && at(pos_ + 1) == '/') {
          executable_open_ = false;
          return emit_kind(pos_, pos_ + 2, Segment::Kind::Comment);
        }
        break;
      case kDollar:
        return dollar(pos_);
      case kSemicolon:
        return emit_separator();
      default:
        break;
    }
    ++pos_;
  }

  // Quoted text closed by `closer`, where the closer doubled stands for
  // itself. `backslash_seen` notes a backslash that another backslash mode
  // would read differently (none where no mode escapes).
  void quoted(std::size_t start, char closer, bool backslash_escapes, bool* backslash_seen, Segment::Kind kind) {
    std::size_t i = start + 1;
    std::size_t close = std::string_view::npos;
    const char* const data = text_.data();
    // Only the closer and, where some mode reads it, the backslash matter.
    const char other = backslash_seen != nullptr ? '\\' : closer;
    while ((i = find_either(i, closer, other)) < n_) {
      const char b = data[i];
      if (b == closer) {
        if (i + 1 < n_ && data[i + 1] == closer) {
          i += 2;
          continue;
        }
        close = i;
        break;
      }
      *backslash_seen = true;  // a backslash
      i += backslash_escapes ? 2 : 1;
    }
    const std::size_t inner_end = close == std::string_view::npos ? n_ : close;
    const std::size_t end = close == std::string_view::npos ? n_ : close + 1;
    Segment segment{kind, slice(start, end), {}, 0};
    if (kind == Segment::Kind::QuotedName) segment.name = slice(start + 1, inner_end);
    emit(start, end, segment);
  }

  bool dashes_open_comment(std::size_t next) const {
    if (!rules_.dash_comment_needs_space || next >= n_) return true;
    const unsigned char b = at(next);
    return !((b >= 0x21 && b <= 0x7E) || b >= 0x80);
  }

  // The line feed (or carriage return, when it ends line comments) at or
  // after `from`, else the end. A carriage return before the line feed makes
  // the cut depend on that setting.
  std::size_t line_end(std::size_t from) {
    // One pass for both bytes: a line comment is short, and a call per byte
    // sought costs more than the reading.
    const std::size_t first = find_either(from, '\n', '\r');
    if (first >= n_) return n_;
    if (bytes_[first] == '\n') return first;
    local_.cr_ends_line_comment = true;
    if (options_.cr_ends_line_comment) return first;
    const void* feed = std::memchr(bytes_ + first, '\n', n_ - first);
    return feed == nullptr ? n_ : static_cast<std::size_t>(static_cast<const unsigned char*>(feed) - bytes_);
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
      // Without a second opener the comment ends at the first "*/", as it
      // does without nesting.
      std::size_t depth = 1;
      std::size_t i = start + 2;
      while ((i = find_either(i, '/', '*')) + 1 < n_) {
        if (text_[i] == '/' && text_[i + 1] == '*') {
          ++depth;
          local_.nested_comments = true;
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
      if (close != std::string_view::npos) {
        end = close + 2;
        // Nesting would count an opener that starts before the closer
        // (even one that shares its "*": "/*/").
        if (text_.substr(start + 2, close + 1 - (start + 2)).find("/*") != std::string_view::npos) {
          local_.nested_comments = true;
        }
      }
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
    while (end < n_ && kWordBytes[bytes_[end]]) ++end;
    if (end < n_ && bytes_[end] == '\'') {
      const std::size_t len = end - start;
      const unsigned char first = at(start) | 0x20;
      if (len == 1 && first == 'e' && !(start > 0 && text_[start - 1] == '.')) {
        local_.escape_strings = true;
        if (options_.escape_strings) return escape_string(start, end);
      }
      if (rules_.q_quotes &&
          ((len == 1 && first == 'q') || (len == 2 && first == 'n' && (at(start + 1) | 0x20) == 'q'))) {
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
      while ((i = find_either(i, '\\', '\'')) < n_) {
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
      char closer[5] = {};
      std::memcpy(closer, text_.data() + delimiter, len);
      if (len == 1) {
        switch (closer[0]) {
          case '(':
            closer[0] = ')';
            break;
          case '<':
            closer[0] = '>';
            break;
          case '[':
            closer[0] = ']';
            break;
          case '{':
            closer[0] = '}';
            break;
          default:
            break;
        }
      }
      closer[len] = '\'';
      const std::size_t close = text_.find(std::string_view(closer, len + 1), delimiter + len);
      if (close != std::string_view::npos) end = close + len + 1;
    }
    emit_kind(start, end, Segment::Kind::StringLiteral);
  }

  std::string_view text_;
  const unsigned char* bytes_;
  std::size_t n_;
  const SqlLexicalRules& rules_;
  const LexOptions& options_;
  const ClassTable& classes_;
  const StopLanes& stops_;
  Sink& sink_;
  std::size_t pos_ = 0;
  std::size_t last_end_ = 0;
  // The stops of bytes window_ to window_end_, bit k for byte window_ + k.
  std::size_t window_ = 0;
  std::size_t window_end_ = 0;
  std::uint64_t window_mask_ = 0;
  static constexpr std::size_t kNoJump = static_cast<std::size_t>(-1);
  std::size_t jump_to_ = kNoJump;
  bool jump_executable_open_ = false;
  LexDependence jump_dependence_;

  LexDependence total_;
  LexDependence local_;

  bool executable_open_ = false;
  bool stopped_ = false;
};

template <class Sink>
void scan_text(std::string_view text, const SqlLexicalRules& rules, const LexOptions& options, Sink& sink) {
  ScanRun<Sink>(text, rules, options, sink).run();
}

}  // namespace zevrindb::core::lex_detail
