#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "distinct_cuts.hpp"
#include "view_text.hpp"
#include "zevrindb/ops/query/safety.hpp"

namespace zevrindb::ops::query::safety {
namespace {

// What the read-only test reads (statement_violation, set_is_privileged),
// and what the side-effect labels read (dangerous_label).
constexpr core::StatementViews kReadOnlyViews = core::StatementViews::Normalized | core::StatementViews::Names;
constexpr core::StatementViews kLabelViews =
    core::StatementViews::Normalized | core::StatementViews::Names | core::StatementViews::Qualified;

bool is_strict(const core::SqlLexicalRules& rules) { return rules.with_write_scan; }

bool is_non_read_only(const core::SqlStatement& statement, bool strict) {
  return statement_violation(statement.normalized(), strict).has_value() ||
         set_is_privileged(statement.normalized_names());
}

// What the danger rules ask of one statement, read from its words as the
// dialect's lexer gives them: the `normalized` view, where every literal and
// quoted name stands as "?" and comments are gone, so a table named
// truncate_a or a text 'Call me' holds no rule word. The rules:
//   DROP                  a DROP statement of any kind: the word DROP, except in an ALTER
//                         (a clause), a GRANT or REVOKE (a privilege), after ON COMMIT (a
//                         temporary table) or BEFORE (a restore); where statements need no
//                         ";" between them (SQL Server), DROP TABLE, DROP INDEX, ... DROP
//                         TRIGGER wherever they stand
//   TRUNCATE              the word TRUNCATE, except as a privilege or a trigger's event
//   DELETE_WITHOUT_WHERE  a DELETE, leading the statement, leading a WITH's main statement or
//                         a CTE's body, with no WHERE at its own parenthesis depth; or a block
//                         (starts "BEGIN", "DECLARE" or "DO", alone or before a blank) with some
//                         DELETE whose text up to the next ";" has no WHERE
//   UPDATE_WITHOUT_WHERE  an UPDATE as the DELETE above (blocks get no scan for updates)
//   DYNAMIC_SQL           starts "DO " or is "DO", holds "; DO " or ";DO ", or the word EXEC,
//                         EXECUTE, SP_EXECUTESQL or CALL (see contains_function_token); where
//                         EXECUTE runs a prepared statement or names a trigger's function
//                         (PostgreSQL), it is not dynamic
//   ALTER_DROP            the words ALTER and DROP
//   PERMISSION_CHANGE     starts "GRANT " or "REVOKE ", or a block holding " GRANT ",
//                         ";GRANT ", "; GRANT " or the same with REVOKE
// A PostgreSQL DO block's body runs as it stands, so its words count as the
// statement's own (see do_block_view).
struct ViewFacts {
  bool drop_phrase = false;
  bool truncate = false;
  bool delete_without_where = false;  // a ";"-delimited part whose first DELETE has no WHERE after it
  bool dynamic = false;               // "; DO ", ";DO " or a dynamic-SQL word
  bool alter = false;
  bool drop = false;
  bool permission_in_block = false;  // " GRANT ", ";GRANT ", "; GRANT " and the REVOKEs
  // Of how the view starts.
  bool starts_do = false;  // "DO "
  bool is_do = false;      // exactly "DO"
  bool starts_grant_or_revoke = false;
  bool block_prefix = false;  // "BEGIN ", "DECLARE " or "DO "
  bool block_word = false;    // exactly "BEGIN", "DECLARE" or "DO"
  // Of the statement's structure (dml_without_where), not of the view.
  bool top_delete_without_where = false;
  bool top_update_without_where = false;
};

// The pairs of bytes with which some rule's text may begin, one bit each, so
// that most positions of a view are passed over without reading the rules.
// Every rule text is two bytes or longer; a ";" matters whatever follows it
// (it ends a part). The same pairs as for_each_rule_start's vector test.
using Bigrams = std::array<std::uint64_t, 65536 / 64>;

constexpr Bigrams make_rule_starts() {
  Bigrams bits{};
  auto set = [&bits](unsigned first, unsigned second) {
    const unsigned key = first << 8 | second;
    bits[key / 64] |= std::uint64_t{1} << (key % 64);
  };
  for (const char* pair : {"DR", "DE", "TR", "WH", "AL", "EX", "SP", "CA", " G", " R"}) {
    set(static_cast<unsigned char>(pair[0]), static_cast<unsigned char>(pair[1]));
  }
  for (unsigned second = 0; second < 256; ++second) set(';', second);
  return bits;
}

constexpr Bigrams kRuleStarts = make_rule_starts();

// Calls `visit` with each position (in order) where the pair of bytes may
// begin a rule text. The last byte starts no rule text, and a ";" there ends
// only an empty part.
template <class Visit>
void for_each_rule_start(const unsigned char* bytes, std::size_t n, Visit& visit) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen positions at a time: a mask of the pairs that may begin a rule text.
  auto starts = [](const unsigned char* p) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    auto pair = [&](char a, __m128i b) { return _mm_and_si128(is(first, a), b); };
    __m128i m = is(first, ';');
    m = _mm_or_si128(m, pair('D', _mm_or_si128(is(second, 'R'), is(second, 'E'))));
    m = _mm_or_si128(m, pair('T', is(second, 'R')));
    m = _mm_or_si128(m, pair('W', is(second, 'H')));
    m = _mm_or_si128(m, pair('A', is(second, 'L')));
    m = _mm_or_si128(m, pair('E', is(second, 'X')));
    m = _mm_or_si128(m, pair('S', is(second, 'P')));
    m = _mm_or_si128(m, pair('C', is(second, 'A')));
    m = _mm_or_si128(m, pair(' ', _mm_or_si128(is(second, 'G'), is(second, 'R'))));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
  };
  auto visit_mask = [&visit](std::size_t base, unsigned mask) {
    while (mask != 0) {
      visit(base + static_cast<std::size_t>(__builtin_ctz(mask)));
      mask &= mask - 1;
    }
  };
  for (; i + 17 <= n; i += 16) visit_mask(i, starts(bytes + i));
  if (i + 1 < n) {
    if (n >= 17) {
      // The rest from the block that ends with the view's last pair, less
      // the positions visited already.
      const std::size_t base = n - 17;
      visit_mask(base, starts(bytes + base) & ~((1u << (i - base)) - 1));
    } else {
      // A view shorter than a block, through a padded copy.
      unsigned char tail[32] = {};
      std::memcpy(tail, bytes + i, n - i);
      visit_mask(i, starts(tail) & ((1u << (n - 1 - i)) - 1));
    }
  }
#else
  for (; i + 1 < n; ++i) {
    const unsigned key = static_cast<unsigned>(bytes[i]) << 8 | bytes[i + 1];
    if ((kRuleStarts[key / 64] >> (key % 64) & 1u) != 0) visit(i);
  }
#endif
}

