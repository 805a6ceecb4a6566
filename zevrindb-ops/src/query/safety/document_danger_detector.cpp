/*
 * Classifies database commands for document stores, plus "get /" and "post /" request lines, as
 * read-only or not, and lists labels for the dangerous things they do. There are two independent
 * routes: one searches the raw text in lowercase, the other works on an already parsed command. In
 * both, label tests come first and NON_READ_ONLY is added only when no label was found and the
 * read-only check fails. An empty list therefore means the command counted as read-only, while a
 * read-only command can still carry labels, since the text route matches words anywhere, even
 * inside string values.
 */
#include "zevrindb/ops/query/safety/document_danger_detector.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "view_text.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::ops::query::safety {
namespace {

using detail::contains;

// Entries must be lowercase, because callers lowercase the word and then compare it exactly. A
// name not listed counts as a write.
constexpr std::array<std::string_view, 20> kReadOnlyCommands = {
    "find",
    "count",
    "listindexes",
    "listdatabases",
    "listcollections",
    "collstats",
    "buildinfo",
    "distinct",
    "dbstats",
    "serverstatus",
    "ismaster",
    "hello",
    "hostinfo",
    "ping",
    "explain",
    "getlog",
    "getparameter",
    "currentop",
    "replsetgetstatus",
    "replsetgetconfig",
};

// Keep the array size equal to the number of names. A missing initializer would leave an empty
// entry, and the empty token of "db.(" would then match it and pass as read-only.
constexpr std::array<std::string_view, 20> kReadOnlyDatabaseMethods = {
    "help",
    "stats",
    "hello",
    "getname",
    "version",
    "getmongo",
    "hostinfo",
    "ismaster",
    "currentop",
    "serverstatus",
    "printdbstats",
    "getlasterror",
    "listcollections",
    "getallcollections",
    "getcollectionnames",
    "getcollectioninfos",
    "getreplicationinfo",
    "getprofilingstatus",
    "printcollectionstats",
    "getpreviousallerrors",
};

constexpr std::array<std::string_view, 6> kReadOnlyCollectionMethods = {
    "find", "count", "findone", "explain", "distinct", "countdocuments",
};

// Searched for as substrings of the whole lowercase text, not as whole words, so a find whose
// filter names a field "saved" contains "save" and is not read-only. An added entry should be long
// enough not to occur in ordinary reads.
constexpr std::array<std::string_view, 19> kWriteMarkers = {
    "deleteone",         "deletemany",       "remove",     "insertone",   "insertmany",
    "updateone",         "updatemany",       "replaceone", "bulkwrite",   "findoneanddelete",
    "findoneandreplace", "findoneandupdate", "save",       "drop",        "dropdatabase",
    "renamecollection",  "createindex",      "dropindex",  "dropindexes",
};

// Calls that may follow a read in the parsed route. One call outside this list, such as forEach,
// makes the whole command not read-only.
constexpr std::array<std::string_view, 6> kReadOnlyChainCalls = {"sort", "skip", "limit", "count", "pretty", "toarray"};

// The name is the lowercase form to look up; the label is what callers receive, and several names
// may share one.
struct AdminCommand {
  std::string_view name;
  std::string_view label;
};

constexpr std::array<AdminCommand, 7> kAdminCommands = {{
    {"drop", "DROP"},
    {"dropdatabase", "DROP_DATABASE"},
    {"shutdown", "SERVER_ADMIN"},
    {"replsetstepdown", "SERVER_ADMIN"},
    {"createuser", "USER_ADMIN"},
    {"updateuser", "USER_ADMIN"},
    {"dropuser", "USER_ADMIN"},
}};

// The label order of the parsed route.
constexpr std::array<std::string_view, 4> kParsedAdminLabels = {"DROP_DATABASE", "DROP", "SERVER_ADMIN", "USER_ADMIN"};

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view part) { return contains(text, part); });
}

// Changes only the letters A to Z, whatever the locale, so the length and the bytes of multibyte
// characters stay as they were.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Expects a name already in lowercase. The returned view points at the constant table, not at the
// argument, so it stays valid after a temporary name is gone.
std::optional<std::string_view> admin_label(std::string_view lower_name) {
  for (const AdminCommand& command : kAdminCommands) {
    if (command.name == lower_name) return command.label;
  }
  return std::nullopt;
}

void add_label_once(std::vector<std::string>& labels, std::string_view label) {
  if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.emplace_back(label);
}

bool is_token_end(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '('; }

std::string_view until_token_end(std::string_view text) {
  const auto end = std::find_if(text.begin(), text.end(), is_token_end);
  return text.substr(0, static_cast<std::size_t>(end - text.begin()));
}

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '_';
}

