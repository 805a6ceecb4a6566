#include "zevrindb/core/sql_lex.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sql_lex_scanner.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::core {
namespace {

using lex_detail::CollapseTable;
using lex_detail::is_digit;

constexpr std::uint8_t kKept = 0;
constexpr std::uint8_t kSeparator = 1;
constexpr std::uint8_t kMaybeSpace = 2;  // may start a multi-byte white-space character

constexpr CollapseTable collapse_table(std::string_view separators) {
  CollapseTable table;
  for (const unsigned char c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20}) table.kind[c] = kSeparator;
  for (const char c : separators) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || table.kind[b] == kSeparator) continue;
    table.kind[b] = kSeparator;
    if (table.extra_count == table.extra_lanes.size()) {
      table.vector = false;
    } else {
      for (char& lane : table.extra_lanes[table.extra_count]) lane = c;
      ++table.extra_count;
    }
  }
  for (const unsigned char c : {0xC2, 0xE1, 0xE2, 0xE3}) table.kind[c] = kMaybeSpace;
  for (unsigned c = 0; c < 256; ++c) {
    table.out[c] = table.kind[c] == kSeparator ? ' ' : static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c);
  }
  return table;
}

inline constexpr CollapseTable kViewTable = collapse_table("(),");

// Room a ViewWriter needs past the longest view it may write.
constexpr std::size_t kWriteSlack = 16;

// A collapsed view being written into a buffer: kept bytes upper-cased, each
// run of separators as one blank, none first or last. The blank is written
// as soon as a run starts and dropped again if nothing follows it, so that
// the loop has no branch on a byte's kind: every byte is written, and the
// position moves on unless the byte is a separator after a blank. The buffer
// needs kWriteSlack bytes more than the view may take.
//
// A view written piece by piece equals the collapse of the pieces joined,
// because a multi-byte white-space character never spans two pieces: every
// piece ends before, and starts at, an ASCII byte or the end.
class ViewWriter {
 public:
  explicit ViewWriter(char* buffer) : begin_(buffer), write_(buffer) {}

  // `readable_end`: the end of the memory that holds `in`, up to which
  // sixteen bytes may be read at once (the bytes past `in` are ignored).
  void collapse(std::string_view in, const CollapseTable& table, const char* readable_end) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    if (table.vector) {
      const __m128i low = _mm_set1_epi8(0x08);   // white space 0x09 to 0x0D: above 0x08
      const __m128i high = _mm_set1_epi8(0x0E);  // and below 0x0E
      const __m128i space = _mm_set1_epi8(' ');
      const __m128i before_a = _mm_set1_epi8('a' - 1);
      const __m128i after_z = _mm_set1_epi8('z' + 1);
      const __m128i dot = _mm_set1_epi8('.');
      while (i < n && (n - i >= 16 || static_cast<std::size_t>(readable_end - in.data()) - i >= 16)) {
        const std::size_t count = n - i >= 16 ? 16 : n - i;
        const unsigned lanes = count == 16 ? 0xFFFFu : (1u << count) - 1;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        if ((static_cast<unsigned>(_mm_movemask_epi8(v)) & lanes) != 0) {
          // A byte at or above 0x80: these bytes one by one.
          collapse_bytes(in, i, i + count, table);
          i = std::max(i + count, scalar_end_);
          continue;
        }
        __m128i separator = _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi8(v, low), _mm_cmplt_epi8(v, high)),
                                         _mm_cmpeq_epi8(v, space));
        for (std::size_t k = 0; k < table.extra_count; ++k) {
          const __m128i extra = _mm_load_si128(reinterpret_cast<const __m128i*>(table.extra_lanes[k].data()));
          separator = _mm_or_si128(separator, _mm_cmpeq_epi8(v, extra));
        }
        const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(v, before_a), _mm_cmplt_epi8(v, after_z));
        const __m128i upper = _mm_sub_epi8(v, _mm_and_si128(lower, _mm_set1_epi8(0x20)));
        const __m128i out = _mm_or_si128(_mm_and_si128(separator, space), _mm_andnot_si128(separator, upper));
        dots_ |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, dot))) & lanes;
        const unsigned separators = static_cast<unsigned>(_mm_movemask_epi8(separator)) & lanes;
        // A separator after a separator (or after the blank before this block) is dropped.
        unsigned dropped = separators & ((separators << 1) | blank_);
        if (dropped == 0) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(write_), out);
          write_ += count;
        } else {
          // The runs between dropped bytes, each by one sixteen-byte copy.
          alignas(16) char block[32];
          _mm_store_si128(reinterpret_cast<__m128i*>(block), out);
          _mm_store_si128(reinterpret_cast<__m128i*>(block + 16), _mm_setzero_si128());
          std::size_t from = 0;
          while (dropped != 0) {
            const auto at = static_cast<std::size_t>(__builtin_ctz(dropped));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(write_),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + from)));
            write_ += at - from;
            from = at + 1;
            dropped &= dropped - 1;
          }
          _mm_storeu_si128(reinterpret_cast<__m128i*>(write_),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + from)));
          write_ += count - from;
        }
        blank_ = static_cast<std::uint8_t>((separators >> (count - 1)) & 1u);
        i += count;
      }
    }
