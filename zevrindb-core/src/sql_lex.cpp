#include "zevrindb/core/sql_lex.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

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
  // Filled up to four (or eight) with blanks, already separators, so that
  // the vector test is a fixed run of comparisons.
  const auto filled = static_cast<std::uint8_t>(table.extra_count <= 4 ? 4 : table.extra_lanes.size());
  for (; table.extra_count < filled; ++table.extra_count) {
    for (char& lane : table.extra_lanes[table.extra_count]) lane = ' ';
  }
  for (const unsigned char c : {0xC2, 0xE1, 0xE2, 0xE3}) table.kind[c] = kMaybeSpace;
  for (unsigned c = 0; c < 256; ++c) {
    table.out[c] = table.kind[c] == kSeparator ? ' ' : static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c);
  }
  return table;
}

inline constexpr CollapseTable kViewTable = collapse_table("(),");

#if defined(__SSE2__)
// Lane k of row `at` is all ones when k < at: the bytes before lane `at`.
struct LaneMasks {
  alignas(16) std::array<std::array<std::uint8_t, 16>, 16> rows{};
};

constexpr LaneMasks make_lanes_before() {
  LaneMasks masks;
  for (std::size_t at = 0; at < 16; ++at) {
    for (std::size_t k = 0; k < at; ++k) masks.rows[at][k] = 0xFF;
  }
  return masks;
}

inline constexpr LaneMasks kLaneMasks = make_lanes_before();
inline constexpr const auto& kLanesBefore = kLaneMasks.rows;
#endif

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
  // Inlined into each view's loop: a call per segment costs more than most segments take.
  [[gnu::always_inline]] void collapse(std::string_view in, const CollapseTable& table, const char* readable_end) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    if (table.vector) {
      // Held in locals: the stores through the char buffer may alias the
      // members and the table, which would have each block reload them.
      char* write = write_;
      unsigned blank = blank_;
      const bool eight_extra = table.extra_count > 4;
      const CollapseTable::Lanes& extra_lanes = table.extra_lanes;
      const __m128i low = _mm_set1_epi8(0x08);   // white space 0x09 to 0x0D: above 0x08
      const __m128i high = _mm_set1_epi8(0x0E);  // and below 0x0E
      const __m128i space = _mm_set1_epi8(' ');
      const __m128i before_a = _mm_set1_epi8('a' - 1);
      const __m128i after_z = _mm_set1_epi8('z' + 1);
      // The memory holds `in`, so a block may be read wherever sixteen bytes remain readable.
      const auto readable = static_cast<std::size_t>(readable_end - in.data());
      while (i < n && readable - i >= 16) {
        const std::size_t left = n - i;
        const std::size_t count = left < 16 ? left : 16;
        const unsigned lanes = 0xFFFFu >> (16 - count);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        if ((static_cast<unsigned>(_mm_movemask_epi8(v)) & lanes) != 0) {
          // A byte at or above 0x80: these bytes one by one.
          write_ = write;
          blank_ = static_cast<std::uint8_t>(blank);
          collapse_bytes(in, i, i + count, table);
          write = write_;
          blank = blank_;
          i = std::max(i + count, scalar_end_);
          continue;
        }
        __m128i separator =
            _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi8(v, low), _mm_cmplt_epi8(v, high)), _mm_cmpeq_epi8(v, space));
        auto extra = [&](std::size_t k) {
          return _mm_cmpeq_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(extra_lanes[k].data())));
        };
        for (std::size_t k = 0; k < 4; ++k) separator = _mm_or_si128(separator, extra(k));
        if (eight_extra) {
          for (std::size_t k = 4; k < 8; ++k) separator = _mm_or_si128(separator, extra(k));
        }
        const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(v, before_a), _mm_cmplt_epi8(v, after_z));
        const __m128i upper = _mm_sub_epi8(v, _mm_and_si128(lower, _mm_set1_epi8(0x20)));
        const __m128i out = _mm_or_si128(_mm_and_si128(separator, space), _mm_andnot_si128(separator, upper));
        const unsigned separators = static_cast<unsigned>(_mm_movemask_epi8(separator)) & lanes;
        // A separator after a separator (or after the blank before this block) is dropped.
        unsigned dropped = separators & ((separators << 1) | blank);
        const unsigned after_first = dropped & (dropped - 1);
        if ((after_first & (after_first - 1)) != 0) {
          // Three or more (a run of blanks): keep the bytes before the first
          // one, pass over the separators from there, and load the next block
          // after them.
          const auto at = static_cast<unsigned>(__builtin_ctz(dropped));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(write), out);
          write += at;
          blank = 1;  // the byte before `at` is a separator written as a blank, or none was written
          // Lanes past `count` read as no separator, so the run stops there at the latest.
          i += at + static_cast<std::size_t>(__builtin_ctz(~separators >> at));
          continue;
        }
        // One or two: each taken out in the register, the highest first so
        // that the lower ones stay where they are.
        __m128i packed = out;
        std::size_t kept = count;
        while (dropped != 0) {
          const auto at = static_cast<unsigned>(31 - __builtin_clz(dropped));
          dropped &= ~(1u << at);
          const __m128i before = _mm_load_si128(reinterpret_cast<const __m128i*>(kLanesBefore[at].data()));
          packed = _mm_or_si128(_mm_and_si128(before, packed), _mm_andnot_si128(before, _mm_srli_si128(packed, 1)));
          --kept;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(write), packed);
        write += kept;
        // A dropped byte follows a separator, so the last byte written is a
        // blank exactly when the block ends in a separator.
        blank = (separators >> (count - 1)) & 1u;
        i += count;
      }
      write_ = write;
      blank_ = static_cast<std::uint8_t>(blank);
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

  // A quoted name spelled out: its text collapsed, between blanks.
  void name(std::string_view text, const CollapseTable& table, const char* readable_end) {
    separator();
    collapse(text, table, readable_end);
    separator();
  }

  // A literal or a quoted name: " ? ".
  void mark() {
    separator();
    *write_++ = '?';
    blank_ = 0;
    separator();
  }

  // Where the next byte goes.
  const char* position() const { return write_; }

  // Appends what `other` wrote from `from` on, when both views stood in the
  // same state there: the same bytes then leave this view in the state
  // `other` is in. Reads and writes whole sixteen-byte blocks, within the
  // slack both buffers have.
  void append_written(const ViewWriter& other, const char* from) {
    const auto size = static_cast<std::size_t>(other.write_ - from);
#if defined(__SSE2__)
    for (std::size_t k = 0; k < size; k += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(write_ + k),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
    }
#else
    std::memcpy(write_, from, size);
#endif
    write_ += size;
    blank_ = other.blank_;
  }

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
      ++i;
    }
    write_ = write;
    blank_ = blank;
    scalar_end_ = i;
  }

  char* begin_;
  char* write_;
  std::uint8_t blank_ = 1;  // the last byte written is a blank, or none is written yet
  std::size_t scalar_end_ = 0;
};