// The non-empty key in double quotes at the start of `text` (after white
// space); none for an empty key or a quote that does not close.
std::optional<std::string_view> leading_quoted_key(std::string_view text) {
  text = core::trim_white_space(text);
  if (!text.starts_with('"')) return std::nullopt;
  const std::size_t close = text.find('"', 1);
  if (close == std::string_view::npos || close == 1) return std::nullopt;
  return text.substr(1, close - 1);
}

// The first key of a command document, quoted either way or bare.
std::string_view first_key(std::string_view text) {
  std::string_view rest = skip_leading_js_comments(text);
  if (rest.starts_with('{')) rest = skip_leading_js_comments(rest.substr(1));
  if (rest.starts_with('"') || rest.starts_with('\'')) {
    // The closing quote must be the same character as the opening one. For {'drop': 'users'} the
    // rest starts at the quote, close is 5 and the key is the 4 characters "drop". An unclosed
    // quote gives an empty key, which matches no admin command.
    const std::size_t close = rest.find(rest.front(), 1);
    if (close == std::string_view::npos) return {};
    return rest.substr(1, close - 1);
  }
  const auto end = std::find_if_not(rest.begin(), rest.end(), is_key_char);
  return rest.substr(0, static_cast<std::size_t>(end - rest.begin()));
}

// An aggregation reads unless it has a stage that writes its result to a collection. The stage
// names are looked for anywhere in the text, so even a string value holding "$out" makes it a
// write.
bool aggregate_keeps_collections(std::string_view lower_text) {
  return !contains(lower_text, "$out") && !contains(lower_text, "$merge");
}

// Request lines of a search-engine style API.
bool request_line_is_read_only(std::string_view lower) {
  if (lower.starts_with("get /")) return true;
  // Only the first line counts, so a request body cannot decide the answer. "post
  // /logs/_search/?size=5" is cut at the question mark, loses its trailing slash and then ends
  // with "/_search", so it reads.
  std::string_view line = lower.substr(0, lower.find('\n'));
  line = core::trim_white_space(line.substr(0, line.find('?')));
  while (line.ends_with('/')) line.remove_suffix(1);
  return line.ends_with("/_search") || line.ends_with("/_msearch") || line.ends_with("/_count");
}

bool shell_is_read_only(std::string_view lower) {
  if (!lower.starts_with("db.")) return false;
  const std::string_view after = lower.substr(3);
  const std::string_view token = until_token_end(after);
  // For "db.users.find({})" the token is "users.find", split at index 5 into collection "users"
  // and method "find". Without a dot, as in "db.stats()", the token is a method of the database
  // itself. With more dots the method keeps the rest, "b.find" for "db.a.b.find()", and matches no
  // entry.
  const std::size_t dot = token.find('.');
  if (dot == std::string_view::npos) return is_one_of(token, kReadOnlyDatabaseMethods);
  const std::string_view collection = token.substr(0, dot);
  const std::string_view method = token.substr(dot + 1);
  if (collection.empty() || method.empty()) return false;
  const bool reads =
      is_one_of(method, kReadOnlyCollectionMethods) || (method == "aggregate" && aggregate_keeps_collections(lower));
  // The method only tells how the statement begins; the markers also catch a write chained or
  // written after it.
  return reads && !contains_any(lower, kWriteMarkers);
}

// Only the first argument is lowercased, so the second must be lowercase already.
bool equals_ignoring_case(std::string_view a, std::string_view lower_b) { return ascii_lower(a) == lower_b; }

bool has_key(const core::DocumentCommand& command, std::string_view lower_key) {
  return std::any_of(command.keys.begin(), command.keys.end(),
                     [&](const std::string& key) { return equals_ignoring_case(key, lower_key); });
}

}  // namespace

// Returns a view into the caller's text, past any mix of white space and comments. A comment that
// never ends swallows the rest and gives an empty view.
std::string_view skip_leading_js_comments(std::string_view text) {
  for (;;) {
    std::size_t start = 0;
    while (const std::size_t width = core::white_space_length(text, start)) start += width;
    text.remove_prefix(start);
    if (text.starts_with("//")) {
      const std::size_t end = text.find('\n');
      if (end == std::string_view::npos) return {};
      text.remove_prefix(end + 1);
    } else if (text.starts_with("/*")) {
      const std::size_t end = text.find("*/", 2);
      if (end == std::string_view::npos) return {};
      text.remove_prefix(end + 2);
    } else {
      return text;
    }
  }
}

