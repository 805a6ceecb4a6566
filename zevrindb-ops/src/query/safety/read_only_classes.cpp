#include <algorithm>
#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "view_text.hpp"
#include "zevrindb/ops/query/safety.hpp"

namespace zevrindb::ops::query::safety {
namespace {

using detail::contains;
using detail::first_word;
using detail::is_or_starts_with;

constexpr std::array<std::string_view, 11> kReadOnlyWords = {
    "SELECT", "SHOW", "EXPLAIN", "DESCRIBE", "DESC", "PRAGMA", "VALUES", "TABLE", "SET", "RESET", "USE",
};

// In table order: the first one present wins, wherever it stands.
constexpr std::array<std::string_view, 31> kStrictWriteTokens = {
    "INSERT",   "UPDATE", "DELETE",   "MERGE",       "DROP",      "ALTER",      "CREATE", "TRUNCATE",
    "GRANT",    "REVOKE", "DENY",     "EXEC",        "EXECUTE",   "BULK",       "BACKUP", "RESTORE",
    "DBCC",     "KILL",   "SHUTDOWN", "RECONFIGURE", "SETUSER",   "REVERT",     "BEGIN",  "COMMIT",
    "ROLLBACK", "SAVE",   "DECLARE",  "DEALLOCATE",  "WRITETEXT", "UPDATETEXT", "INTO",
};

constexpr std::array<std::string_view, 15> kCteWriteMarkers = {
    " INSERT ", " UPDATE ", " DELETE ", " DROP ",   " ALTER ", " TRUNCATE ", " MERGE ",   " REPLACE ",
    " CREATE ", " RENAME ", " GRANT ",  " REVOKE ", " CALL ",  " EXEC ",     " EXECUTE ",
};

constexpr std::array<std::string_view, 30> kExplainOptionWords = {
    "ANALYZE",  "ANALYSE",    "VERBOSE",     "COSTS",  "SETTINGS", "GENERIC_PLAN", "BUFFERS", "SERIALIZE",
    "WAL",      "TIMING",     "SUMMARY",     "MEMORY", "FORMAT",   "TEXT",         "XML",     "JSON",
    "YAML",     "TREE",       "TRADITIONAL", "NONE",   "TRUE",     "FALSE",        "ON",      "OFF",
    "EXTENDED", "PARTITIONS", "QUERY",       "PLAN",   "U&",       "UESCAPE",
};

constexpr std::array<std::string_view, 18> kPragmasWithoutArgument = {
    "ENCODING",       "PAGE_SIZE",       "PAGE_COUNT",    "AUTO_VACUUM",    "MODULE_LIST",    "PRAGMA_LIST",
    "USER_VERSION",   "JOURNAL_MODE",    "FOREIGN_KEYS",  "DATA_VERSION",   "SCHEMA_VERSION", "APPLICATION_ID",
    "FREELIST_COUNT", "COMPILE_OPTIONS", "DATABASE_LIST", "COLLATION_LIST", "FUNCTION_LIST",  "TABLE_LIST",
};

constexpr std::array<std::string_view, 10> kPragmasWithOneArgument = {
    "TABLE_INFO",  "TABLE_LIST",  "INDEX_LIST",      "INDEX_INFO",       "TABLE_XINFO",
    "INDEX_XINFO", "QUICK_CHECK", "INTEGRITY_CHECK", "FOREIGN_KEY_LIST", "FOREIGN_KEY_CHECK",
};

template <std::size_t N>
bool is_in_table(std::string_view word, const std::array<std::string_view, N>& table) {
  for (const std::string_view entry : table) {
    if (word == entry) return true;
  }
  return false;
}

// The view up to the first of the stop bytes, or all of it. A word without
// those bytes is this prefix exactly when the view is the word, or starts
// with it followed by one of them (is_or_starts_with).
std::string_view leading_word(std::string_view view, char stop, char other_stop) {
  std::size_t end = 0;
  while (end < view.size() && view[end] != stop && view[end] != other_stop) ++end;
  return view.substr(0, end);
}

bool is_block_start(std::string_view view) {
  const std::string_view word = leading_word(view, ' ', ' ');
  return word == "BEGIN" || word == "DECLARE" || word == "DO";
}

bool is_read_only_form(std::string_view view) {
  // "SELECT " as a prefix, "SELECT" alone, or "SELECT;"
  if (is_in_table(leading_word(view, ' ', ';'), kReadOnlyWords)) return true;
  return view.starts_with("WITH ") && is_cte_read_only(view);
}

bool is_option_word(std::string_view word) {
  if (word == "?" || contains(word, "=") || is_in_table(word, kExplainOptionWords)) return true;
  if (word.empty()) return false;
  for (const char c : word) {
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  }
  return true;
}

// The strict write tokens by length and first letter: each word of a view is
// compared with the two or three tokens that could equal it.
struct StrictTokenTable {
  static constexpr std::size_t kLongest = 11;
  static constexpr std::size_t kPerBucket = 3;
  // Token index plus one; zero ends a bucket.
  std::array<std::array<std::array<std::uint8_t, kPerBucket>, 26>, kLongest + 1> buckets{};
};

constexpr StrictTokenTable make_strict_token_table() {
  StrictTokenTable table;
  for (std::size_t t = 0; t < kStrictWriteTokens.size(); ++t) {
    const std::string_view token = kStrictWriteTokens[t];
    auto& bucket = table.buckets[token.size()][static_cast<std::size_t>(token[0] - 'A')];
    std::size_t slot = 0;
    while (bucket[slot] != 0) ++slot;  // too many tokens alike fails to compile here
    bucket[slot] = static_cast<std::uint8_t>(t + 1);
  }
  return table;
}

inline constexpr StrictTokenTable kStrictTokenTable = make_strict_token_table();

// The index of the strict write token equal to the word, or -1.
int strict_token(std::string_view word) {
  if (word.size() < 4 || word.size() > StrictTokenTable::kLongest) return -1;
  const char first = word[0];
  if (first < 'A' || first > 'Z') return -1;
  for (const std::uint8_t entry : kStrictTokenTable.buckets[word.size()][static_cast<std::size_t>(first - 'A')]) {
    if (entry == 0) break;
    if (word == kStrictWriteTokens[entry - 1]) return entry - 1;
  }
  return -1;
}

// Where each strict write token last stands as a word of a view, so that the
// strict scan of any suffix starting at a word is a lookup.
class StrictTokenIndex {
 public:
  explicit StrictTokenIndex(std::string_view view) {
    last_.fill(std::string_view::npos);
    std::size_t start = 0;
    auto word_ends_at = [&](std::size_t end) {
      const int token = strict_token(view.substr(start, end - start));
      if (token >= 0) last_[static_cast<std::size_t>(token)] = start;
      start = end + 1;
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    // The blanks of sixteen bytes at once: most of a view is words that no
    // token equals, and a byte loop over them costs a branch per byte.
    const __m128i blank = _mm_set1_epi8(' ');
    for (; i + 16 <= view.size(); i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(view.data() + i));
      auto blanks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blank)));
      for (; blanks != 0; blanks &= blanks - 1) word_ends_at(i + static_cast<std::size_t>(__builtin_ctz(blanks)));
    }
#endif
    for (; i < view.size(); ++i) {
      if (view[i] == ' ') word_ends_at(i);
    }
    word_ends_at(view.size());
  }

  // The first token in table order among the words from `offset` on.
  std::optional<std::string> first_from(std::size_t offset) const {
    for (std::size_t t = 0; t < kStrictWriteTokens.size(); ++t) {
      if (last_[t] != std::string_view::npos && last_[t] >= offset) return std::string(kStrictWriteTokens[t]);
    }
    return std::nullopt;
  }

 private:
  std::array<std::size_t, kStrictWriteTokens.size()> last_{};
};