// Joins the pieces of a name that blanks or comments split around its dots
// ("s . t" -> "s.t"), leaving numbers such as "1 . 5" alone. The view holds
// single blanks, none first or last. A blank goes when the piece before it
// does not start with a digit, and that piece ends with a dot and the next
// does not start with a digit, or the next starts with a dot that no digit
// follows. Only blanks beside a dot can go, so only those are looked at.
// Writes at most `in.size()` bytes to `out`, which may be `in` itself: what
// is written stays behind what is still read.
std::size_t rejoin_qualified(std::string_view in, char* out) {
  const char* const s = in.data();
  const std::size_t n = in.size();
  std::size_t write = 0;
  std::size_t copied = 0;   // bytes before this are written, less the blanks that went
  std::size_t decided = 0;  // blanks before this are decided
  auto consider = [&](std::size_t blank) {
    if (blank < decided || blank == 0 || blank + 1 >= n || s[blank] != ' ') return;
    decided = blank + 1;
    std::size_t front = blank - 1;  // the first byte of the piece before
    while (front > 0 && s[front - 1] != ' ') --front;
    if (is_digit(static_cast<unsigned char>(s[front]))) return;
    const auto next = static_cast<unsigned char>(s[blank + 1]);
    const bool digit_after_next = blank + 2 < n && is_digit(static_cast<unsigned char>(s[blank + 2]));
    const bool join = (s[blank - 1] == '.' && !is_digit(next)) || (next == '.' && !digit_after_next);
    if (!join) return;
    std::memmove(out + write, s + copied, blank - copied);
    write += blank - copied;
    copied = blank + 1;
  };
  for (const char* dot = static_cast<const char*>(std::memchr(s, '.', n)); dot != nullptr;
       dot = static_cast<const char*>(std::memchr(dot + 1, '.', static_cast<std::size_t>(s + n - dot - 1)))) {
    const auto at = static_cast<std::size_t>(dot - s);
    if (at > 0) consider(at - 1);
    consider(at + 1);
  }
  std::memmove(out + write, s + copied, n - copied);
  return write + n - copied;
}

// Copies the text to `to` and returns how often `byte` occurs in it, in
// one pass, sixteen bytes at a time: per-lane counts gather up to 255 blocks
// before they are summed.
std::size_t copy_counting(char* to, std::string_view text, char byte) {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::size_t count = 0;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(byte);
  while (end - p >= 16) {
    __m128i lanes = _mm_setzero_si128();
    for (int round = 0; round < 255 && end - p >= 16; ++round, p += 16, to += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, wanted));  // a match is -1
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; p != end; ++p, ++to) {
    *to = *p;
    count += *p == byte ? 1 : 0;
  }
  return count;
}