#else
    (void)readable_end;
#endif
    if (i < n) collapse_bytes(in, i, n, table);
  }

  void separator() {
    *write_ = ' ';
    write_ += blank_ ^ 1u;
    blank_ = 1;
  }

  // A literal or a quoted name: " ? ".
  void mark() {
    separator();
    *write_++ = '?';
    blank_ = 0;
    separator();
  }

  // Whether a "." was collapsed into the view.
  bool has_dot() const { return dots_ != 0; }

  // The view's length, its last blank dropped.
  std::size_t finish() {
    if (write_ != begin_ && write_[-1] == ' ') --write_;
    return static_cast<std::size_t>(write_ - begin_);
  }

 private:
  // Bytes `from` to at least `to` of `in` one by one (a white-space character
  // may run past `to`); where they stopped in scalar_end_.
  void collapse_bytes(std::string_view in, std::size_t from, std::size_t to, const CollapseTable& table) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(in.data());
    char* write = write_;
    std::uint8_t blank = blank_;
    unsigned dots = 0;
    std::size_t i = from;
    while (i < to) {
      const unsigned char c = bytes[i];
      std::uint8_t kind = table.kind[c];
      if (kind == kMaybeSpace) [[unlikely]] {
        if (const std::size_t length = white_space_length(in, i)) {
          *write = ' ';
          write += blank ^ 1u;
          blank = 1;
          i += length;
          continue;
        }
        kind = kKept;
      }
      *write = table.out[c];
      write += (kind & blank) ^ 1u;
      blank = kind;
      dots |= c == '.';
      ++i;
    }
    write_ = write;
    blank_ = blank;
    dots_ |= dots;
    scalar_end_ = i;
  }

  char* begin_;
  char* write_;
  std::uint8_t blank_ = 1;  // the last byte written is a blank, or none is written yet
  unsigned dots_ = 0;
  std::size_t scalar_end_ = 0;
};

// Joins the pieces of a name that blanks or comments split around its dots
// ("s . t" -> "s.t"), leaving numbers such as "1 . 5" alone. Writes at most
// `in.size()` bytes to `out`, which may be `in` itself: each piece is read
// before it is moved.
std::size_t rejoin_qualified(std::string_view in, char* out) {
  const char* const s = in.data();
  const std::size_t n = in.size();
  std::size_t read = 0;
  std::size_t write = 0;
  bool first = true;
  unsigned char previous_front = 0;
  unsigned char previous_back = 0;
  while (read < n) {
    std::size_t end = read + 1;
    while (end < n && s[end] != ' ') ++end;
    const std::size_t size = end - read;
    const auto front = static_cast<unsigned char>(s[read]);
    const auto back = static_cast<unsigned char>(s[end - 1]);
    const bool digit_next = size > 1 && is_digit(static_cast<unsigned char>(s[read + 1]));
    if (!first) {
      bool join = false;
      if (!is_digit(previous_front)) {
        if (previous_back == '.' && !is_digit(front)) {
          join = true;
        } else if (front == '.' && !digit_next) {
          join = true;
        }
      }
      if (!join) out[write++] = ' ';
    }
    std::memmove(out + write, s + read, size);
    write += size;
    previous_front = front;
    previous_back = back;
    first = false;
    read = end + 1;
  }
  return write;
}