// Whether the literal stands in the view at `i`; of constant length, so the
// comparison is inlined.
template <std::size_t N>
bool at(std::string_view view, std::size_t i, const char (&part)[N]) {
  constexpr std::size_t size = N - 1;
  return i <= view.size() && view.size() - i >= size && std::memcmp(view.data() + i, part, size) == 0;
}

// A word as contains_function_token reads it: after the start, a blank or a
// dot, and before a blank, a ";" or the end.
template <std::size_t N>
bool function_word_at(std::string_view view, std::size_t i, const char (&word)[N]) {
  if (!at(view, i, word)) return false;
  if (i > 0 && view[i - 1] != ' ' && view[i - 1] != '.') return false;
  const std::size_t end = i + N - 1;
  return end == view.size() || view[end] == ' ' || view[end] == ';';
}

bool starts_grant_or_revoke_at(std::string_view view, std::size_t i) {
  return at(view, i, "GRANT ") || at(view, i, "REVOKE ");
}

// A byte that continues a word (or a name qualified by a dot) in a view.
bool is_word_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '.' || c >= 0x80;
}

// The keyword as a whole word of the view at `i`: neither a part of a longer
// word nor a part of a qualified name.
template <std::size_t N>
bool keyword_at(std::string_view view, std::size_t i, const char (&word)[N]) {
  if (!at(view, i, word)) return false;
  if (i > 0 && is_word_byte(static_cast<unsigned char>(view[i - 1]))) return false;
  const std::size_t end = i + N - 1;
  return end == view.size() || !is_word_byte(static_cast<unsigned char>(view[end]));
}