// trim_white_space, with ASCII blanks at the edges (the usual case) dropped
// here; the full trim serves when an edge byte may be part of a multi-byte one.
std::string_view trimmed(std::string_view raw) {
  auto blank = [](unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
  std::size_t begin = 0;
  std::size_t end = raw.size();
  while (begin < end && blank(static_cast<unsigned char>(raw[begin]))) ++begin;
  while (end > begin && blank(static_cast<unsigned char>(raw[end - 1]))) --end;
  if (begin == end || static_cast<unsigned char>(raw[begin]) >= 0x80 ||
      static_cast<unsigned char>(raw[end - 1]) >= 0x80) {
    return trim_white_space(raw);
  }
  return {raw.data() + begin, end - begin};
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

// Storage for the views of statements, in blocks that never move, so that a
// view can point into it as soon as it is written. A view is written straight
// into the room asked for, and what it took is then given back as used.
class ViewArena {
 public:
  // Room for `size` bytes at the end of what is used.
  char* room(std::size_t size) { return size <= left_ ? free_ : next_block(size); }

  // The first `size` bytes of the last room are taken.
  void use(std::size_t size) {
    free_ += size;
    left_ -= size;
  }

  // Everything kept so far may be written over; the blocks stay for reuse.
  void rewind() {
    current_ = 0;
    if (!blocks_.empty()) {
      free_ = blocks_.front().bytes.get();
      left_ = blocks_.front().size;
    }
  }

  // Copies the four views whose bytes are kept elsewhere and points them at
  // the copies; views that show the same bytes are kept once.
  void keep(ViewSet& s) {
    std::string_view* views[] = {&s.normalized, &s.names, &s.qualified, &s.stripped};
    const std::string_view original[] = {s.normalized, s.names, s.qualified, s.stripped};
    std::size_t total = 0;
    for (const std::string_view v : original) total += v.size();
    if (total == 0) {
      for (std::string_view* view : views) *view = {};
      return;
    }
    char* const start = room(total);
    char* to = start;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::string_view v = original[i];
      std::size_t same = i;
      for (std::size_t j = 0; j < i && same == i; ++j) {
        if (original[j].data() == v.data() && original[j].size() == v.size()) same = j;
      }
      if (same != i) {
        *views[i] = *views[same];
        continue;
      }
      if (!v.empty()) std::memcpy(to, v.data(), v.size());
      *views[i] = std::string_view(to, v.size());
      to += v.size();
    }
    use(static_cast<std::size_t>(to - start));
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;

  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };

  // The block after the current one (a kept one if it is large enough), its
  // room all free. Apart from room(), so that room() stays small enough to inline.
  [[gnu::noinline]] char* next_block(std::size_t size) {
    if (current_ != blocks_.size()) ++current_;
    if (current_ == blocks_.size()) blocks_.push_back(Block{});
    Block& block = blocks_[current_];
    if (block.size < size) {
      // A kept block too small for this view holds nothing of use any more.
      block.size = std::max(kBlock, size);
      block.bytes = std::make_unique_for_overwrite<char[]>(block.size);
    }
    free_ = block.bytes.get();
    left_ = block.size;
    return free_;
  }

  std::vector<Block> blocks_;
  std::size_t current_ = 0;  // the block being filled; blocks_.size() before the first
  char* free_ = nullptr;     // the first free byte of the current block
  std::size_t left_ = 0;     // free bytes from free_ on
};

// Writes the views of one statement at a time, each when first asked for,
// straight into the arena: kept there for a split, written over by the next
// statement of a visit. No view takes more than the statement's bytes plus
// two blanks per segment (and kWriteSlack for the writer).
class ViewBuilder {
 public:
  // `keep`: the views of every statement stay in `arena` (split_statements);
  // otherwise each statement writes over the last one's.
  ViewBuilder(std::string_view text, ViewArena& arena, bool keep) : text_(text), arena_(arena), keep_(keep) {
    own_.where_.views = &own_views_;
  }
  // The statement of a visit points at the builder's own views.
  ViewBuilder(const ViewBuilder&) = delete;
  ViewBuilder& operator=(const ViewBuilder&) = delete;

  // A statement of a visit, written into the builder's own.
  // `quoted_names`, `comments`: whether a segment is a quoted name, or a comment.
  void start(std::span<const Segment> segments, std::string_view text, std::string_view text_with_terminator,
             bool quoted_names, bool comments) {
    if (!keep_) arena_.rewind();
    own_.text = text;
    own_.text_with_terminator = text_with_terminator;
    own_views_ = {};
    resume(segments, own_views_, 0, quoted_names, comments);
  }

  // Goes on with the views `into` of a statement cut from `segments`, of
  // which those marked in `built` are written.
  void resume(std::span<const Segment> segments, ViewSet& into, std::uint8_t built, bool quoted_names, bool comments) {
    out_ = &into;
    segments_ = segments;
    built_ = built;
    quoted_names_ = quoted_names;
    comments_ = comments;
    // The segments lie one after another in the text, so their length is where they span.
    length_ = segments.empty() ? 0
                               : static_cast<std::size_t>(segments.back().text.data() + segments.back().text.size() -
                                                          segments.front().text.data());
    bound_ = length_ + 2 * segments.size() + kWriteSlack;
  }

  const SqlStatement& build(StatementViews views) {
    write(views);
    return own_;
  }

  // Writes the views asked for that are not written yet; returns the views now written.
  std::uint8_t write(StatementViews views) {
    const auto wanted = static_cast<std::uint8_t>(views);
    if ((wanted & ~built_) == 0) return built_;
    if (quoted_names_ && wants(views, StatementViews::Normalized) && wants(views, StatementViews::Names) &&
        !has(StatementViews::Normalized) && !has(StatementViews::Names)) {
      write_normalized_and_names();
    }
    if (wants(views, StatementViews::Normalized)) build_normalized();
    if (wants(views, StatementViews::Names)) build_names();
    if (wants(views, StatementViews::Qualified)) build_qualified();
    if (wants(views, StatementViews::Stripped)) build_stripped();
    return built_;
  }

 private:
  bool has(StatementViews view) const { return (built_ & static_cast<std::uint8_t>(view)) != 0; }
  void mark(StatementViews view) { built_ |= static_cast<std::uint8_t>(view); }
  const char* text_end() const { return text_.data() + text_.size(); }

  // The first `size` bytes at `at`, taken from the arena.
  std::string_view take(char* at, std::size_t size) {
    arena_.use(size);
    return {at, size};
  }

  void build_normalized() {
    if (has(StatementViews::Normalized)) return;
    out_->normalized = write_view(View::Normalized);
    mark(StatementViews::Normalized);
  }

  void build_names() {
    if (has(StatementViews::Names)) return;
    if (!quoted_names_) {
      // Without quoted names it is written as the normalized view.
      build_normalized();
      out_->names = out_->normalized;
    } else {
      out_->names = write_view(View::Names);
    }
    mark(StatementViews::Names);
  }

  // Whether a quoted name holds a dot, which the qualified view keeps as one "?".
  bool dotted_names() const {
    if (!quoted_names_) return false;
    for (const Segment& segment : segments_) {
      if (segment.kind == Segment::Kind::QuotedName && segment.name.find('.') != std::string_view::npos) return true;
    }
    return false;
  }

  void build_qualified() {
    if (has(StatementViews::Qualified)) return;
    if (dotted_names()) {
      char* const to = arena_.room(bound_);
      const std::string_view view = write_view_at(to, View::Qualified);
      out_->qualified = take(to, rejoin_qualified(view, to));
    } else {
      // Without quoted names that hold a dot it is written as the names view.
      build_names();
      const std::string_view names = out_->names;
      // A "." is never a separator, so the view holds one exactly where one was collapsed into it.
      if (names.find('.') == std::string_view::npos) {
        out_->qualified = names;  // nothing to rejoin
      } else {
        char* const to = arena_.room(names.size());
        out_->qualified = take(to, rejoin_qualified(names, to));
      }
    }
    mark(StatementViews::Qualified);
  }

  void build_stripped() {
    if (has(StatementViews::Stripped)) return;
    if (!comments_) {
      // The code as it stands in the text, like the statement's own text: a
      // slice of the input from its first segment, with the statement's length.
      // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage)
      out_->stripped = std::string_view(segments_.front().text.data(), length_);
      mark(StatementViews::Stripped);
      return;
    }
    char* const start = arena_.room(length_);
    char* out = start;
    // The segments lie one after another in the text: the code between two
    // comments is copied at once.
    const char* run = segments_.empty() ? nullptr : segments_.front().text.data();
    for (const Segment& segment : segments_) {
      if (segment.kind != Segment::Kind::Comment) continue;
      const auto size = static_cast<std::size_t>(segment.text.data() - run);
      std::memcpy(out, run, size);
      out += size;
      *out++ = ' ';
      run = segment.text.data() + segment.text.size();
    }
    if (!segments_.empty()) {
      const auto size = static_cast<std::size_t>(segments_.back().text.data() + segments_.back().text.size() - run);
      std::memcpy(out, run, size);
      out += size;
    }
    out_->stripped = take(start, static_cast<std::size_t>(out - start));
    mark(StatementViews::Stripped);
  }

  // Normalized: literals and quoted names read "?". Names: a quoted name
  // reads as its text. Qualified: as names, but a quoted name that holds a
  // dot stays one "?" (not yet rejoined).
  enum class View : std::uint8_t { Normalized, Names, Qualified };

  // Both views in one pass over the segments: they differ only at quoted
  // names, after which both stand after a blank, so the code between is
  // collapsed once and copied.
  void write_normalized_and_names() {
    char* const to = arena_.room(2 * bound_);
    ViewWriter normalized(to);
    ViewWriter names(to + bound_);
    for (const Segment& segment : segments_) {
      switch (segment.kind) {
        case Segment::Kind::Plain:
        case Segment::Kind::GluedNumber: {
          const char* const from = normalized.position();
          normalized.collapse(segment.text, kViewTable, text_end());
          if (segment.kind == Segment::Kind::GluedNumber) normalized.separator();
          names.append_written(normalized, from);
          break;
        }
        case Segment::Kind::Comment:
          normalized.separator();
          names.separator();
          break;
        case Segment::Kind::QuotedName:
          normalized.mark();
          names.name(segment.name, kViewTable, text_end());
          break;
        default:  // a string
          normalized.mark();
          names.mark();
          break;
      }
    }
    const std::size_t normalized_size = normalized.finish();
    const std::size_t names_size = names.finish();
    std::memmove(to + normalized_size, to + bound_, names_size);
    arena_.use(normalized_size + names_size);
    out_->normalized = std::string_view(to, normalized_size);
    out_->names = std::string_view(to + normalized_size, names_size);
    mark(StatementViews::Normalized);
    mark(StatementViews::Names);
  }

  // Writes the view into the arena.
  std::string_view write_view(View kind) {
    char* const to = arena_.room(bound_);
    return take(to, write_view_at(to, kind).size());
  }

  // Writes the view at `out` (room for bound_ bytes) without taking it.
  std::string_view write_view_at(char* out, View kind) const {
    ViewWriter view(out);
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
          if (kind == View::Normalized ||
              (kind == View::Qualified && segment.name.find('.') != std::string_view::npos)) {
            view.mark();
          } else {
            view.name(segment.name, kViewTable, text_end());
          }
          break;
        default:  // a string
          view.mark();
          break;
      }
    }
    return {out, view.finish()};
  }

  std::string_view text_;
  ViewArena& arena_;
  bool keep_;
  SqlStatement own_;            // the statement of a visit
  ViewSet own_views_;           // its views
  ViewSet* out_ = &own_views_;  // the views being written, into the arena
  std::span<const Segment> segments_;
  std::size_t length_ = 0;
  std::size_t bound_ = 0;
  std::uint8_t built_ = 0;
  bool quoted_names_ = false;
  bool comments_ = false;
};