// Whether the statement's normalized view would hold anything: a literal, a
// quoted name, a number, or a byte of plain text that is neither white space
// nor one of "(),".
bool has_content(std::span<const Segment> segments) {
  for (const Segment& segment : segments) {
    if (segment.kind == Segment::Kind::Comment) continue;
    if (segment.kind != Segment::Kind::Plain) return true;
    const std::string_view piece = segment.text;
    std::size_t i = 0;
    while (i < piece.size()) {
      const std::uint8_t kind = kViewTable.kind[static_cast<unsigned char>(piece[i])];
      if (kind == kKept) return true;
      if (kind == kSeparator) {
        ++i;
        continue;
      }
      const std::size_t length = white_space_length(piece, i);
      if (length == 0) return true;
      i += length;
    }
  }
  return false;
}

}  // namespace

namespace lex_detail {

// Writes the views of one statement at a time into one SqlStatement whose
// storage is reused from statement to statement, each view when first asked
// for. No view takes more than the statement's bytes plus two blanks per
// segment (and kWriteSlack for the writer).
class ViewBuilder {
 public:
  explicit ViewBuilder(std::string_view text) : text_(text) {}

  void start(std::span<const Segment> segments, std::string_view text, std::string_view text_with_terminator) {
    segments_ = segments;
    built_ = 0;
    quoted_names_ = false;
    dotted_names_ = false;
    length_ = 0;
    for (const Segment& segment : segments) {
      length_ += segment.text.size();
      if (segment.kind == Segment::Kind::QuotedName) {
        quoted_names_ = true;
        dotted_names_ = dotted_names_ || segment.name.find('.') != std::string_view::npos;
      }
    }
    bound_ = length_ + 2 * segments.size() + kWriteSlack;
    statement_.text = text;
    statement_.text_with_terminator = text_with_terminator;
  }

  const SqlStatement& build(StatementViews views) {
    const auto wanted = static_cast<std::uint8_t>(views);
    if ((wanted & ~built_) == 0) return statement_;
    if (wants(views, StatementViews::Normalized)) build_normalized();
    if (wants(views, StatementViews::Names)) build_names();
    if (wants(views, StatementViews::Qualified)) build_qualified();
    if (wants(views, StatementViews::Stripped)) build_stripped();
    return statement_;
  }

 private:
  bool has(StatementViews view) const { return (built_ & static_cast<std::uint8_t>(view)) != 0; }
  void mark(StatementViews view) { built_ |= static_cast<std::uint8_t>(view); }
  const char* text_end() const { return text_.data() + text_.size(); }

  void build_normalized() {
    if (has(StatementViews::Normalized)) return;
    normalized_dot_ = write_view(statement_.normalized, View::Normalized);
    mark(StatementViews::Normalized);
  }

  void build_names() {
    if (has(StatementViews::Names)) return;
    if (!quoted_names_) {
      // Without quoted names it is written as the normalized view.
      build_normalized();
      statement_.normalized_names.assign(statement_.normalized);
      names_dot_ = normalized_dot_;
    } else {
      names_dot_ = write_view(statement_.normalized_names, View::Names);
    }
    mark(StatementViews::Names);
  }

  void build_qualified() {
    if (has(StatementViews::Qualified)) return;
    std::string& qualified = statement_.normalized_qualified;
    if (dotted_names_) {
      write_view(qualified, View::Qualified);
      qualified.resize(rejoin_qualified(qualified, qualified.data()));
    } else {
      // Without quoted names that hold a dot it is written as the names view.
      build_names();
      const std::string& names = statement_.normalized_names;
      if (!names_dot_) {
        qualified.assign(names);  // nothing to rejoin
      } else {
        qualified.resize(names.size());
        qualified.resize(rejoin_qualified(names, qualified.data()));
      }
    }
    mark(StatementViews::Qualified);
  }

