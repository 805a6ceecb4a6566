#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "view_text.hpp"
#include "zevrindb/ops/query/safety.hpp"

namespace zevrindb::ops::query::safety {
namespace {

using detail::has_bounded_occurrence;
using detail::kEdge;

// Where a side-effect entry applies: the tiers are tried in this order, and
// the level of a question selects the tiers it reads.
enum class Tier : std::uint8_t {
  Outside,   // files, programs and waits outside the database: every level
  Locking,   // locking reads: level 2
  Core,      // functions with effects outside the session: every level
  Extended,  // functions that read server files, take locks or change server state: levels 1 and 2
  Sequence,  // sequence calls: level 2
  Package,   // package prefixes: levels 1 and 2
  LockHint,  // table lock hints, as plain words: level 2
};

enum class Match : std::uint8_t {
  Phrase,    // keywords in the view without quoted names
  Function,  // a function token, plain or qualified
  Prefix,    // a word (or its part after a ".") starting with the entry
};

struct SideEffect {
  std::string_view label;
  Tier tier;
  Match match;
  std::string_view reason;  // how the refusal says what it does
};

// Every side effect the classifier knows, for every dialect at once (a name
// that one database lacks is no call there). The functions were taken from
// PostgreSQL's volatile functions in pg_proc (15), MariaDB's and SQLite's
// function lists and SQL Server's and Oracle's documentation; those left out
// only read, or are refused before they matter (procedures need CALL, EXEC or
// a block, which the rail refuses).
// clang-format off
constexpr std::array kSideEffects = {
    SideEffect{"TO PROGRAM",                   Tier::Outside,  Match::Phrase,   "runs a program on the database server"},
    SideEffect{"FROM PROGRAM",                 Tier::Outside,  Match::Phrase,   "runs a program on the database server"},
    SideEffect{"INTO OUTFILE",                 Tier::Outside,  Match::Phrase,   "writes a file on the database server"},
    SideEffect{"INTO DUMPFILE",                Tier::Outside,  Match::Phrase,   "writes a file on the database server"},
    SideEffect{"WAITFOR DELAY",                Tier::Outside,  Match::Phrase,   "holds the session waiting"},
    SideEffect{"WAITFOR TIME",                 Tier::Outside,  Match::Phrase,   "holds the session waiting"},

    SideEffect{"FOR UPDATE",                   Tier::Locking,  Match::Phrase,   "locks the rows it reads"},
    SideEffect{"FOR NO KEY UPDATE",            Tier::Locking,  Match::Phrase,   "locks the rows it reads"},
    SideEffect{"FOR SHARE",                    Tier::Locking,  Match::Phrase,   "locks the rows it reads"},
    SideEffect{"FOR KEY SHARE",                Tier::Locking,  Match::Phrase,   "locks the rows it reads"},
    SideEffect{"LOCK IN SHARE MODE",           Tier::Locking,  Match::Phrase,   "locks the rows it reads"},

    // Oracle
    SideEffect{"UTL_FILE.PUT_LINE",            Tier::Core,     Match::Function, "writes a file on the database server"},
    SideEffect{"UTL_FILE.GET_LINE",            Tier::Core,     Match::Function, "reads a file on the database server"},
    SideEffect{"UTL_FILE.FOPEN",               Tier::Core,     Match::Function, "opens a file on the database server"},
    SideEffect{"DBMS_LOCK.SLEEP",              Tier::Core,     Match::Function, "holds the session waiting"},
    SideEffect{"DBMS_SESSION.SLEEP",           Tier::Core,     Match::Function, "holds the session waiting"},
    SideEffect{"DBMS_PIPE.RECEIVE_MESSAGE",    Tier::Core,     Match::Function, "takes a message off a pipe other sessions read"},
    SideEffect{"DBMS_SCHEDULER.CREATE_JOB",    Tier::Core,     Match::Function, "schedules a job on the server"},
    // PostgreSQL
    SideEffect{"PG_SLEEP",                     Tier::Core,     Match::Function, "holds the session waiting"},
    SideEffect{"PG_SLEEP_FOR",                 Tier::Core,     Match::Function, "holds the session waiting"},
    SideEffect{"PG_SLEEP_UNTIL",               Tier::Core,     Match::Function, "holds the session waiting"},
    SideEffect{"PG_TERMINATE_BACKEND",         Tier::Core,     Match::Function, "ends another session"},
    SideEffect{"PG_CANCEL_BACKEND",            Tier::Core,     Match::Function, "cancels another session's statement"},
    SideEffect{"LO_EXPORT",                    Tier::Core,     Match::Function, "writes a file on the database server"},
    SideEffect{"LO_IMPORT",                    Tier::Core,     Match::Function, "reads a server file into a new large object"},
    SideEffect{"LO_GET",                       Tier::Core,     Match::Function, "reads a large object"},
    SideEffect{"LO_PUT",                       Tier::Core,     Match::Function, "writes a large object"},
    SideEffect{"LO_CREATE",                    Tier::Core,     Match::Function, "creates a large object"},
    SideEffect{"LO_CREAT",                     Tier::Core,     Match::Function, "creates a large object"},
    SideEffect{"LO_UNLINK",                    Tier::Core,     Match::Function, "deletes a large object"},
    SideEffect{"LO_FROM_BYTEA",                Tier::Core,     Match::Function, "creates a large object"},
    SideEffect{"LO_TRUNCATE",                  Tier::Core,     Match::Function, "writes a large object"},
    SideEffect{"LO_TRUNCATE64",                Tier::Core,     Match::Function, "writes a large object"},
    SideEffect{"LOWRITE",                      Tier::Core,     Match::Function, "writes a large object"},
    // MySQL and MariaDB
    SideEffect{"BENCHMARK",                    Tier::Core,     Match::Function, "keeps the server busy"},
    SideEffect{"SLEEP",                        Tier::Core,     Match::Function, "holds the session waiting"},
    SideEffect{"LOAD_FILE",                    Tier::Core,     Match::Function, "reads a file on the database server"},
    // SQL Server
    SideEffect{"XP_CMDSHELL",                  Tier::Core,     Match::Function, "runs a program on the database server"},
    SideEffect{"SP_OACREATE",                  Tier::Core,     Match::Function, "creates an object on the database server"},
    SideEffect{"SP_OAMETHOD",                  Tier::Core,     Match::Function, "calls an object on the database server"},
    // PostgreSQL
    SideEffect{"SET_CONFIG",                   Tier::Core,     Match::Function, "changes a session setting that would outlast this call"},
    // SQLite
    SideEffect{"LOAD_EXTENSION",               Tier::Core,     Match::Function, "loads code into the database engine"},
    // Every dblink function reaches another server, which the read-only
    // session does not cover: dblink_connect_u, dblink_send_query and the rest.
    SideEffect{"DBLINK",                       Tier::Core,     Match::Prefix,   "reaches another database server"},

    // PostgreSQL: server files and advisory locks
    SideEffect{"PG_READ_FILE",                 Tier::Extended, Match::Function, "reads a file on the database server"},
    SideEffect{"PG_READ_BINARY_FILE",          Tier::Extended, Match::Function, "reads a file on the database server"},
    SideEffect{"PG_LS_DIR",                    Tier::Extended, Match::Function, "lists a folder on the database server"},
    SideEffect{"PG_STAT_FILE",                 Tier::Extended, Match::Function, "reads a file's status on the database server"},
    SideEffect{"PG_ADVISORY_LOCK",             Tier::Extended, Match::Function, "takes a lock that outlasts this call"},
    SideEffect{"PG_ADVISORY_LOCK_SHARED",      Tier::Extended, Match::Function, "takes a lock that outlasts this call"},
    SideEffect{"PG_TRY_ADVISORY_LOCK",         Tier::Extended, Match::Function, "takes a lock that outlasts this call"},
    SideEffect{"PG_TRY_ADVISORY_LOCK_SHARED",  Tier::Extended, Match::Function, "takes a lock that outlasts this call"},
    SideEffect{"PG_ADVISORY_XACT_LOCK",        Tier::Extended, Match::Function, "takes a lock"},
    SideEffect{"PG_ADVISORY_XACT_LOCK_SHARED", Tier::Extended, Match::Function, "takes a lock"},
    SideEffect{"PG_TRY_ADVISORY_XACT_LOCK",    Tier::Extended, Match::Function, "takes a lock"},
    SideEffect{"PG_TRY_ADVISORY_XACT_LOCK_SHARED", Tier::Extended, Match::Function, "takes a lock"},
    // MySQL and MariaDB
    SideEffect{"GET_LOCK",                     Tier::Extended, Match::Function, "takes a lock that outlasts this call"},
    // SQL Server
    SideEffect{"OPENROWSET",                   Tier::Extended, Match::Function, "reaches a file or another server"},
    SideEffect{"OPENQUERY",                    Tier::Extended, Match::Function, "runs a statement on a linked server"},
    SideEffect{"OPENDATASOURCE",               Tier::Extended, Match::Function, "reaches another server"},
    // PostgreSQL: state of the server that a READ ONLY transaction still lets
    // these change.
    SideEffect{"PG_NOTIFY",                    Tier::Extended, Match::Function, "sends a notification to listening sessions"},
    SideEffect{"PG_STAT_RESET",                Tier::Extended, Match::Function, "resets the server's statistics"},
    SideEffect{"PG_STAT_RESET_SHARED",         Tier::Extended, Match::Function, "resets the server's statistics"},
    SideEffect{"PG_STAT_RESET_SLRU",           Tier::Extended, Match::Function, "resets the server's statistics"},
    SideEffect{"PG_STAT_RESET_SINGLE_TABLE_COUNTERS",    Tier::Extended, Match::Function, "resets the server's statistics"},
    SideEffect{"PG_STAT_RESET_SINGLE_FUNCTION_COUNTERS", Tier::Extended, Match::Function, "resets the server's statistics"},
    SideEffect{"PG_STAT_RESET_REPLICATION_SLOT",         Tier::Extended, Match::Function, "resets the server's statistics"},
    SideEffect{"PG_STAT_RESET_SUBSCRIPTION_STATS",       Tier::Extended, Match::Function, "resets the server's statistics"},
    SideEffect{"PG_STAT_STATEMENTS_RESET",     Tier::Extended, Match::Function, "resets the server's statistics"},
    SideEffect{"BRIN_SUMMARIZE_NEW_VALUES",    Tier::Extended, Match::Function, "writes index pages"},
    SideEffect{"BRIN_SUMMARIZE_RANGE",         Tier::Extended, Match::Function, "writes index pages"},
    SideEffect{"BRIN_DESUMMARIZE_RANGE",       Tier::Extended, Match::Function, "writes index pages"},
    SideEffect{"GIN_CLEAN_PENDING_LIST",       Tier::Extended, Match::Function, "writes index pages"},
    SideEffect{"PG_LOG_BACKEND_MEMORY_CONTEXTS", Tier::Extended, Match::Function, "writes the server log"},
    SideEffect{"PG_ROTATE_LOGFILE",            Tier::Extended, Match::Function, "starts a new server log file"},
    SideEffect{"PG_ROTATE_LOGFILE_OLD",        Tier::Extended, Match::Function, "starts a new server log file"},
    SideEffect{"PG_LOGICAL_EMIT_MESSAGE",      Tier::Extended, Match::Function, "writes a message into the write-ahead log"},
    SideEffect{"PG_SWITCH_WAL",                Tier::Extended, Match::Function, "starts a new write-ahead log file"},
    SideEffect{"PG_CREATE_RESTORE_POINT",      Tier::Extended, Match::Function, "writes a restore point into the write-ahead log"},
    SideEffect{"PG_RELOAD_CONF",               Tier::Extended, Match::Function, "makes the server reload its configuration"},
    SideEffect{"PG_PROMOTE",                   Tier::Extended, Match::Function, "promotes a standby server"},
    SideEffect{"PG_WAL_REPLAY_PAUSE",          Tier::Extended, Match::Function, "pauses recovery on a standby server"},
    SideEffect{"PG_WAL_REPLAY_RESUME",         Tier::Extended, Match::Function, "resumes recovery on a standby server"},
    SideEffect{"PG_BACKUP_START",              Tier::Extended, Match::Function, "starts a server backup"},
    SideEffect{"PG_BACKUP_STOP",               Tier::Extended, Match::Function, "ends a server backup"},
    SideEffect{"PG_START_BACKUP",              Tier::Extended, Match::Function, "starts a server backup"},
    SideEffect{"PG_STOP_BACKUP",               Tier::Extended, Match::Function, "ends a server backup"},
    SideEffect{"PG_CREATE_LOGICAL_REPLICATION_SLOT",  Tier::Extended, Match::Function, "creates a replication slot"},
    SideEffect{"PG_CREATE_PHYSICAL_REPLICATION_SLOT", Tier::Extended, Match::Function, "creates a replication slot"},
    SideEffect{"PG_COPY_LOGICAL_REPLICATION_SLOT",    Tier::Extended, Match::Function, "creates a replication slot"},
    SideEffect{"PG_COPY_PHYSICAL_REPLICATION_SLOT",   Tier::Extended, Match::Function, "creates a replication slot"},
    SideEffect{"PG_DROP_REPLICATION_SLOT",     Tier::Extended, Match::Function, "drops a replication slot"},
    SideEffect{"PG_REPLICATION_SLOT_ADVANCE",  Tier::Extended, Match::Function, "moves a replication slot on"},
    SideEffect{"PG_LOGICAL_SLOT_GET_CHANGES",  Tier::Extended, Match::Function, "consumes a replication slot's changes"},
    SideEffect{"PG_LOGICAL_SLOT_GET_BINARY_CHANGES", Tier::Extended, Match::Function, "consumes a replication slot's changes"},
    SideEffect{"PG_REPLICATION_ORIGIN_CREATE", Tier::Extended, Match::Function, "changes replication origins"},
    SideEffect{"PG_REPLICATION_ORIGIN_DROP", Tier::Extended, Match::Function, "changes replication origins"},
    SideEffect{"PG_REPLICATION_ORIGIN_ADVANCE", Tier::Extended, Match::Function, "changes replication origins"},
    SideEffect{"PG_REPLICATION_ORIGIN_SESSION_SETUP", Tier::Extended, Match::Function, "changes replication origins"},
    SideEffect{"PG_REPLICATION_ORIGIN_SESSION_RESET", Tier::Extended, Match::Function, "changes replication origins"},
    SideEffect{"PG_REPLICATION_ORIGIN_XACT_SETUP", Tier::Extended, Match::Function, "changes replication origins"},
    SideEffect{"PG_REPLICATION_ORIGIN_XACT_RESET", Tier::Extended, Match::Function, "changes replication origins"},
    SideEffect{"PG_IMPORT_SYSTEM_COLLATIONS",  Tier::Extended, Match::Function, "writes the system catalogue"},
    SideEffect{"PG_NEXTOID",                   Tier::Extended, Match::Function, "advances the server's object numbers"},
    SideEffect{"BINARY_UPGRADE_",              Tier::Extended, Match::Prefix,   "writes the system catalogue"},
    SideEffect{"SETSEED",                      Tier::Extended, Match::Function, "changes a session setting that would outlast this call"},
    // MySQL and MariaDB
    SideEffect{"MASTER_POS_WAIT",              Tier::Extended, Match::Function, "holds the session waiting on replication"},
    SideEffect{"MASTER_GTID_WAIT",             Tier::Extended, Match::Function, "holds the session waiting on replication"},
    SideEffect{"SOURCE_POS_WAIT",              Tier::Extended, Match::Function, "holds the session waiting on replication"},
    // Oracle
    SideEffect{"DBMS_PIPE.SEND_MESSAGE",       Tier::Extended, Match::Function, "sends a message to other sessions"},
    SideEffect{"DBMS_PIPE.PACK_MESSAGE",       Tier::Extended, Match::Function, "fills the session's pipe buffer"},
    SideEffect{"DBMS_LOCK.REQUEST",            Tier::Extended, Match::Function, "takes a lock that outlasts this call"},
    SideEffect{"DBMS_LOCK.CONVERT",            Tier::Extended, Match::Function, "changes a lock that outlasts this call"},

    SideEffect{"NEXTVAL",                      Tier::Sequence, Match::Function, "advances a sequence"},
    SideEffect{"SETVAL",                       Tier::Sequence, Match::Function, "sets a sequence"},
    // MariaDB's sequence call; PREVIOUS VALUE FOR only reads.
    SideEffect{"NEXT VALUE FOR",               Tier::Sequence, Match::Phrase,   "advances a sequence"},

    // Oracle's network packages
    SideEffect{"UTL_HTTP.",                    Tier::Package,  Match::Prefix,   "reaches another server"},
    SideEffect{"UTL_TCP.",                     Tier::Package,  Match::Prefix,   "reaches another server"},
    SideEffect{"UTL_SMTP.",                    Tier::Package,  Match::Prefix,   "sends mail"},

    // SQL Server
    SideEffect{"UPDLOCK",                      Tier::LockHint, Match::Function, "locks what it reads"},
    SideEffect{"XLOCK",                        Tier::LockHint, Match::Function, "locks what it reads"},
    SideEffect{"HOLDLOCK",                     Tier::LockHint, Match::Function, "locks what it reads"},
    SideEffect{"TABLOCKX",                     Tier::LockHint, Match::Function, "locks what it reads"},
    SideEffect{"TABLOCK",                      Tier::LockHint, Match::Function, "locks what it reads"},
};
// clang-format on

// Waits that the statement's time limit ends: nothing of the server is left
// changed, so the rail lets them through (the agent's questions still name
// them).
constexpr std::array<std::string_view, 3> kBoundedWaits = {"PG_SLEEP", "PG_SLEEP_FOR", "PG_SLEEP_UNTIL"};

bool ends_a_word(int after) { return after == kEdge || after == ' ' || after == ';'; }

// The phrase as whole words: at the start or after a space, and followed by a
// space, a ";" or the end.
bool contains_phrase(std::string_view view, std::string_view phrase) {
  return has_bounded_occurrence(view, phrase, [](int before) { return before == kEdge || before == ' '; }, ends_a_word);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The code point of `digits` hexadecimal digits at `at`, or -1.
long hex_at(std::string_view text, std::size_t at, std::size_t digits) {
  if (text.size() - at < digits) return -1;
  long value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int digit = hex_value(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// A U& name's text with its escapes (e XXXX, e+XXXXXX, e e) read as the
// server reads them, ASCII letters upper-cased; other code points do not
// spell any entry, so they become "?".
std::string decode_unicode_name(std::string_view text, char escape) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    long code = static_cast<unsigned char>(text[i]);
    if (text[i] == escape && i + 1 < text.size()) {
      const long long_form = text[i + 1] == '+' ? hex_at(text, i + 2, 6) : -1;
      const long short_form = hex_at(text, i + 1, 4);
      if (text[i + 1] == escape) {
        ++i;
      } else if (long_form >= 0) {
        code = long_form;
        i += 7;
      } else if (short_form >= 0) {
        code = short_form;
        i += 4;
      }
    }
    if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
    out += code < 128 ? static_cast<char>(code) : '?';
  }
  return out;
}

// Every reading of the view's U& names: "U&" as a word (or after a "."),
// then the quoted name's text ("?" is a string literal). The escape is "\"
// unless a UESCAPE follows, whose character the view shows as "?": then
// every character of the name that could be one is tried.
std::vector<std::string> decoded_unicode_names(std::string_view names) {
  std::vector<std::string> decoded;
  for (std::size_t at = names.find("U& "); at != std::string_view::npos; at = names.find("U& ", at + 1)) {
    if (at > 0 && names[at - 1] != ' ' && names[at - 1] != '.') continue;
    const std::string_view rest = names.substr(at + 3);
    const std::string_view name = rest.substr(0, rest.find_first_of(" ;"));
    if (name.empty() || name == "?") continue;
    const std::string_view after = rest.substr(name.size());
    if (!after.starts_with(" UESCAPE")) {
      decoded.push_back(decode_unicode_name(name, '\\'));
      continue;
    }
    std::string tried;
    for (const char c : name) {
      const bool could_escape = c != '+' && c != '"' && c != '\'' && hex_value(c) < 0 && !(c >= 'A' && c <= 'Z') &&
                                static_cast<unsigned char>(c) < 128;
      if (!could_escape || tried.find(c) != std::string::npos) continue;
      tried += c;
      decoded.push_back(decode_unicode_name(name, c));
    }
  }
  return decoded;
}

bool tier_applies(Tier tier, int level) {
  switch (tier) {
    case Tier::Outside:
    case Tier::Core:
      return true;
    case Tier::Extended:
    case Tier::Package:
      return level >= 1;
    case Tier::Locking:
    case Tier::Sequence:
    case Tier::LockHint:
      break;
  }
  return level >= 2;
}

// What the entries are read against: keywords (quoted names as "?"), names
// (quoted names' text), names with qualified parts rejoined, and decoded U&
// names.
struct LabelViews {
  std::string_view keywords;
  std::string_view names;
  std::string_view qualified;
  std::vector<std::string> unicode_names;
};

bool entry_matches(const SideEffect& entry, const LabelViews& views) {
  switch (entry.match) {
    case Match::Phrase:
      return contains_phrase(views.keywords, entry.label);
    case Match::Function:
      if (contains_function_token(views.names, entry.label)) return true;
      // Lock hints are plain words; a qualified entry ("DBMS_LOCK.SLEEP") is
      // also looked for where quoted and spaced-out parts are rejoined.
      if (entry.tier != Tier::LockHint && entry.label.find('.') != std::string_view::npos &&
          contains_function_token(views.qualified, entry.label)) {
        return true;
      }
      for (const std::string& name : views.unicode_names) {
        if (entry.tier != Tier::LockHint && name == entry.label) return true;
      }
      return false;
    case Match::Prefix:
      if (contains_package_prefix(views.names, entry.label) || contains_package_prefix(views.qualified, entry.label)) {
        return true;
      }
      for (const std::string& name : views.unicode_names) {
        if (name.starts_with(entry.label)) return true;
      }
      return false;
  }
  return false;
}

bool is_bounded_wait(std::string_view label) {
  return std::find(kBoundedWaits.begin(), kBoundedWaits.end(), label) != kBoundedWaits.end();
}

// The first entry, tier by tier and in table order within a tier, that the
// statement holds at `level`; waits the time limit ends are passed over when
// asked.
const SideEffect* first_side_effect(const core::SqlStatement& statement, int level, bool skip_bounded_waits) {
  LabelViews views{statement.normalized(), statement.normalized_names(), statement.normalized_qualified(), {}};
  // Only a level that reads past the core tier decodes U& names, as only such
  // a level named them before.
  if (level >= 1) views.unicode_names = decoded_unicode_names(views.names);
  for (const Tier tier :
       {Tier::Outside, Tier::Locking, Tier::Core, Tier::Extended, Tier::Sequence, Tier::Package, Tier::LockHint}) {
    if (!tier_applies(tier, level)) continue;
    for (const SideEffect& entry : kSideEffects) {
      if (entry.tier != tier || (skip_bounded_waits && is_bounded_wait(entry.label))) continue;
      if (entry_matches(entry, views)) return &entry;
    }
  }
  return nullptr;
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
  if (const SideEffect* found = first_side_effect(statement, level, false)) return found->label;
  return std::nullopt;
}

std::optional<std::string_view> rail_side_effect(const core::SqlStatement& statement) {
  if (const SideEffect* found = first_side_effect(statement, 2, true)) return found->label;
  return std::nullopt;
}

std::string_view side_effect_reason(std::string_view label) {
  for (const SideEffect& entry : kSideEffects) {
    if (entry.label == label) return entry.reason;
  }
  return {};
}

}  // namespace zevrindb::ops::query::safety