// The views of a split's statements, written when first read from the
// segments kept for each statement: one view of every statement at a time,
// under a lock, so that statements read from several threads stay whole.
//
// The segments are kept as a stream of small records, read back in order:
// a split holds many statements of few bytes each, and what it keeps per
// byte of text decides how soon a large script falls out of the caches.
class LazyViews final : public SharedViews {
 public:
  // Keeps a copy of `input`, which the split scans, so that the views
  // outlive the input as a split's views always have; counts the bytes
  // `separator` in the same pass.
  LazyViews(std::string_view input, char separator)
      : SharedViews(true),
        input_(input),
        bytes_(std::make_unique_for_overwrite<char[]>(input.size())),
        text_(bytes_.get(), input.size()),
        separators_(copy_counting(bytes_.get(), input, separator)) {
    // About one record byte per segment, and a segment per several bytes of text.
    grow(input.size() / 4 + kStatementBytes);
  }

  // The copy that the split scans.
  std::string_view text() const { return text_; }
  // How often the separator byte occurs in the text.
  std::size_t separators() const { return separators_; }

  // Makes `into` the statement of the cut of text(), its views written here
  // and its text slices of the input.
  void add(SqlStatement& into, const StatementCut& cut) {
    into.text = of_input(cut.text());
    into.text_with_terminator = of_input(cut.text_with_terminator());
    into.storage_ = ViewsRef::unshared(*this);
    into.where_.index = count_++;
    keep(cut.segments());
  }