  void build_stripped() {
    if (has(StatementViews::Stripped)) return;
    std::string& stripped = statement_.stripped;
    stripped.resize(length_);
    char* out = stripped.data();
    for (const Segment& segment : segments_) {
      if (segment.kind == Segment::Kind::Comment) {
        *out++ = ' ';
      } else {
        std::memcpy(out, segment.text.data(), segment.text.size());
        out += segment.text.size();
      }
    }
    stripped.resize(static_cast<std::size_t>(out - stripped.data()));
    mark(StatementViews::Stripped);
  }

  // Normalized: literals and quoted names read "?". Names: a quoted name
  // reads as its text. Qualified: as names, but a quoted name that holds a
  // dot stays one "?" (not yet rejoined).
  enum class View : std::uint8_t { Normalized, Names, Qualified };

  // Writes the view; whether it holds a ".".
  bool write_view(std::string& out, View kind) {
    out.resize(bound_);
    ViewWriter view(out.data());
    for (const Segment& segment : segments_) {
      switch (segment.kind) {
        case Segment::Kind::Plain:
          view.collapse(segment.text, kViewTable, text_end());
          break;
        case Segment::Kind::GluedNumber:
          view.collapse(segment.text, kViewTable, text_end());
          view.separator();
          break;
        case Segment::Kind::Comment:
          view.separator();
          break;
        case Segment::Kind::QuotedName:
          if (kind == View::Normalized || (kind == View::Qualified && segment.name.find('.') != std::string_view::npos)) {
            view.mark();
          } else {
            view.separator();
            view.collapse(segment.name, kViewTable, text_end());
            view.separator();
          }
          break;
        default:  // a string
          view.mark();
          break;
      }
    }
    out.resize(view.finish());
    return view.has_dot();
  }

  std::string_view text_;
  SqlStatement statement_;
  std::span<const Segment> segments_;
  std::size_t length_ = 0;
  std::size_t bound_ = 0;
  std::uint8_t built_ = 0;
  bool quoted_names_ = false;
  bool dotted_names_ = false;
  bool normalized_dot_ = false;
  bool names_dot_ = false;
};

}  // namespace lex_detail

namespace {

// Gathers the segments of one statement and hands the statement to `Finish`
// (bool(StatementCut&), false stops the scan) unless it has no content.
template <class Finish>
class StatementSink {
 public:
  using Run = lex_detail::ScanRun<StatementSink<Finish>>;

  StatementSink(std::string_view text, Finish& finish) : text_(text), builder_(text), finish_(finish) {}

  void attach(Run& run) { run_ = &run; }

  bool operator()(const Segment& segment) {
    if (segment.kind != Segment::Kind::Separator) {
      segments_.push_back(segment);
      return true;
    }
    const std::size_t p = segment.position;
    const bool go_on = finish(p, p + 1);
    start_ = p + 1;
    return go_on;
  }

  // The statement after the last separator.
  void finish_text() { finish(text_.size(), text_.size()); }

 private:
  bool finish(std::size_t end, std::size_t end_with_terminator) {
    bool go_on = true;
    const LexDependence dependence = run_->take_local();
    if (has_content(segments_)) {
      const std::string_view text = trim_white_space(text_.substr(start_, end - start_));
      const std::string_view with_terminator = trim_white_space(text_.substr(start_, end_with_terminator - start_));
      builder_.start(segments_, text, with_terminator);
      StatementCut cut(builder_, text, with_terminator, segments_, dependence, starts_in_executable_comment_);
      go_on = finish_(cut);
    }
    segments_.clear();
    starts_in_executable_comment_ = run_->executable_open();
    return go_on;
  }

