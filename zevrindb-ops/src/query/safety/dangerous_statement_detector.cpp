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

// What the danger rules ask of one label view, found in one pass over it.
// The rules, as they read a view:
//   DROP                  one of "DROP TABLE", "DROP DATABASE", ... "DROP TRIGGER" anywhere
//   TRUNCATE              "TRUNCATE" anywhere
//   DELETE_WITHOUT_WHERE  starts "DELETE " without " WHERE " anywhere, or a block (starts
//                         "BEGIN", "DECLARE" or "DO", alone or before a blank) with some
//                         DELETE whose text up to the next ";" has no WHERE
//   UPDATE_WITHOUT_WHERE  starts "UPDATE " without " WHERE " anywhere
//   DYNAMIC_SQL           starts "DO " or is "DO", holds "; DO " or ";DO ", or the word EXEC,
//                         EXECUTE, SP_EXECUTESQL or CALL (see contains_function_token)
//   ALTER_DROP            "ALTER" and "DROP" anywhere
//   PERMISSION_CHANGE     starts "GRANT " or "REVOKE ", or a block holding " GRANT ",
//                         ";GRANT ", "; GRANT " or the same with REVOKE
// Every "anywhere" is a plain substring, inside words too.
struct ViewFacts {
  bool drop_phrase = false;
  bool truncate = false;
  bool where_spaced = false;          // " WHERE "
  bool delete_without_where = false;  // a ";"-delimited part whose first DELETE has no WHERE after it
  bool dynamic = false;               // "; DO ", ";DO " or a dynamic-SQL word
  bool alter = false;
  bool drop = false;
  bool permission_in_block = false;  // " GRANT ", ";GRANT ", "; GRANT " and the REVOKEs
  // Of how the view starts.
  bool starts_delete = false;
  bool starts_update = false;
  bool starts_do = false;  // "DO "
  bool is_do = false;      // exactly "DO"
  bool starts_grant_or_revoke = false;
  bool starts_where = false;  // "WHERE "
  bool block_prefix = false;  // "BEGIN ", "DECLARE " or "DO "
  bool block_word = false;    // exactly "BEGIN", "DECLARE" or "DO"
};