  std::string_view view(std::size_t index, StatementViews view) const {
    if ((written_.load(std::memory_order_acquire) & static_cast<std::uint8_t>(view)) == 0) write_all(view);
    const ViewSet& views = views_[index];
    switch (view) {
      case StatementViews::Normalized:
        return views.normalized;
      case StatementViews::Names:
        return views.names;
      case StatementViews::Qualified:
        return views.qualified;
      default:
        return views.stripped;
    }
  }

 private:
  // A record's room: a statement's two numbers, and per segment its kind
  // byte and at most three numbers.
  static constexpr std::size_t kNumberBytes = 10;
  static constexpr std::size_t kStatementBytes = 2 * kNumberBytes;
  static constexpr std::size_t kSegmentBytes = 1 + 3 * kNumberBytes;
  // A kind byte holds the kind in its low bits and, below this, the length.
  static constexpr unsigned kKindBits = 3;
  static constexpr std::size_t kLongLength = (1u << (8 - kKindBits)) - 1;

  static_assert(static_cast<unsigned>(Segment::Kind::Separator) < (1u << kKindBits));

  // The same bytes of the input as `slice` of the copy.
  std::string_view of_input(std::string_view slice) const {
    return {input_.data() + (slice.data() - text_.data()), slice.size()};
  }

  void grow(std::size_t room) {
    const std::size_t capacity = std::max(2 * capacity_, used_ + room);
    auto records = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    if (used_ != 0) std::memcpy(records.get(), records_.get(), used_);
    records_ = std::move(records);
    capacity_ = capacity;
  }

  void put(std::size_t number) {
    std::uint8_t* out = records_.get() + used_;
    while (number >= 0x80) {
      *out++ = static_cast<std::uint8_t>(number | 0x80);
      number >>= 7;
    }
    *out++ = static_cast<std::uint8_t>(number);
    used_ = static_cast<std::size_t>(out - records_.get());
  }

  static std::size_t take(const std::uint8_t*& in) {
    std::size_t number = 0;
    for (unsigned shift = 0;; shift += 7) {
      const std::uint8_t byte = *in++;
      number |= static_cast<std::size_t>(byte & 0x7F) << shift;
      if (byte < 0x80) return number;
    }
  }