bool drop_object_at(std::string_view view, std::size_t i) {
  auto object = [&](auto& word) {
    return at(view, i, word) &&
           (i + sizeof word - 1 == view.size() || !is_word_byte(static_cast<unsigned char>(view[i + sizeof word - 1])));
  };
  return object(" TABLE") || object(" DATABASE") || object(" SCHEMA") || object(" INDEX") || object(" VIEW") ||
         object(" USER") || object(" ROLE") || object(" FUNCTION") || object(" PROCEDURE") || object(" TRIGGER");
}

// A DROP word that is a clause or a privilege rather than a statement: ON
// COMMIT DROP keeps a temporary table until the commit, and BEFORE DROP
// names what a flashback restores.
bool drop_is_clause_at(std::string_view view, std::size_t i) {
  return (i >= 7 && view.substr(i - 7, 7) == "COMMIT ") || (i >= 7 && view.substr(i - 7, 7) == "BEFORE ");
}

// A TRUNCATE word that names a trigger's event ("BEFORE TRUNCATE",
// "AFTER INSERT OR TRUNCATE").
bool truncate_is_event_at(std::string_view view, std::size_t i) {
  return (i >= 7 && view.substr(i - 7, 7) == "BEFORE ") || (i >= 6 && view.substr(i - 6, 6) == "AFTER ") ||
         (i >= 3 && view.substr(i - 3, 3) == "OR ");
}

// `execute_is_dynamic`: EXECUTE runs code (not a prepared statement).
// `unterminated_statements`: a statement may follow another without a ";"
// (SQL Server), so a DROP TABLE, DROP INDEX, ... inside an ALTER's part may
// still stand on its own.
ViewFacts view_facts(std::string_view view, bool execute_is_dynamic, bool unterminated_statements) {
  ViewFacts f;
  f.starts_do = view.starts_with("DO ");
  f.is_do = view == "DO";
  f.starts_grant_or_revoke = starts_grant_or_revoke_at(view, 0);
  f.block_prefix = f.starts_do || view.starts_with("BEGIN ") || view.starts_with("DECLARE ");
  f.block_word = f.is_do || view == "BEGIN" || view == "DECLARE";

  // The part up to the next ";": where its first DELETE ends, whether a
  // WHERE starts after that, and whether a DROP in it is a clause.
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t delete_end = kNone;
  bool where_after_delete = false;
  bool drop_is_clause = f.starts_grant_or_revoke;
  bool privilege_part = f.starts_grant_or_revoke;
  auto end_part = [&] {
    if (delete_end != kNone && !where_after_delete) f.delete_without_where = true;
    delete_end = kNone;
    where_after_delete = false;
    drop_is_clause = privilege_part = false;
  };
  const auto* const bytes = reinterpret_cast<const unsigned char*>(view.data());
  const std::size_t n = view.size();
  auto visit = [&](std::size_t i) {
    switch (bytes[i]) {
      case 'D':
        if (keyword_at(view, i, "DROP")) {
          f.drop = true;
          f.drop_phrase = f.drop_phrase || (!drop_is_clause && !drop_is_clause_at(view, i)) ||
                          (unterminated_statements && drop_object_at(view, i + 4));
        } else if (delete_end == kNone && keyword_at(view, i, "DELETE")) {
          delete_end = i + 6;
        }
        break;
      case 'T':
        f.truncate =
            f.truncate || (!privilege_part && keyword_at(view, i, "TRUNCATE") && !truncate_is_event_at(view, i));
        break;
      case 'W':
        if (delete_end != kNone && i >= delete_end && keyword_at(view, i, "WHERE")) where_after_delete = true;
        break;
      case 'A':
        if (keyword_at(view, i, "ALTER")) f.alter = drop_is_clause = true;
        break;
      case 'E':
        f.dynamic = f.dynamic || function_word_at(view, i, "EXEC") ||
                    (execute_is_dynamic && function_word_at(view, i, "EXECUTE"));
        break;
      case 'S':
        f.dynamic = f.dynamic || function_word_at(view, i, "SP_EXECUTESQL");
        break;
      case 'C':
        f.dynamic = f.dynamic || function_word_at(view, i, "CALL");
        break;
      case ' ':
        f.permission_in_block = f.permission_in_block || starts_grant_or_revoke_at(view, i + 1);
        break;
      case ';': {
        end_part();
        f.dynamic = f.dynamic || at(view, i, "; DO ") || at(view, i, ";DO ");
        const bool grant =
            starts_grant_or_revoke_at(view, i + 1) || (at(view, i, "; ") && starts_grant_or_revoke_at(view, i + 2));
        f.permission_in_block = f.permission_in_block || grant;
        drop_is_clause = privilege_part = grant;
        break;
      }
      default:
        break;
    }
  };
  for_each_rule_start(bytes, n, visit);
  end_part();
  return f;
}