  std::string_view text_;
  lex_detail::ViewBuilder builder_;
  Finish& finish_;
  Run* run_ = nullptr;
  std::vector<Segment> segments_;
  std::size_t start_ = 0;
  bool starts_in_executable_comment_ = false;
};

template <class Finish>
VisitResult scan_statements(std::string_view text, const SqlLexicalRules& rules, const LexOptions& options,
                            Finish& finish) {
  StatementSink<Finish> sink(text, finish);
  lex_detail::ScanRun<StatementSink<Finish>> run(text, rules, options, sink);
  sink.attach(run);
  run.run();
  if (!run.stopped()) sink.finish_text();
  return VisitResult{run.dependence(), !run.stopped()};
}

}  // namespace

bool LexDependence::same_cut(const LexOptions& scanned, const LexOptions& other) const {
  if (backslash_in_single_quotes &&
      (scanned.backslash != BackslashMode::Off) != (other.backslash != BackslashMode::Off)) {
    return false;
  }
  if (backslash_in_double_quotes &&
      (scanned.backslash == BackslashMode::AllStrings) != (other.backslash == BackslashMode::AllStrings)) {
    return false;
  }
  if (nested_comments && scanned.nested_comments != other.nested_comments) return false;
  if (escape_strings && scanned.escape_strings != other.escape_strings) return false;
  if (cr_ends_line_comment && scanned.cr_ends_line_comment != other.cr_ends_line_comment) return false;
  return true;
}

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
  std::vector<SqlStatement> statements;
  // Room for one statement per separator: growing the list statement by
  // statement would move it several times through fresh memory. A text of
  // little but separators gets no more than one per eight bytes.
  const auto separators = static_cast<std::size_t>(std::count(text.begin(), text.end(), ';'));
  statements.reserve(std::min(separators + 1, text.size() / 8 + 1));
  // Copies, each allocated at its size; the builder keeps its own storage.
  auto keep = [&statements](StatementCut& cut) {
    statements.push_back(cut.views(StatementViews::All));
    return true;
  };
  scan_statements(text, rules, options, keep);
  return statements;
}

VisitResult visit_statements(std::string_view text, const SqlLexicalRules& rules, const LexOptions& options,
                             StatementVisitor& visitor) {
  auto forward = [&visitor](StatementCut& cut) { return visitor.statement(cut); };
  return scan_statements(text, rules, options, forward);
}

const SqlStatement& StatementCut::views(StatementViews views) { return builder_.build(views); }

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

Collapser::Collapser(std::string_view separators) : table_(collapse_table(separators)) {}

std::string Collapser::operator()(std::string_view text) const {
  std::string out;
  collapse_into(out, text);
  return out;
}

void Collapser::collapse_into(std::string& out, std::string_view text) const {
  // The result is never longer than the text: write in place, trim once.
  out.resize(text.size() + kWriteSlack);
  ViewWriter view(out.data());
  view.collapse(text, table_, text.data() + text.size());
  out.resize(view.finish());
}

void Collapser::collapse_stripped_into(std::string& out, std::span<const Segment> segments) const {
  std::size_t length = 0;
  for (const Segment& segment : segments) length += segment.text.size();
  out.resize(length + kWriteSlack);
  ViewWriter view(out.data());
  // The segments lie one after another in their text: sixteen bytes may be
  // read past one while they stay within the last.
  const char* const end = segments.empty() ? nullptr : segments.back().text.data() + segments.back().text.size();
  // Neighbouring segments other than comments are one stretch of the text.
  const char* run = nullptr;
  for (const Segment& segment : segments) {
    if (segment.kind == Segment::Kind::Comment) {
      if (run != nullptr) view.collapse(std::string_view(run, static_cast<std::size_t>(segment.text.data() - run)), table_, end);
      run = nullptr;
      view.separator();
    } else if (run == nullptr) {
      run = segment.text.data();
    }
  }
  if (run != nullptr) view.collapse(std::string_view(run, static_cast<std::size_t>(end - run)), table_, end);
  out.resize(view.finish());
}

std::string collapse_view(std::string_view view) {
  static const Collapser collapser("(),");
  return collapser(view);
}

std::string collapse_with_separators(std::string_view text, std::string_view separators) {
  return Collapser(separators)(text);
}

}  // namespace zevrindb::core