// Steps 2 to 5 for the suffix of `whole` from `offset`: violations by form,
// read-only forms, then the strict scan.
std::optional<std::string> classify_by_form(std::string_view whole, std::size_t offset, bool strict,
                                            std::optional<StrictTokenIndex>& index) {
  const std::string_view view = whole.substr(offset);
  if (is_block_start(view) || set_is_privileged(view)) return std::string(operation_name(view));
  if (!is_read_only_form(view)) return std::string(operation_name(view));
  if (!strict) return std::nullopt;
  if (!index) index.emplace(whole);
  return index->first_from(offset);
}

enum class FirstWordRule { ByForm, Result, ExplainInner };

struct FirstWordOutcome {
  FirstWordRule rule = FirstWordRule::ByForm;
  std::optional<std::string> result;
  std::size_t inner = 0;  // start of the inner statement for ExplainInner
};

FirstWordOutcome pragma_rule(std::string_view view) {
  FirstWordOutcome pragma{FirstWordRule::Result, std::string("PRAGMA"), 0};
  const std::size_t first_space = view.find(' ');
  if (contains(view, "=") || first_space == std::string_view::npos) return pragma;
  const std::size_t name_end = std::min(view.find(' ', first_space + 1), view.size());
  std::string_view name = view.substr(first_space + 1, name_end - first_space - 1);
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
  std::size_t arguments = 0;
  for (std::size_t i = name_end; i < view.size(); ++i) {
    if (view[i] == ' ') ++arguments;
  }
  if (arguments == 0 && is_in_table(name, kPragmasWithoutArgument)) return {};
  if (arguments <= 1 && is_in_table(name, kPragmasWithOneArgument)) return {};
  return pragma;
}

FirstWordOutcome explain_rule(std::string_view view, std::string_view verb) {
  bool due = false;
  std::size_t start = verb.size() + 1;
  while (start <= view.size()) {
    std::size_t end = view.find(' ', start);
    if (end == std::string_view::npos) end = view.size();
    const std::string_view word = view.substr(start, end - start);
    if (start == view.size() || !is_option_word(word)) break;
    if (word == "ANALYZE" || word == "ANALYSE" || (word == "?" && verb == "EXPLAIN")) due = true;
    start = end + 1;
  }
  if (!due) return {};
  return {FirstWordRule::ExplainInner, std::nullopt, std::min(start, view.size())};
}