// Compares a word of the code, in any case, with an upper-case keyword.
bool word_is(std::string_view word, std::string_view keyword) {
  if (word.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != keyword[i]) return false;
  }
  return true;
}

// Which UPDATEs and DELETEs of a statement lack a WHERE of their own: the
// statement's leading one, the main statement after a WITH's list, and each
// CTE's body that one leads ("WITH d AS (DELETE FROM t) ..."). A WHERE counts
// for the innermost of them opened at its own parenthesis depth, so one in a
// subquery ("SET (a) = (SELECT ... WHERE ...)", "USING (SELECT ... WHERE ...)")
// does not.
class DmlWithoutWhere {
 public:
  void word(std::string_view w) {
    const bool is_delete = word_is(w, "DELETE");
    const bool is_update = !is_delete && word_is(w, "UPDATE");
    if (words_++ == 0) {
      with_led_ = word_is(w, "WITH");
      if (is_delete || is_update) open(is_delete);
    } else if (body_next_) {
      if (is_delete || is_update) open(is_delete);
    } else if (with_led_ && depth_ == 0 && !main_seen_ && is_main_verb(w)) {
      main_seen_ = true;
      if (is_delete || is_update) open(is_delete);
    } else if (word_is(w, "WHERE")) {
      for (std::size_t k = count_; k-- > 0;) {
        if (open_[k].depth == depth_) {
          open_[k].where = true;
          break;
        }
      }
    }
    body_next_ = false;
    cte_body_due_ = with_led_ && (word_is(w, "AS") || word_is(w, "MATERIALIZED"));
  }
  // A literal, a quoted name, a number or an operator.
  void other() { body_next_ = cte_body_due_ = false; }
  void open_paren() {
    body_next_ = cte_body_due_;
    cte_body_due_ = false;
    ++depth_;
  }
  void close_paren() {
    other();
    if (depth_ == 0) return;
    while (count_ > 0 && open_[count_ - 1].depth == depth_) close(open_[--count_]);
    --depth_;
  }
  void finish() {
    while (count_ > 0) close(open_[--count_]);
  }

  bool delete_without_where = false;
  bool update_without_where = false;

 private:
  struct Open {
    bool is_delete;
    bool where;
    std::size_t depth;
  };

