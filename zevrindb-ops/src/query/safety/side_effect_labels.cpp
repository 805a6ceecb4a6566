#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "view_text.hpp"
#include "zevrindb/ops/query/safety.hpp"

namespace zevrindb::ops::query::safety {
namespace {

using detail::has_bounded_occurrence;
using detail::kEdge;

// Effects outside the database: files, programs, waits.
constexpr std::array<std::string_view, 6> kOutsideEffectPhrases = {
    "TO PROGRAM", "FROM PROGRAM", "INTO OUTFILE", "INTO DUMPFILE", "WAITFOR DELAY", "WAITFOR TIME",
};

constexpr std::array<std::string_view, 5> kLockingReadPhrases = {
    "FOR UPDATE", "FOR NO KEY UPDATE", "FOR SHARE", "FOR KEY SHARE", "LOCK IN SHARE MODE",
};

constexpr std::array<std::string_view, 31> kCoreSideEffectFunctions = {
    "UTL_FILE.PUT_LINE",
    "UTL_FILE.GET_LINE",
    "UTL_FILE.FOPEN",
    "DBMS_LOCK.SLEEP",
    "DBMS_SESSION.SLEEP",
    "DBMS_PIPE.RECEIVE_MESSAGE",
    "DBMS_SCHEDULER.CREATE_JOB",
    "PG_SLEEP",
    "PG_SLEEP_FOR",
    "PG_SLEEP_UNTIL",
    "PG_TERMINATE_BACKEND",
    "PG_CANCEL_BACKEND",
    "LO_EXPORT",
    "LO_IMPORT",
    "LO_GET",
    "LO_PUT",
    "LO_CREATE",
    "LO_CREAT",
    "LO_UNLINK",
    "LO_FROM_BYTEA",
    "LO_TRUNCATE",
    "LO_TRUNCATE64",
    "LOWRITE",
    "BENCHMARK",
    "SLEEP",
    "LOAD_FILE",
    "XP_CMDSHELL",
    "SP_OACREATE",
    "SP_OAMETHOD",
    "SET_CONFIG",
    "LOAD_EXTENSION",
};

// Every dblink function reaches another server, which the read-only session
// does not cover: dblink_connect_u, dblink_send_query and the rest.
constexpr std::string_view kDblinkPrefix = "DBLINK";

constexpr std::array<std::string_view, 16> kExtendedSideEffectFunctions = {
    "PG_READ_FILE",
    "PG_READ_BINARY_FILE",
    "PG_LS_DIR",
    "PG_STAT_FILE",
    "PG_ADVISORY_LOCK",
    "PG_ADVISORY_LOCK_SHARED",
    "PG_TRY_ADVISORY_LOCK",
    "PG_TRY_ADVISORY_LOCK_SHARED",
    "PG_ADVISORY_XACT_LOCK",
    "PG_ADVISORY_XACT_LOCK_SHARED",
    "PG_TRY_ADVISORY_XACT_LOCK",
    "PG_TRY_ADVISORY_XACT_LOCK_SHARED",
    "GET_LOCK",
    "OPENROWSET",
    "OPENQUERY",
    "OPENDATASOURCE",
};

constexpr std::array<std::string_view, 2> kSequenceFunctions = {"NEXTVAL", "SETVAL"};

// MariaDB's sequence call; PREVIOUS VALUE FOR only reads.
constexpr std::array<std::string_view, 1> kSequencePhrases = {"NEXT VALUE FOR"};

// U&"..." spells a name with escapes (U&"\0064blink_exec"), which no name
// table can match; only the view's word before a quoted name is seen here.
constexpr std::string_view kUnicodeEscapedName = "U&";

constexpr std::string_view kPackagePrefix = "UTL_HTTP.";

constexpr std::array<std::string_view, 5> kTableLockHints = {"UPDLOCK", "XLOCK", "HOLDLOCK", "TABLOCKX", "TABLOCK"};

bool ends_a_word(int after) { return after == kEdge || after == ' ' || after == ';'; }

// "U&" followed by a quoted name's text; a string literal shows as "?".
bool has_unicode_escaped_name(std::string_view names) {
  for (std::size_t at = names.find("U& "); at != std::string_view::npos; at = names.find("U& ", at + 1)) {
    if (at > 0 && names[at - 1] != ' ' && names[at - 1] != '.') continue;
    const std::string_view next = names.substr(at + 3);
    if (!next.empty() && !next.starts_with("? ") && next != "?" && !next.starts_with("?;")) return true;
  }
  return false;
}

// The phrase as whole words: at the start or after a space, and followed by a
// space, a ";" or the end.
bool contains_phrase(std::string_view view, std::string_view phrase) {
  return has_bounded_occurrence(view, phrase, [](int before) { return before == kEdge || before == ' '; }, ends_a_word);
}

template <std::size_t N>
std::optional<std::string_view> first_phrase(std::string_view view, const std::array<std::string_view, N>& table) {
  for (const std::string_view phrase : table) {
    if (contains_phrase(view, phrase)) return phrase;
  }
  return std::nullopt;
}

// A qualified entry ("DBMS_LOCK.SLEEP") is also looked for in the view where
// quoted and spaced-out qualified names are rejoined.
template <std::size_t N>
std::optional<std::string_view> first_function(const core::SqlStatement& statement,
                                               const std::array<std::string_view, N>& table) {
  for (const std::string_view token : table) {
    if (contains_function_token(statement.normalized_names(), token)) return token;
    if (token.find('.') != std::string_view::npos && contains_function_token(statement.normalized_qualified(), token)) {
      return token;
    }
  }
  return std::nullopt;
}

}  // namespace

namespace {

const core::Collapser& label_collapser() {
  static const core::Collapser collapser("\"(),[]`");
  return collapser;
}

}  // namespace

std::string label_view(std::string_view text) { return label_collapser()(text); }

namespace detail {

void label_view_of_segments(std::string& out, std::span<const core::Segment> segments, std::string_view text) {
  label_collapser().collapse_stripped_into(out, segments, text);
}

namespace {

// Whether the text holds one of the bytes that the label view alone reads
// as separators. Sixteen bytes at a time while they stay before
// `readable_end` (the end of the memory that holds the text); the lanes past
// the text do not count.
bool has_label_only_separator(std::string_view text, const char* readable_end) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const auto readable = static_cast<std::size_t>(readable_end - text.data());
  for (; i < text.size() && readable - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    auto is = [&v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const auto found = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(is('"'), is('[')), _mm_or_si128(is(']'), is('`')))));
    const std::size_t count = text.size() - i;
    if ((count >= 16 ? found : found & ((1u << count) - 1)) != 0) return true;
  }
#else
  (void)readable_end;
#endif
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '[' || c == ']' || c == '`') return true;
  }
  return false;
}

}  // namespace