  // A statement's record: where its first segment starts after the end of
  // the last statement's, how many segments it has; then each segment's
  // kind and length, and for a quoted name where its name stands in it.
  void keep(std::span<const Segment> segments) {
    const std::size_t room = kStatementBytes + kSegmentBytes * segments.size();
    if (capacity_ - used_ < room) grow(room);
    const std::size_t start =
        segments.empty() ? end_ : static_cast<std::size_t>(segments.front().text.data() - text_.data());
    put(start - end_);
    put(segments.size());
    for (const Segment& segment : segments) {
      const std::size_t length = segment.text.size();
      const auto kind = static_cast<std::size_t>(segment.kind);
      records_[used_++] = static_cast<std::uint8_t>(kind | (std::min(length, kLongLength) << kKindBits));
      if (length >= kLongLength) put(length - kLongLength);
      if (segment.kind == Segment::Kind::QuotedName) {
        put(static_cast<std::size_t>(segment.name.data() - segment.text.data()));
        put(segment.name.size());
      }
    }
    if (!segments.empty()) {
      end_ = static_cast<std::size_t>(segments.back().text.data() + segments.back().text.size() - text_.data());
    }
  }

  void write_all(StatementViews view) const {
    const std::lock_guard lock(mutex_);
    const auto bit = static_cast<std::uint8_t>(view);
    if ((written_.load(std::memory_order_relaxed) & bit) != 0) return;
    if (views_.size() != count_) {
      views_.assign(count_, ViewSet{});
      built_.assign(count_, 0);
    }
    ViewBuilder builder(text_, arena_, true);
    std::vector<Segment> segments;
    const std::uint8_t* in = records_.get();
    std::size_t at = 0;  // the end of the last statement's segments
    for (std::size_t i = 0; i < count_; ++i) {
      at += take(in);
      segments.resize(take(in));
      bool quoted_names = false;
      bool comments = false;
      for (Segment& segment : segments) {
        const std::uint8_t byte = *in++;
        const auto kind = static_cast<Segment::Kind>(byte & ((1u << kKindBits) - 1));
        std::size_t length = byte >> kKindBits;
        if (length == kLongLength) length += take(in);
        segment = Segment{kind, std::string_view(text_.data() + at, length), {}, 0};
        if (kind == Segment::Kind::QuotedName) {
          const std::size_t name = take(in);
          segment.name = std::string_view(text_.data() + at + name, take(in));
          quoted_names = true;
        }
        comments = comments || kind == Segment::Kind::Comment;
        at += length;
      }
      builder.resume(segments, views_[i], built_[i], quoted_names, comments);
      built_[i] = builder.write(view);
    }
    written_.fetch_or(bit, std::memory_order_release);
  }

  std::string_view input_;
  std::unique_ptr<char[]> bytes_;
  std::string_view text_;  // the copy
  std::size_t separators_ = 0;
  std::unique_ptr<std::uint8_t[]> records_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
  std::size_t end_ = 0;    // where the last kept statement's segments end in text_
  std::size_t count_ = 0;  // the statements kept

  mutable std::mutex mutex_;
  mutable std::atomic<std::uint8_t> written_{0};  // the views written for every statement
  mutable ViewArena arena_;
  mutable std::vector<ViewSet> views_;
  mutable std::vector<std::uint8_t> built_;  // per statement, the views written
};

}  // namespace lex_detail

namespace {

// Gathers the segments of one statement and hands the statement to `Finish`
// (bool(StatementCut&), false stops the scan) unless it has no content. A
// `Finish` with a type `AsksNoViews` never asks the cut for views.
template <class Finish>
class StatementSink {
 public:
  using Run = lex_detail::ScanRun<StatementSink<Finish>>;

  StatementSink(std::string_view text, Finish& finish, lex_detail::ViewArena& arena, bool keep)
      : text_(text), builder_(text, arena, keep), finish_(finish) {}

  void attach(Run& run) { run_ = &run; }

  bool operator()(const Segment& segment) {
    if (segment.kind != Segment::Kind::Separator) {
      segments_.push_back(segment);
      quoted_names_ = quoted_names_ || segment.kind == Segment::Kind::QuotedName;
      token_ = token_ || (segment.kind != Segment::Kind::Plain && segment.kind != Segment::Kind::Comment);
      comments_ = comments_ || segment.kind == Segment::Kind::Comment;
      return true;
    }
    const std::size_t p = segment.position;
    const bool go_on = finish(p, p + 1);
    start_ = p + 1;
    if (go_on) skip_known();
    return go_on;
  }

  // The statement after the last separator.
  void finish_text() { finish(text_.size(), text_.size()); }

  // Passes over the statements from start_ on that `Finish` already has
  // (`const KnownStatement* known(start, in_executable_comment)`), if any.
  void skip_known() {
    if constexpr (requires { finish_.known(std::size_t{}, bool{}); }) {
      std::size_t at = start_;
      bool executable = starts_in_executable_comment_;
      LexDependence skipped;
      while (at < text_.size()) {
        const KnownStatement* known = finish_.known(at, executable);
        if (known == nullptr || known->end <= at) break;
        at = known->end;
        executable = known->ends_in_executable_comment;
        skipped = lex_detail::merged(skipped, known->dependence);
      }
      if (at != start_) {
        start_ = at;
        starts_in_executable_comment_ = executable;
        run_->resume_at(at, executable, skipped);
      }
    }
  }