  static bool is_main_verb(std::string_view w) {
    return word_is(w, "SELECT") || word_is(w, "INSERT") || word_is(w, "UPDATE") || word_is(w, "DELETE") ||
           word_is(w, "MERGE") || word_is(w, "VALUES") || word_is(w, "TABLE");
  }
  void open(bool is_delete) {
    // Past the room kept for them, one counts as lacking its WHERE.
    if (count_ == open_.size()) {
      close(Open{is_delete, false, depth_});
      return;
    }
    open_[count_++] = Open{is_delete, false, depth_};
  }
  void close(const Open& o) {
    if (o.where) return;
    (o.is_delete ? delete_without_where : update_without_where) = true;
  }

  std::array<Open, 16> open_{};
  std::size_t count_ = 0;
  std::size_t depth_ = 0;
  std::size_t words_ = 0;
  bool with_led_ = false;
  bool main_seen_ = false;
  bool cte_body_due_ = false;  // the last word was a CTE's AS or MATERIALIZED
  bool body_next_ = false;     // the next word leads a CTE's body
};

bool is_word_start(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

// Walks the code of a statement's segments word by word into `dml`.
void read_dml_structure(std::span<const core::Segment> segments, DmlWithoutWhere& dml) {
  for (const core::Segment& segment : segments) {
    switch (segment.kind) {
      case core::Segment::Kind::Comment:
        continue;
      case core::Segment::Kind::Plain:
        break;
      default:
        dml.other();
        continue;
    }
    const std::string_view code = segment.text;
    std::size_t i = 0;
    while (i < code.size()) {
      const auto c = static_cast<unsigned char>(code[i]);
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++i;
      } else if (c == '(') {
        dml.open_paren();
        ++i;
      } else if (c == ')') {
        dml.close_paren();
        ++i;
      } else if (is_word_byte(c) && c != '.') {
        const std::size_t start = i;
        while (i < code.size() && is_word_byte(static_cast<unsigned char>(code[i])) && code[i] != '.') ++i;
        // A part of a qualified name is a name, never a keyword.
        const bool qualified = (start > 0 && code[start - 1] == '.') || (i < code.size() && code[i] == '.');
        if (is_word_start(c) && !qualified) {
          dml.word(code.substr(start, i - start));
        } else {
          dml.other();
        }
      } else {
        dml.other();
        ++i;
      }
    }
  }
  dml.finish();
}

// The text between a dollar-quoted or single-quoted literal's quotes, with
// doubled quotes standing for one; none for other literals.
std::optional<std::string> literal_body(std::string_view literal) {
  if (literal.starts_with('$')) {
    const std::size_t tag_end = literal.find('$', 1);
    if (tag_end == std::string_view::npos) return std::nullopt;
    const std::string_view tag = literal.substr(0, tag_end + 1);
    std::string_view body = literal.substr(tag.size());
    if (body.size() >= tag.size() && body.ends_with(tag)) body.remove_suffix(tag.size());
    return std::string(body);
  }
  if (!literal.starts_with('\'')) return std::nullopt;
  std::string body;
  for (std::size_t i = 1; i < literal.size(); ++i) {
    if (literal[i] == '\'') {
      if (i + 1 < literal.size() && literal[i + 1] == '\'') {
        body += '\'';
        ++i;
        continue;
      }
      break;
    }
    body += literal[i];
  }
  return body;
}