bool label_view_is_normalized(std::span<const core::Segment> segments, std::string_view text) {
  // The kinds first: most statements hold a literal, and then no byte need be read.
  for (const core::Segment& segment : segments) {
    if (segment.kind != core::Segment::Kind::Comment && segment.kind != core::Segment::Kind::Plain) return false;
  }
  const char* const readable_end = text.data() + text.size();
  for (const core::Segment& segment : segments) {
    if (segment.kind == core::Segment::Kind::Plain && has_label_only_separator(segment.text, readable_end)) {
      return false;
    }
  }
  return true;
}

}  // namespace detail

bool contains_function_token(std::string_view view, std::string_view token) {
  return has_bounded_occurrence(
      view, token, [](int before) { return before == kEdge || before == ' ' || before == '.'; }, ends_a_word);
}

bool contains_package_prefix(std::string_view view, std::string_view prefix) {
  return has_bounded_occurrence(
      view, prefix, [](int before) { return before == kEdge || before == ' ' || before == '.'; },
      [](int) { return true; });
}

std::optional<std::string_view> dangerous_label(const core::SqlStatement& statement, int level) {
  const std::string_view names = statement.normalized_names();
  if (auto label = first_phrase(names, kOutsideEffectPhrases)) return label;
  if (level >= 2) {
    if (auto label = first_phrase(names, kLockingReadPhrases)) return label;
  }
  if (auto label = first_function(statement, kCoreSideEffectFunctions)) return label;
  if (contains_package_prefix(names, kDblinkPrefix) ||
      contains_package_prefix(statement.normalized_qualified(), kDblinkPrefix)) {
    return kDblinkPrefix;
  }
  if (level >= 1) {
    if (auto label = first_function(statement, kExtendedSideEffectFunctions)) return label;
    if (has_unicode_escaped_name(names)) return kUnicodeEscapedName;
  }
  if (level >= 2) {
    if (auto label = first_function(statement, kSequenceFunctions)) return label;
    if (auto label = first_phrase(names, kSequencePhrases)) return label;
  }
  if (level >= 1 && (contains_package_prefix(names, kPackagePrefix) ||
                     contains_package_prefix(statement.normalized_qualified(), kPackagePrefix))) {
    return kPackagePrefix;
  }
  if (level >= 2) {
    for (const std::string_view hint : kTableLockHints) {
      if (contains_function_token(names, hint)) return hint;
    }
  }
  return std::nullopt;
}

}  // namespace zevrindb::ops::query::safety
