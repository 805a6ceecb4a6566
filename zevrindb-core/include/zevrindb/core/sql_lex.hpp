#pragma once

// Cuts SQL text into statements without a parser. Kept free of <expected>:
// clang compiles these sources on their own for the fuzz targets.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevrindb/core/sql_lex_rules.hpp"

namespace zevrindb::core {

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

// The views of a statement that a caller asks for.
enum class StatementViews : std::uint8_t {
  Normalized = 1,
  Names = 2,      // normalized_names
  Qualified = 4,  // normalized_qualified
  Stripped = 8,
  All = 15,
};

constexpr StatementViews operator|(StatementViews a, StatementViews b) {
  return static_cast<StatementViews>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

constexpr bool wants(StatementViews views, StatementViews view) {
  return (static_cast<std::uint8_t>(views) & static_cast<std::uint8_t>(view)) != 0;
}

namespace lex_detail {
class ViewBuilder;
class LazyViews;

// The four views of one statement.
struct ViewSet {
  std::string_view normalized;
  std::string_view names;
  std::string_view qualified;
  std::string_view stripped;
};

// What a statement without views of its own shows.
inline constexpr ViewSet kNoViews{};

// Storage of statements' views, counted by the statements that show them.
class SharedViews {
 public:
  SharedViews(const SharedViews&) = delete;
  SharedViews& operator=(const SharedViews&) = delete;

  // Whether this is a split's LazyViews, whose views a statement finds by its index.
  bool lazy() const { return lazy_; }

 protected:
  explicit SharedViews(bool lazy) : lazy_(lazy) {}
  virtual ~SharedViews() = default;

 private:
  friend class ViewsRef;
  std::atomic<std::size_t> refs_{1};  // the first is its maker's
  bool lazy_;
};

// One counted reference to a SharedViews, or none.
class ViewsRef {
 public:
  ViewsRef() = default;
  // Takes over the reference that `views` was made with.
  explicit ViewsRef(SharedViews* views) noexcept : views_(views) {}
  ViewsRef(const ViewsRef& other) noexcept : views_(other.views_) {
    if (views_ != nullptr) views_->refs_.fetch_add(1, std::memory_order_relaxed);
  }
  ViewsRef(ViewsRef&& other) noexcept : views_(std::exchange(other.views_, nullptr)) {}
  ViewsRef& operator=(ViewsRef other) noexcept {
    std::swap(views_, other.views_);
    return *this;
  }
  ~ViewsRef() {
    if (views_ != nullptr && views_->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(views_);
  }

  // A reference more while no other thread can reach `views`: a split
  // counts its statements so, without a locked step for each.
  static ViewsRef unshared(SharedViews& views) noexcept {
    views.refs_.store(views.refs_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return ViewsRef(&views);
  }

  const SharedViews* get() const { return views_; }

 private:
  static void destroy(SharedViews* views) noexcept;

  SharedViews* views_ = nullptr;
};
}  // namespace lex_detail

// One statement and the views that the safety checks match against. The
// views of a split's statements are written when one of them is first read,
// for every statement of the split at once, from a copy of the input that
// the split keeps with them: they outlive the input, and reading them from
// several threads is safe. A statement handed over by visit_statements shows
// the visit's own storage, and a copy of it takes a block of its own (a move
// keeps the views where they are); there, like `text`, the `stripped` view of
// a statement without comments is a slice of the input.
struct SqlStatement {
  std::string_view text;                  // slice of the input without the ";", trimmed
  std::string_view text_with_terminator;  // the same through the ";" (equal for the last statement)

  // Upper-cased, literals and quoted names as "?", collapsed.
  std::string_view normalized() const {
    return lazy() ? lazy_view(StatementViews::Normalized) : where_.views->normalized;
  }
  // As `normalized`, but quoted names keep their inner text.
  std::string_view normalized_names() const { return lazy() ? lazy_view(StatementViews::Names) : where_.views->names; }
  // As `normalized_names`, with "a . b" rejoined to "a.b".
  std::string_view normalized_qualified() const {
    return lazy() ? lazy_view(StatementViews::Qualified) : where_.views->qualified;
  }
  // The code with each comment replaced by one blank.
  std::string_view stripped() const { return lazy() ? lazy_view(StatementViews::Stripped) : where_.views->stripped; }

  // Provided, so that a statement made in place sets its members one by one
  // rather than clearing the whole object first.
  SqlStatement() noexcept {}  // NOLINT(modernize-use-equals-default)
  SqlStatement(const SqlStatement& other) { assign(other); }
  SqlStatement(SqlStatement&& other) noexcept;
  SqlStatement& operator=(const SqlStatement& other);
  SqlStatement& operator=(SqlStatement&& other) noexcept;
  ~SqlStatement() = default;

  // Equal views and text slices; where the views are kept does not matter.
  friend bool operator==(const SqlStatement& a, const SqlStatement& b) {
    return a.normalized() == b.normalized() && a.normalized_names() == b.normalized_names() &&
           a.normalized_qualified() == b.normalized_qualified() && a.stripped() == b.stripped() && a.text == b.text &&
           a.text_with_terminator == b.text_with_terminator;
  }

 private:
  friend class lex_detail::ViewBuilder;
  friend class lex_detail::LazyViews;

  // The text slices and where the views are, without their storage.
  void copy_slices(const SqlStatement& other) noexcept;
  void assign(const SqlStatement& other);
  void take_views(SqlStatement& other) noexcept;
  bool lazy() const {
    const lex_detail::SharedViews* const storage = storage_.get();
    return storage != nullptr && storage->lazy();
  }
  std::string_view lazy_view(StatementViews view) const;

  // Holds the views; null while they are storage of someone else's. A
  // split's many statements share one, so a statement is kept small.
  lex_detail::ViewsRef storage_;
  union Where {
    const lex_detail::ViewSet* views;  // the views, unless `storage_` is lazy
    std::size_t index;                 // else this statement's place among the split's
  } where_{&lex_detail::kNoViews};
};

// Which of a pass's settings the cut of one text depended on: where the
// scan met something that another value of the setting reads differently. A
// pass that agrees with the scanned one on every setting marked here cuts the
// text into exactly the same segments, so the classifier need not scan it.
struct LexDependence {
  bool backslash_in_single_quotes = false;  // a backslash inside '...' text
  bool backslash_in_double_quotes = false;  // a backslash inside "..." text
  bool nested_comments = false;             // a comment that the other nesting setting ends elsewhere
  bool escape_strings = false;              // a lone E or e directly before a quote
  bool cr_ends_line_comment = false;        // a carriage return ahead of a line comment's line feed

  // Whether `other` cuts the text as `scanned` did, judged by this dependence of `scanned`'s scan.
  bool same_cut(const LexOptions& scanned, const LexOptions& other) const;

  friend constexpr bool operator==(const LexDependence&, const LexDependence&) = default;
};

// The settings among `asked` that some scan of the text might read: those
// whose telling bytes it holds (a backslash; a second comment opener; an E
// or e before a quote; a carriage return). No scan's LexDependence holds a
// setting that this leaves unset.
LexDependence possible_dependence(std::string_view text, const LexDependence& asked);

class Scanner {
 public:
  // Segments covering the whole text in order; a Plain segment fills every gap.
  static std::vector<Segment> scan(std::string_view text, const SqlLexicalRules& rules, const LexOptions& options);
};

// The statements of the text in order. Never fails: unterminated strings,
// names and comments run to the end of the text. Statements made only of
// blanks, comments, parentheses or commas are dropped.
std::vector<SqlStatement> split_statements(std::string_view text, const SqlLexicalRules& rules,
                                           const LexOptions& options);

// One statement as visit_statements hands it over: where it stands and the
// segments it was cut from (without the separator). Its views are written
// when first asked for, so that a caller that already knows the answer for
// these segments writes none. Valid only during the call: the storage is
// reused for the next statement.
class StatementCut {
 public:
  std::string_view text() const { return text_; }
  std::string_view text_with_terminator() const { return text_with_terminator_; }
  std::span<const Segment> segments() const { return segments_; }

  // The settings that the scan of this statement's bytes (from the end of
  // the previous separator through its own) read. Another pass that starts a
  // statement at the same byte, in the same executable-comment state, and
  // agrees on these settings cuts exactly this statement.
  const LexDependence& dependence() const { return dependence_; }
  // Whether the scan was inside a MySQL executable comment at its first byte.
  bool starts_in_executable_comment() const { return starts_in_executable_comment_; }
  // Where the next statement starts: the byte after the separator, or the
  // end of the text; and whether the scan is inside an executable comment there.
  std::size_t end() const { return end_; }
  bool ends_in_executable_comment() const { return ends_in_executable_comment_; }

  // The statement with at least these views written (and its text slices);
  // views not asked for so far are not kept up to date.
  const SqlStatement& views(StatementViews views);

  // Made by visit_statements.
  StatementCut(lex_detail::ViewBuilder& builder, std::string_view text, std::string_view text_with_terminator,
               std::span<const Segment> segments, const LexDependence& dependence, bool starts_in_executable_comment,
               std::size_t end, bool ends_in_executable_comment)
      : builder_(builder),
        text_(text),
        text_with_terminator_(text_with_terminator),
        segments_(segments),
        dependence_(dependence),
        starts_in_executable_comment_(starts_in_executable_comment),
        end_(end),
        ends_in_executable_comment_(ends_in_executable_comment) {}

 private:
  lex_detail::ViewBuilder& builder_;
  std::string_view text_;
  std::string_view text_with_terminator_;
  std::span<const Segment> segments_;
  LexDependence dependence_;
  bool starts_in_executable_comment_ = false;
  std::size_t end_ = 0;
  bool ends_in_executable_comment_ = false;
};

// A statement that a visitor already has from an earlier scan of the same
// text (see StatementVisitor::known): what StatementCut told of it then.
struct KnownStatement {
  std::size_t end = 0;
  bool ends_in_executable_comment = false;
  LexDependence dependence;
};

// Receives the statements of visit_statements one at a time.
class StatementVisitor {
 public:
  // False stops the scan.
  virtual bool statement(StatementCut& cut) = 0;
  // Asked where a statement may start (the text's start, or after a
  // separator): the statement that starts at byte `start` in this
  // executable-comment state when the visitor has it from an earlier scan
  // whose settings this scan provably cuts it under alike. The visitor takes
  // it as visited, and the scan resumes at its end without reading it again.
  virtual const KnownStatement* known(std::size_t /*start*/, bool /*in_executable_comment*/) { return nullptr; }

 protected:
  ~StatementVisitor() = default;
};

struct VisitResult {
  LexDependence dependence;  // of the part scanned; of the whole cut when `complete`
  bool complete = true;      // false when the visitor stopped the scan
};

// The statements of split_statements, handed over one at a time without
// building the list, so that a caller that has its answer stops the scan,
// and writing only the views the caller asks for.
VisitResult visit_statements(std::string_view text, const SqlLexicalRules& rules, const LexOptions& options,
                             StatementVisitor& visitor);

// `fn` takes a StatementCut& and returns whether to go on.
template <class Fn>
VisitResult visit_statements(std::string_view text, const SqlLexicalRules& rules, const LexOptions& options, Fn&& fn) {
  struct Adapter final : StatementVisitor {
    explicit Adapter(Fn& f) : fn(f) {}
    bool statement(StatementCut& cut) override { return fn(cut); }
    Fn& fn;
  } adapter(fn);
  return visit_statements(text, rules, options, static_cast<StatementVisitor&>(adapter));
}

// The same with `known` (const KnownStatement*(std::size_t start, bool
// in_executable_comment)) as StatementVisitor::known.
template <class Fn, class Known>
VisitResult visit_statements(std::string_view text, const SqlLexicalRules& rules, const LexOptions& options, Fn&& fn,
                             Known&& known) {
  struct Adapter final : StatementVisitor {
    Adapter(Fn& f, Known& k) : fn(f), known_fn(k) {}
    bool statement(StatementCut& cut) override { return fn(cut); }
    const KnownStatement* known(std::size_t start, bool in_executable_comment) override {
      return known_fn(start, in_executable_comment);
    }
    Fn& fn;
    Known& known_fn;
  } adapter(fn, known);
  return visit_statements(text, rules, options, static_cast<StatementVisitor&>(adapter));
}

// Whether the text holds a ";" outside strings, quoted names and comments,
// read with the dialect's settled choices (no backslash escapes).
bool has_statement_separator(std::string_view text, const SqlLexicalRules& rules);

// The statements of the text as the server cuts it at each ";" outside
// strings, quoted names and comments (read as has_statement_separator reads
// them), each from the byte after the previous ";" up to its own; pieces holding nothing
// but blanks, comments, parentheses or commas are left out. A server that
// reads a compound statement (BEGIN ... END) as one cuts fewer.
std::vector<std::string_view> statement_texts(std::string_view text, const SqlLexicalRules& rules);

// Why a text of several statements is refused, before anything is sent, by a
// connection that can only send or read them one at a time; `connection`
// names it ("a read-only connection").
std::string one_statement_at_a_time(std::string_view connection);

// Drops Unicode white space, "(", ")" and ","; upper-cases ASCII letters and
// leaves exactly one blank between the remaining runs.
std::string collapse_view(std::string_view view);

// The same with another set of ASCII separator bytes besides white space.
std::string collapse_with_separators(std::string_view text, std::string_view separators);

namespace lex_detail {

// How a collapsed view reads each byte: its kind (0: kept, 1: an ASCII
// separator, 2: may start a multi-byte white-space character) and what it
// writes for it (a blank for a separator, else the byte upper-cased). The
// ASCII separators besides white space are also listed, each repeated over
// sixteen lanes, for the vector loop, which serves when there are at most
// eight; the list is filled up to four or eight with blanks.
struct CollapseTable {
  std::array<std::uint8_t, 256> kind{};
  std::array<char, 256> out{};
  using Lanes = std::array<std::array<char, 16>, 8>;
  alignas(16) Lanes extra_lanes{};
  std::uint8_t extra_count = 0;
  bool vector = true;
};

}  // namespace lex_detail

// collapse_with_separators with its separator set fixed once, for callers
// that collapse many texts.
class Collapser {
 public:
  explicit Collapser(std::string_view separators);

  std::string operator()(std::string_view text) const;
  // Replaces `out`'s content with the collapsed text, reusing its storage.
  void collapse_into(std::string& out, std::string_view text) const;
  // The same for a statement's `stripped` view, read without building it
  // from the segments that visit_statements handed over with it (which lie
  // one after another in `text`, the text that was visited).
  void collapse_stripped_into(std::string& out, std::span<const Segment> segments, std::string_view text) const;

 private:
  lex_detail::CollapseTable table_;
};

}  // namespace zevrindb::core