// A PostgreSQL DO statement's label view with its body read as code: "DO",
// then the body's statements joined by "; ", under every lexer pass of the
// dialect (its facts are kept for the statement whichever pass cut it). Its
// own DO statements are read as they stand, so the work stays linear.
ViewFacts do_block_facts(std::span<const core::Segment> segments, const core::SqlLexicalRules& rules, ViewFacts facts) {
  std::string view;
  for (const core::Segment& segment : segments) {
    if (segment.kind != core::Segment::Kind::StringLiteral) continue;
    const std::optional<std::string> body = literal_body(segment.text);
    if (!body) continue;
    detail::DistinctCuts cuts(rules);
    while (const core::LexOptions* pass = cuts.next()) {
      view = "DO";
      const core::VisitResult result = core::visit_statements(*body, rules, *pass, [&view](core::StatementCut& cut) {
        view += view.size() == 2 ? " " : "; ";
        view += cut.views(core::StatementViews::Normalized).normalized();
        return true;
      });
      cuts.scanned(*pass, result.dependence);
      const ViewFacts body_facts = view_facts(view, false, false);
      facts.drop_phrase = facts.drop_phrase || body_facts.drop_phrase;
      facts.truncate = facts.truncate || body_facts.truncate;
      facts.delete_without_where = facts.delete_without_where || body_facts.delete_without_where;
      facts.alter = facts.alter || body_facts.alter;
      facts.drop = facts.drop || body_facts.drop;
      facts.permission_in_block = facts.permission_in_block || body_facts.permission_in_block;
    }
  }
  return facts;
}

// The facts of one statement of a pass: its words, the structure of a
// leading UPDATE, DELETE or WITH, and a DO block's body.
ViewFacts statement_facts(const core::StatementCut& cut, std::string_view normalized,
                          const core::SqlLexicalRules& rules) {
  // PostgreSQL's EXECUTE runs a prepared statement, or names a trigger's function.
  const bool postgres = rules.dollar_quotes;
  ViewFacts f = view_facts(normalized, !postgres, rules.with_write_scan);
  if (normalized.starts_with("DELETE") || normalized.starts_with("UPDATE") || normalized.starts_with("WITH ")) {
    DmlWithoutWhere dml;
    read_dml_structure(cut.segments(), dml);
    f.top_delete_without_where = dml.delete_without_where;
    f.top_update_without_where = dml.update_without_where;
  }
  if (postgres && (f.starts_do || f.is_do)) f = do_block_facts(cut.segments(), rules, f);
  return f;
}

void add_label(std::vector<std::string>& labels, std::string_view label) {
  for (const std::string& known : labels) {
    if (known == label) return;
  }
  labels.emplace_back(label);
}

void apply_danger_rules(const ViewFacts& f, std::vector<std::string>& labels) {
  const bool block = f.block_prefix || f.block_word;
  if (f.drop_phrase) add_label(labels, "DROP");
  if (f.truncate) add_label(labels, "TRUNCATE");
  if (f.top_delete_without_where || (block && f.delete_without_where)) add_label(labels, "DELETE_WITHOUT_WHERE");
  if (f.top_update_without_where) add_label(labels, "UPDATE_WITHOUT_WHERE");
  if (f.starts_do || f.is_do || f.dynamic) add_label(labels, "DYNAMIC_SQL");
  if (f.alter && f.drop) add_label(labels, "ALTER_DROP");
  if (f.starts_grant_or_revoke || (block && f.permission_in_block)) add_label(labels, "PERMISSION_CHANGE");
}

// The facts of a pass's views joined by "; ", gathered view by view without
// building the joined text. No rule text holds a ";" except at its start, so a
// match in the joined text lies in one view, or starts at a joint's ";" or
// blank and runs into the next view: "; DO ", " GRANT " and "; GRANT " (and
// REVOKE) match there when the next view starts with "DO ", "GRANT " or
// "REVOKE ". The joined text starts as the first view does, but is one of the
// exact words only when it is the only view; its structure is the first
// statement's.
class JoinedFacts {
 public:
  void add(const ViewFacts& f) {
    if (count_ == 0) {
      joined_ = f;
    } else {
      joined_.drop_phrase = joined_.drop_phrase || f.drop_phrase;
      joined_.truncate = joined_.truncate || f.truncate;
      joined_.delete_without_where = joined_.delete_without_where || f.delete_without_where;
      joined_.dynamic = joined_.dynamic || f.dynamic || f.starts_do;
      joined_.alter = joined_.alter || f.alter;
      joined_.drop = joined_.drop || f.drop;
      joined_.permission_in_block = joined_.permission_in_block || f.permission_in_block || f.starts_grant_or_revoke;
    }
    ++count_;
  }