bool DocumentDangerDetector::is_read_only(std::string_view text) {
  const std::string lower = ascii_lower(skip_leading_js_comments(core::trim_white_space(text)));
  if (lower.empty()) return false;
  if (lower.starts_with("get /") || lower.starts_with("post /")) return request_line_is_read_only(lower);
  if (lower.starts_with('{')) {
    // The substring is taken from a view on purpose: substr on the string itself would make a
    // temporary, and the key would point into freed memory. A document whose first key is not in
    // double quotes falls through to the shell check, which rejects it for lacking "db.".
    if (const auto key = leading_quoted_key(std::string_view(lower).substr(1))) {
      if (is_one_of(*key, kReadOnlyCommands)) return true;
      if (*key == "aggregate") return aggregate_keeps_collections(lower);
      return false;
    }
  }
  return shell_is_read_only(lower);
}

std::vector<std::string> DocumentDangerDetector::analyze(std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  const std::string lower = ascii_lower(trimmed);
  std::vector<std::string> labels;
  if (contains(lower, "dropdatabase")) add_label_once(labels, "DROP_DATABASE");
  if (contains(lower, ".drop(")) add_label_once(labels, "DROP");
  // The call and the empty braces are searched for separately, so "db.users.deleteMany({})"
  // matches through ".deletemany(" and "{}".
  if ((contains(lower, ".deletemany(") || contains(lower, ".remove(")) &&
      (contains(lower, "{}") || contains(lower, "{ }"))) {
    add_label_once(labels, "DELETE_WITHOUT_FILTER");
  }
  if (trimmed.starts_with('{')) {
    for (const AdminCommand& command : kAdminCommands) {
      // The quotes are part of the search, so "drop" does not match inside "dropuser". Any
      // position in the document counts, not just the first key.
      std::string quoted;
      quoted.append(1, '"').append(command.name).append(1, '"');
      if (contains(lower, quoted)) add_label_once(labels, command.label);
    }
  }
  // Covers what the quoted search does not: a first key that is bare or in single quotes, and a
  // command that follows leading comments.
  if (const auto label = admin_label(ascii_lower(first_key(trimmed)))) add_label_once(labels, *label);
  if (labels.empty() && !is_read_only(text)) labels.emplace_back("NON_READ_ONLY");
  return labels;
}

bool DocumentDangerDetector::is_read_only_parsed(const core::DocumentCommand& command) {
  const std::string name = ascii_lower(command.name);
  const bool aggregation_reads = name == "aggregate" && !has_key(command, "$out") && !has_key(command, "$merge");
  if (command.json_command) return is_one_of(name, kReadOnlyCommands) || aggregation_reads;
  const bool reads = is_one_of(name, kReadOnlyCollectionMethods) || aggregation_reads;
  // An empty chain passes, so a plain find reads.
  return reads && std::all_of(command.chain.begin(), command.chain.end(), [](const std::string& call) {
           return is_one_of(ascii_lower(call), kReadOnlyChainCalls);
         });
}

std::vector<std::string> DocumentDangerDetector::analyze_parsed(const core::DocumentCommand& command) {
  const bool read_only = is_read_only_parsed(command);
  const std::string name = ascii_lower(command.name);
  std::vector<std::string> candidates{name};
  // Other keys are considered only when the command is not read-only, so a find with a field
  // called "shutdown" gets no SERVER_ADMIN label.
  if (command.json_command && !read_only) {
    for (const std::string& key : command.keys) candidates.push_back(ascii_lower(key));
  }
  // In a shell call only the method name "drop" maps to a label; the full admin table applies to
  // JSON commands.
  const auto maps_to = [&](std::string_view candidate) -> std::optional<std::string_view> {
    if (command.json_command) return admin_label(candidate);
    if (candidate == "drop") return std::string_view("DROP");
    return std::nullopt;
  };
  std::vector<std::string> labels;
  // Going through the labels rather than the candidates fixes the output order and adds each label
  // at most once. A candidate without a label yields an empty optional, which equals none of them.
  for (const std::string_view label : kParsedAdminLabels) {
    if (std::any_of(candidates.begin(), candidates.end(), [&](const std::string& c) { return maps_to(c) == label; })) {
      labels.emplace_back(label);
    }
  }
  // Only $out gets this label. An aggregate with $merge is not read-only either, and ends as
  // NON_READ_ONLY if nothing else applies.
  if (name == "aggregate" && has_key(command, "$out")) labels.emplace_back("REPLACE_COLLECTION");
  if (command.delete_without_filter) labels.emplace_back("DELETE_WITHOUT_FILTER");
  if (command.update_without_filter) labels.emplace_back("UPDATE_WITHOUT_FILTER");
  if (labels.empty() && !read_only) labels.emplace_back("NON_READ_ONLY");
  return labels;
}

}  // namespace zevrindb::ops::query::safety