static_assert(offsetof(ViewFacts, permission_in_block) == 7 && sizeof(bool) == 1,
              "the facts found anywhere are the first eight bytes");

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
  for (const char* pair : {"DR", "DE", "TR", "WH", "AL", "EX", "SP", "CA", " W", " G", " R"}) {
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
    m = _mm_or_si128(m, pair(' ', _mm_or_si128(is(second, 'W'), _mm_or_si128(is(second, 'G'), is(second, 'R')))));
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

bool drop_object_at(std::string_view view, std::size_t i) {
  return at(view, i, " TABLE") || at(view, i, " DATABASE") || at(view, i, " SCHEMA") || at(view, i, " INDEX") ||
         at(view, i, " VIEW") || at(view, i, " USER") || at(view, i, " ROLE") || at(view, i, " FUNCTION") ||
         at(view, i, " PROCEDURE") || at(view, i, " TRIGGER");
}

ViewFacts view_facts(std::string_view view) {
  ViewFacts f;
  f.starts_delete = view.starts_with("DELETE ");
  f.starts_update = view.starts_with("UPDATE ");
  f.starts_do = view.starts_with("DO ");
  f.is_do = view == "DO";
  f.starts_grant_or_revoke = starts_grant_or_revoke_at(view, 0);
  f.starts_where = view.starts_with("WHERE ");
  f.block_prefix = f.starts_do || view.starts_with("BEGIN ") || view.starts_with("DECLARE ");
  f.block_word = f.is_do || view == "BEGIN" || view == "DECLARE";

  // The part up to the next ";": where its first DELETE ends, and whether a
  // WHERE starts after that.
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t delete_end = kNone;
  bool where_after_delete = false;
  auto end_part = [&] {
    if (delete_end != kNone && !where_after_delete) f.delete_without_where = true;
    delete_end = kNone;
    where_after_delete = false;
  };
  const auto* const bytes = reinterpret_cast<const unsigned char*>(view.data());
  const std::size_t n = view.size();
  auto visit = [&](std::size_t i) {
    switch (bytes[i]) {
      case 'D':
        if (at(view, i, "DROP")) {
          f.drop = true;
          f.drop_phrase = f.drop_phrase || drop_object_at(view, i + 4);
        } else if (delete_end == kNone && at(view, i, "DELETE")) {
          delete_end = i + 6;
        }
        break;
      case 'T':
        f.truncate = f.truncate || at(view, i, "TRUNCATE");
        break;
      case 'W':
        if (delete_end != kNone && i >= delete_end && at(view, i, "WHERE")) where_after_delete = true;
        break;
      case 'A':
        f.alter = f.alter || at(view, i, "ALTER");
        break;
      case 'E':
        f.dynamic = f.dynamic || function_word_at(view, i, "EXEC") || function_word_at(view, i, "EXECUTE");
        break;
      case 'S':
        f.dynamic = f.dynamic || function_word_at(view, i, "SP_EXECUTESQL");
        break;
      case 'C':
        f.dynamic = f.dynamic || function_word_at(view, i, "CALL");
        break;
      case ' ':
        f.where_spaced = f.where_spaced || at(view, i, " WHERE ");
        f.permission_in_block = f.permission_in_block || starts_grant_or_revoke_at(view, i + 1);
        break;
      case ';':
        end_part();
        f.dynamic = f.dynamic || at(view, i, "; DO ") || at(view, i, ";DO ");
        f.permission_in_block = f.permission_in_block || starts_grant_or_revoke_at(view, i + 1) ||
                                (at(view, i, "; ") && starts_grant_or_revoke_at(view, i + 2));
        break;
      default:
        break;
    }
  };
  for_each_rule_start(bytes, n, visit);
  end_part();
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
  if ((f.starts_delete && !f.where_spaced) || (block && f.delete_without_where)) {
    add_label(labels, "DELETE_WITHOUT_WHERE");
  }
  if (f.starts_update && !f.where_spaced) add_label(labels, "UPDATE_WITHOUT_WHERE");
  if (f.starts_do || f.is_do || f.dynamic) add_label(labels, "DYNAMIC_SQL");
  if (f.alter && f.drop) add_label(labels, "ALTER_DROP");
  if (f.starts_grant_or_revoke || (block && f.permission_in_block)) add_label(labels, "PERMISSION_CHANGE");
}

// The facts of a pass's views joined by "; ", gathered view by view without
// building the joined text. No rule text holds a ";" except at its start, so a
// match in the joined text lies in one view, or starts at a joint's ";" or
// blank and runs into the next view: " WHERE ", "; DO ", " GRANT " and
// "; GRANT " (and REVOKE) match there when the next view starts with
// "WHERE ", "DO ", "GRANT " or "REVOKE ". The joined text starts as the first
// view does, but is one of the exact words only when it is the only view.
class JoinedFacts {
 public:
  void add(const ViewFacts& f) {
    if (count_ == 0) {
      joined_ = f;
    } else {
      // The facts found anywhere, drop_phrase through permission_in_block,
      // joined as one word: this runs for every statement of every pass.
      std::uint64_t anywhere = 0;
      std::uint64_t more = 0;
      std::memcpy(&anywhere, &joined_, sizeof anywhere);
      std::memcpy(&more, &f, sizeof more);
      anywhere |= more;
      std::memcpy(static_cast<void*>(&joined_), &anywhere, sizeof anywhere);
      joined_.where_spaced = joined_.where_spaced || f.starts_where;
      joined_.dynamic = joined_.dynamic || f.starts_do;
      joined_.permission_in_block = joined_.permission_in_block || f.starts_grant_or_revoke;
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
  std::string view;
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
      if (detail::label_view_is_normalized(cut.segments(), text)) {
        judged.facts = view_facts(statement.normalized());
      } else {
        detail::label_view_of_segments(view, cut.segments(), text);
        judged.facts = view_facts(view);
      }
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