  ViewFacts facts() const {
    ViewFacts f = joined_;
    if (count_ > 1) f.is_do = f.block_word = false;
    return f;
  }

 private:
  ViewFacts joined_;
  std::size_t count_ = 0;
};

// The first answer of `judge` over every distinct pass's statements, in
// order. A statement that an earlier pass cut alike, here or elsewhere, was
// judged there already, without an answer.
template <class Judge>
auto first_found(std::string_view text, const core::SqlLexicalRules& rules, core::StatementViews views, Judge judge)
    -> decltype(judge(std::declval<const core::SqlStatement&>())) {
  struct Judged {};
  detail::StatementMemo<Judged> memo;
  detail::DistinctCuts cuts(rules);
  // Records are kept only for a later pass to read.
  const bool keep = cuts.later_pass_possible(text);
  while (const core::LexOptions* pass = cuts.next()) {
    memo.start_scan(*pass);
    decltype(judge(std::declval<const core::SqlStatement&>())) found;
    core::KnownStatement moved;
    auto known = [&](std::size_t start, bool in_executable_comment) -> const core::KnownStatement* {
      if (const auto* entry = memo.find_at(text.data() + start, in_executable_comment)) return &entry->known;
      const Judged* same = memo.find_same_bytes_at(text, start, in_executable_comment, moved);
      if (same == nullptr) return nullptr;
      if (keep) memo.record_same_bytes(text.data() + start, moved, in_executable_comment, *same);
      return &moved;
    };
    auto visit = [&](core::StatementCut& cut) {
      if (memo.find(cut) != nullptr) return true;
      found = judge(cut.views(views));
      if (found) return false;
      if (keep) memo.record(cut, Judged{});
      return true;
    };
    const core::VisitResult result = memo.has_earlier() ? core::visit_statements(text, rules, *pass, visit, known)
                                                        : core::visit_statements(text, rules, *pass, visit);
    if (found) return found;
    cuts.scanned(*pass, result.dependence);
  }
  return std::nullopt;
}

}  // namespace

// Each pass's write statements are judged on their own label views, then the
// pass's views joined by "; " are judged as one text: a block opened in one
// statement and closed in another, or a body of several statements. A
// statement that an earlier pass cut alike, at the same place or (the same
// bytes) elsewhere, brings what was found for it there (its rules were
// applied then, so only the joined text still needs it).
std::vector<std::string> DangerousStatementDetector::analyze(std::string_view text,
                                                             const core::SqlLexicalRules& rules) {
  struct Judged {
    ViewFacts facts;
    bool write = false;
  };
  const bool strict = is_strict(rules);
  std::vector<std::string> labels;
  bool write_seen = false;
  detail::StatementMemo<Judged> memo;
  detail::DistinctCuts cuts(rules);
  // Records are kept only for a later pass to read.
  const bool keep = cuts.later_pass_possible(text);
  while (const core::LexOptions* pass = cuts.next()) {
    memo.start_scan(*pass);
    bool any_write = false;
    JoinedFacts joined;
    auto take = [&](const Judged& known) {
      joined.add(known.facts);
      any_write = any_write || known.write;
    };
    // A statement cut alike by an earlier pass, here or (the same bytes)
    // elsewhere, is passed over, or found again once scanned. Its rules were
    // applied where it was judged.
    core::KnownStatement moved;
    auto known = [&](std::size_t start, bool in_executable_comment) -> const core::KnownStatement* {
      if (const auto* entry = memo.find_at(text.data() + start, in_executable_comment)) {
        take(entry->answer);
        return &entry->known;
      }
      const Judged* same = memo.find_same_bytes_at(text, start, in_executable_comment, moved);
      if (same == nullptr) return nullptr;
      take(*same);
      if (keep) memo.record_same_bytes(text.data() + start, moved, in_executable_comment, *same);
      return &moved;
    };
    auto visit = [&](core::StatementCut& cut) {
      if (const Judged* found = memo.find(cut)) {
        take(*found);
        return true;
      }
      Judged judged;
      const core::SqlStatement& statement = cut.views(kReadOnlyViews);
      judged.facts = statement_facts(cut, statement.normalized(), rules);
      joined.add(judged.facts);
      judged.write = is_non_read_only(statement, strict);
      if (judged.write) {
        any_write = true;
        apply_danger_rules(judged.facts, labels);
      }
      if (keep) memo.record(cut, judged);
      return true;
    };
    const core::VisitResult result = memo.has_earlier() ? core::visit_statements(text, rules, *pass, visit, known)
                                                        : core::visit_statements(text, rules, *pass, visit);
    cuts.scanned(*pass, result.dependence);
    if (!any_write) continue;
    apply_danger_rules(joined.facts(), labels);
    write_seen = true;
  }
  if (write_seen && labels.empty()) labels.emplace_back("NON_READ_ONLY");
  return labels;
}

