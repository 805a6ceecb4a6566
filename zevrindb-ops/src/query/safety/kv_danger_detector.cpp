/*
 * Labels PartiQL text and command objects by danger and decides whether they only read. The SQL
 * checks share one fixed set of lexer options and look for phrases in the joined statements.
 * analyze collects labels for specific phrases first and asks is_read_only only when it found
 * none.
 */
#include "zevrindb/ops/query/safety/kv_danger_detector.hpp"

#include "view_text.hpp"
#include "zevrindb/core/sql_lex.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/ops/query/safety.hpp"

namespace zevrindb::ops::query::safety {
namespace {

using detail::contains;

// PartiQL has no dialect switches to guess: one lexer pass.
constexpr core::SqlLexicalRules kKvRules{};
constexpr core::LexOptions kKvOptions{
    .backslash = core::BackslashMode::Off,
    .nested_comments = false,
    .escape_strings = false,
    .cr_ends_line_comment = true,
};

// The non-empty key in double quotes that opens a command object.
bool describe_command(std::string_view text, bool& read_only) {
  // read_only is written only on a true return, so the caller must give it a value beforehand.
  if (!text.starts_with('{')) return false;
  const std::string_view rest = core::trim_white_space(text.substr(1));
  if (!rest.starts_with('"')) return false;
  // For {"describe_limits": 1} the closing quote is at 16 and the key is 15 bytes; a close at 1
  // would mean an empty key.
  const std::size_t close = rest.find('"', 1);
  if (close == std::string_view::npos || close == 1) return false;
  const std::string_view key = rest.substr(1, close - 1);
  read_only = key == "describe_limits" || key == "describe_tables_stats";
  return true;
}

}  // namespace

std::string kv_normalized(std::string_view text) {
  std::string out;
  for (const core::SqlStatement& statement : core::split_statements(text, kKvRules, kKvOptions)) {
    if (!out.empty()) out += "; ";
    out += label_view(statement.stripped());
  }
  return out;
}

bool KvDangerDetector::is_read_only(std::string_view text) {
  while (text.ends_with(';')) text.remove_suffix(1);
  text = core::trim_white_space(text);
  bool read_only = false;
  if (describe_command(text, read_only)) return read_only;
  // The trailing blank makes SELECT a whole word, so SELECTED does not match.
  return kv_normalized(text).starts_with("SELECT ");
}

std::vector<std::string> KvDangerDetector::analyze(std::string_view text) {
  const std::string normalized = kv_normalized(text);
  std::vector<std::string> labels;
  if (contains(normalized, "DELETE FROM")) labels.emplace_back("DELETE_WITHOUT_WHERE");
  if (contains(normalized, "DROP TABLE")) labels.emplace_back("DROP");
  if (labels.empty() && !is_read_only(text)) labels.emplace_back("NON_READ_ONLY");
  return labels;
}

}  // namespace zevrindb::ops::query::safety