 private:
  bool finish(std::size_t end, std::size_t end_with_terminator) {
    bool go_on = true;
    const LexDependence dependence = run_->take_local();
    if (token_ || has_content(segments_)) {
      const std::string_view text = trimmed({text_.data() + start_, end - start_});
      // It starts where `text` does: a statement with content is not all blanks.
      const auto from = static_cast<std::size_t>(text.data() - text_.data());
      const std::string_view with_terminator =
          end_with_terminator == end ? text : std::string_view(text_.data() + from, end_with_terminator - from);
      if constexpr (!requires { typename Finish::AsksNoViews; }) {
        builder_.start(segments_, text, with_terminator, quoted_names_, comments_);
      }
      StatementCut cut(builder_, text, with_terminator, segments_, dependence, starts_in_executable_comment_,
                       end_with_terminator, run_->executable_open());
      go_on = finish_(cut);
    }
    segments_.clear();
    quoted_names_ = false;
    token_ = false;
    comments_ = false;
    starts_in_executable_comment_ = run_->executable_open();
    return go_on;
  }

  std::string_view text_;
  lex_detail::ViewBuilder builder_;
  Finish& finish_;
  Run* run_ = nullptr;
  std::vector<Segment> segments_;
  bool quoted_names_ = false;  // among segments_
  bool token_ = false;         // a literal, a quoted name or a glued number among segments_, which is content
  bool comments_ = false;      // a comment among segments_
  std::size_t start_ = 0;
  bool starts_in_executable_comment_ = false;
};

// `keep`: the views of every statement stay in `arena`.
template <class Finish>
VisitResult scan_statements(std::string_view text, const SqlLexicalRules& rules, const LexOptions& options,
                            Finish& finish, lex_detail::ViewArena& arena, bool keep) {
  StatementSink<Finish> sink(text, finish, arena, keep);
  lex_detail::ScanRun<StatementSink<Finish>> run(text, rules, options, sink);
  sink.attach(run);
  sink.skip_known();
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

LexDependence possible_dependence(std::string_view text, const LexDependence& asked) {
  LexDependence possible;
  if (asked.backslash_in_single_quotes || asked.backslash_in_double_quotes) {
    const bool backslash = text.find('\\') != std::string_view::npos;
    possible.backslash_in_single_quotes = asked.backslash_in_single_quotes && backslash;
    possible.backslash_in_double_quotes = asked.backslash_in_double_quotes && backslash;
  }
  if (asked.nested_comments) {
    // An opener inside a comment is a second one, perhaps sharing a byte with the first ("/*/*").
    const std::size_t first = text.find("/*");
    possible.nested_comments = first != std::string_view::npos && text.find("/*", first + 1) != std::string_view::npos;
  }
  if (asked.escape_strings) {
    for (std::size_t quote = text.find('\'', 1); quote != std::string_view::npos; quote = text.find('\'', quote + 1)) {
      if ((text[quote - 1] | 0x20) == 'e') {
        possible.escape_strings = true;
        break;
      }
    }
  }
  possible.cr_ends_line_comment = asked.cr_ends_line_comment && text.find('\r') != std::string_view::npos;
  return possible;
}

std::vector<Segment> Scanner::scan(std::string_view text, const SqlLexicalRules& rules, const LexOptions& options) {
  std::vector<Segment> segments;
  auto sink = [&segments](const Segment& segment) {
    segments.push_back(segment);
    return true;
  };
  lex_detail::scan_text(text, rules, options, sink);
  return segments;
}

namespace lex_detail {

// A copy of a statement whose views were someone else's: the views and their bytes.
struct KeptViews final : SharedViews {
  KeptViews() : SharedViews(false) {}
  ViewSet views;
  ViewArena arena;
};

void ViewsRef::destroy(SharedViews* views) noexcept { delete views; }

}  // namespace lex_detail

void SqlStatement::copy_slices(const SqlStatement& other) noexcept {
  text = other.text;
  text_with_terminator = other.text_with_terminator;
  where_ = other.where_;
}

void SqlStatement::take_views(SqlStatement& other) noexcept {
  const bool was_lazy = other.lazy();
  copy_slices(other);
  storage_ = std::move(other.storage_);
  // What the moved-from statement pointed into is no longer its own.
  if (was_lazy) other.where_.views = &lex_detail::kNoViews;
}

void SqlStatement::assign(const SqlStatement& other) {
  if (other.storage_.get() != nullptr) {
    copy_slices(other);
    storage_ = other.storage_;
    return;
  }
  auto kept = std::make_unique<lex_detail::KeptViews>();
  kept->views = *other.where_.views;
  kept->arena.keep(kept->views);
  text = other.text;
  text_with_terminator = other.text_with_terminator;
  where_.views = &kept->views;
  storage_ = lex_detail::ViewsRef(kept.release());
}

SqlStatement::SqlStatement(SqlStatement&& other) noexcept { take_views(other); }

SqlStatement& SqlStatement::operator=(const SqlStatement& other) {
  if (this != &other) assign(other);
  return *this;
}

SqlStatement& SqlStatement::operator=(SqlStatement&& other) noexcept {
  if (this != &other) take_views(other);
  return *this;
}

std::string_view SqlStatement::lazy_view(StatementViews view) const {
  return static_cast<const lex_detail::LazyViews*>(storage_.get())->view(where_.index, view);
}

namespace {

// Each statement of a split into the list, its views left to LazyViews.
struct SplitKeep {
  using AsksNoViews = void;
  std::vector<SqlStatement>& statements;
  lex_detail::LazyViews& lazy;

  bool operator()(StatementCut& cut) {
    lazy.add(statements.emplace_back(), cut);
    return true;
  }
};

}  // namespace

std::vector<SqlStatement> split_statements(std::string_view text, const SqlLexicalRules& rules,
                                           const LexOptions& options) {
  // The statements keep their segments, from which the views are written
  // when first read: most callers read one view of each, some none.
  auto* const lazy = new lex_detail::LazyViews(text, ';');
  // Its first reference, let go when the split is done (or fails).
  const lex_detail::ViewsRef split_ref(lazy);
  std::vector<SqlStatement> statements;
  // Room for one statement per separator: growing the list statement by
  // statement would move it several times through fresh memory. A text of
  // little but separators gets no more than one per eight bytes.
  statements.reserve(std::min(lazy->separators() + 1, text.size() / 8 + 1));
  SplitKeep keep{statements, *lazy};
  lex_detail::ViewArena unused;
  scan_statements(lazy->text(), rules, options, keep, unused, true);
  return statements;
}

VisitResult visit_statements(std::string_view text, const SqlLexicalRules& rules, const LexOptions& options,
                             StatementVisitor& visitor) {
  struct Forward {
    StatementVisitor& visitor;
    bool operator()(StatementCut& cut) { return visitor.statement(cut); }
    const KnownStatement* known(std::size_t start, bool in_executable_comment) {
      return visitor.known(start, in_executable_comment);
    }
  } forward{visitor};
  lex_detail::ViewArena arena;
  return scan_statements(text, rules, options, forward, arena, false);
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

std::vector<std::string_view> statement_texts(std::string_view text, const SqlLexicalRules& rules) {
  const LexOptions options{
      .backslash = BackslashMode::Off,
      .nested_comments = rules.nested_comments == LexChoice::On,
      .escape_strings = rules.escape_strings == LexChoice::On,
      .cr_ends_line_comment = true,
  };
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool content = false;
  auto sink = [&](const Segment& segment) {
    switch (segment.kind) {
      case Segment::Kind::Separator:
        if (content) out.push_back(text.substr(start, segment.position - start));
        start = segment.position + 1;
        content = false;
        break;
      case Segment::Kind::Comment:
        break;
      case Segment::Kind::Plain:
        content = content || segment.text.find_first_not_of(" \t\r\n\f\v(),") != std::string_view::npos;
        break;
      default:
        content = true;
        break;
    }
    return true;
  };
  lex_detail::scan_text(text, rules, options, sink);
  if (content) out.push_back(text.substr(start));
  return out;
}

std::string one_statement_at_a_time(std::string_view connection) {
  std::string out(connection);
  out += " runs one statement at a time: send the statements one by one";
  return out;
}

Collapser::Collapser(std::string_view separators) : table_(collapse_table(separators)) {}

std::string Collapser::operator()(std::string_view text) const {
  std::string out;
  collapse_into(out, text);
  return out;
}

void Collapser::collapse_into(std::string& out, std::string_view text) const {
  // The result is never longer than the text: written in place, unfilled.
  out.resize_and_overwrite(text.size() + kWriteSlack, [&](char* buffer, std::size_t) {
    ViewWriter view(buffer);
    view.collapse(text, table_, text.data() + text.size());
    return view.finish();
  });
}

void Collapser::collapse_stripped_into(std::string& out, std::span<const Segment> segments,
                                       std::string_view text) const {
  // The segments lie one after another in `text`: sixteen bytes may be read
  // past one, and past the last, while they stay within the text, so that
  // the statement's tail goes through the vector loop too.
  const char* const begin = segments.empty() ? nullptr : segments.front().text.data();
  const char* const end = segments.empty() ? nullptr : segments.back().text.data() + segments.back().text.size();
  const char* const readable_end = segments.empty() ? nullptr : text.data() + text.size();
  out.resize_and_overwrite(static_cast<std::size_t>(end - begin) + kWriteSlack, [&](char* buffer, std::size_t) {
    ViewWriter view(buffer);
    // Neighbouring segments other than comments are one stretch of the text.
    const char* run = nullptr;
    for (const Segment& segment : segments) {
      if (segment.kind == Segment::Kind::Comment) {
        if (run != nullptr) {
          view.collapse(std::string_view(run, static_cast<std::size_t>(segment.text.data() - run)), table_,
                        readable_end);
        }
        run = nullptr;
        view.separator();
      } else if (run == nullptr) {
        run = segment.text.data();
      }
    }
    if (run != nullptr) {
      view.collapse(std::string_view(run, static_cast<std::size_t>(end - run)), table_, readable_end);
    }
    return view.finish();
  });
}

std::string collapse_view(std::string_view view) {
  static const Collapser collapser("(),");
  return collapser(view);
}

std::string collapse_with_separators(std::string_view text, std::string_view separators) {
  return Collapser(separators)(text);
}

}  // namespace zevrindb::core