std::optional<std::string> DangerousStatementDetector::read_only_violation(std::string_view text,
                                                                           const core::SqlLexicalRules& rules) {
  const bool strict = is_strict(rules);
  return first_found(text, rules, kReadOnlyViews,
                     [strict](const core::SqlStatement& statement) -> std::optional<std::string> {
                       if (auto operation = statement_violation(statement.normalized(), strict)) return operation;
                       if (set_is_privileged(statement.normalized_names())) return std::string("SET");
                       return std::nullopt;
                     });
}

bool DangerousStatementDetector::may_change_catalogue(std::string_view text, const core::SqlLexicalRules& rules) {
  static constexpr std::array<std::string_view, 7> kRowWrites = {"INSERT",  "UPDATE",   "DELETE", "MERGE",
                                                                 "REPLACE", "TRUNCATE", "COPY"};
  const bool strict = is_strict(rules);
  return first_found(
             text, rules, kReadOnlyViews,
             [strict](const core::SqlStatement& statement) -> std::optional<bool> {
               const std::optional<std::string> operation = statement_violation(statement.normalized(), strict);
               if (!operation || std::find(kRowWrites.begin(), kRowWrites.end(), *operation) != kRowWrites.end()) {
                 return std::nullopt;
               }
               return true;
             })
      .has_value();
}

std::optional<std::string_view> DangerousStatementDetector::dangerous_in_read_only(std::string_view text,
                                                                                   const core::SqlLexicalRules& rules) {
  return first_found(text, rules, kLabelViews,
                     [](const core::SqlStatement& statement) { return dangerous_label(statement, 2); });
}

std::optional<std::string_view> DangerousStatementDetector::dangerous_for_agent(std::string_view text,
                                                                                const core::SqlLexicalRules& rules) {
  return first_found(text, rules, kLabelViews,
                     [](const core::SqlStatement& statement) { return dangerous_label(statement, 0); });
}

// Locking reads, sequence calls and lock hints matter only in statements
// that otherwise just read.
std::optional<std::string_view> DangerousStatementDetector::needs_agent_approval(std::string_view text,
                                                                                 const core::SqlLexicalRules& rules) {
  const bool strict = is_strict(rules);
  return first_found(text, rules, kReadOnlyViews | kLabelViews, [strict](const core::SqlStatement& statement) {
    return dangerous_label(statement, is_non_read_only(statement, strict) ? 1 : 2);
  });
}

bool DangerousStatementDetector::has_multiple_statements(std::string_view text, const core::SqlLexicalRules& rules) {
  detail::DistinctCuts cuts(rules);
  while (const core::LexOptions* pass = cuts.next()) {
    std::size_t count = 0;
    const core::VisitResult result =
        core::visit_statements(text, rules, *pass, [&count](core::StatementCut&) { return ++count < 2; });
    if (count > 1) return true;
    cuts.scanned(*pass, result.dependence);
  }
  return false;
}

}  // namespace zevrindb::ops::query::safety