FirstWordOutcome first_word_rule(std::string_view view) {
  const std::string_view verb = first_word(view);
  if (verb == "SELECT" || verb == "VALUES" || verb == "TABLE" || verb == "WITH") {
    if (has_token(view, "INTO")) return {FirstWordRule::Result, std::string("SELECT INTO"), 0};
    return {};
  }
  if (verb == "PRAGMA") return pragma_rule(view);
  if (verb == "EXPLAIN" || verb == "DESCRIBE" || verb == "DESC") {
    if (view.size() == verb.size()) return {};
    return explain_rule(view, verb);
  }
  return {};
}

}  // namespace

// EXPLAIN ANALYZE classifies its inner statement, which is a suffix of the
// view. Nested EXPLAINs are walked down as a loop and the results combined on
// the way back up, so a text of many thousands of prefixes neither recurses
// deeply nor copies its remainder at each level.
std::optional<std::string> statement_violation(std::string_view view, bool strict) {
  std::vector<std::size_t> explains;  // offsets of the EXPLAINs whose inner statement is judged
  std::optional<StrictTokenIndex> index;
  std::size_t offset = 0;
  std::optional<std::string> result;
  while (true) {
    const std::string_view current = view.substr(offset);
    if (current.empty()) break;  // an empty statement reads nothing
    FirstWordOutcome outcome = first_word_rule(current);
    if (outcome.rule == FirstWordRule::ExplainInner) {
      explains.push_back(offset);
      offset += outcome.inner;
      continue;
    }
    result = outcome.rule == FirstWordRule::Result ? std::move(outcome.result)
                                                   : classify_by_form(view, offset, strict, index);
    break;
  }
  while (!explains.empty()) {
    const std::size_t at = explains.back();
    explains.pop_back();
    result = result ? std::optional<std::string>("EXPLAIN ANALYZE") : classify_by_form(view, at, strict, index);
  }
  return result;
}

bool explains_without_running(std::string_view view) {
  if (first_word(view) != "EXPLAIN") return false;
  return explain_rule(view, "EXPLAIN").rule != FirstWordRule::ExplainInner;
}

bool is_cte_read_only(std::string_view view) {
  for (const std::string_view marker : kCteWriteMarkers) {
    if (contains(view, marker)) return false;
  }
  return true;
}

// Kept as views: a braced list of literals would measure each one per call.
constexpr std::array<std::string_view, 13> kPrivilegedTargets = {
    "PASSWORD",
    "DEFAULT ROLE",
    "ROLE",
    "SESSION AUTHORIZATION",
    "DEFAULT_TRANSACTION_READ_ONLY",
    "TRANSACTION_READ_ONLY",
    "TX_READ_ONLY",
    "@@TX_READ_ONLY",
    "@@SESSION.TX_READ_ONLY",
    "@@TRANSACTION_READ_ONLY",
    "@@SESSION.TRANSACTION_READ_ONLY",
    "@@LOCAL.TX_READ_ONLY",
    "@@LOCAL.TRANSACTION_READ_ONLY",
};

bool set_is_privileged(std::string_view view) {
  if (!view.starts_with("SET ")) return false;
  const std::string_view rest = view.substr(4);
  static constexpr std::array<std::string_view, 3> kScopes = {"GLOBAL", "PERSIST", "PERSIST_ONLY"};
  for (const std::string_view word : kScopes) {
    if (is_or_starts_with(rest, word, " ;")) return true;
  }
  if (rest.starts_with("@@GLOBAL.") || rest.starts_with("@@PERSIST.")) return true;
  // A read-only session that turns writing back on: "TRANSACTION READ
  // WRITE", "SESSION CHARACTERISTICS AS TRANSACTION READ WRITE", or any value
  // of the read-only switches themselves.
  if (has_token(rest, "READ") && contains(rest, "READ WRITE")) return true;
  std::string_view candidates[3] = {rest, {}, {}};
  if (rest.starts_with("SESSION ")) candidates[1] = rest.substr(8);
  if (rest.starts_with("LOCAL ")) candidates[2] = rest.substr(6);
  for (const std::string_view candidate : candidates) {
    if (candidate.empty()) continue;
    for (const std::string_view target : kPrivilegedTargets) {
      if (is_or_starts_with(candidate, target, " ;=")) return true;
    }
  }
  return false;
}

bool has_token(std::string_view view, std::string_view token) {
  return detail::has_bounded_occurrence(
      view, token, [](int before) { return before == detail::kEdge || before == ' '; },
      [](int after) { return after == detail::kEdge || after == ' '; });
}

std::string_view operation_name(std::string_view view) {
  std::size_t end = 0;
  while (end < view.size()) {
    const char c = view[end];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')) break;
    ++end;
  }
  return end == 0 ? std::string_view("UNKNOWN") : view.substr(0, end);
}

}  // namespace zevrindb::ops::query::safety
