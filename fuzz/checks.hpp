#pragma once

// Properties that every input must keep, shared by the libFuzzer targets and
// the unit test that replays the corpus and every input that once failed.
// Each check returns an empty string, or what went wrong.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevrindb/core/query_redaction.hpp"
#include "zevrindb/core/sql_lex.hpp"
#include "zevrindb/ops/query/safety.hpp"

namespace zevrindb::fuzz {

inline bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    std::uint32_t min = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      len = 2, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      len = 3, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      len = 4, min = 0x10000;
    } else {
      return false;
    }
    if (i + len > text.size()) return false;
    std::uint32_t cp = lead & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

inline bool on_boundary(std::string_view text, std::size_t offset) {
  return offset >= text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

inline bool is_slice_of(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

inline std::size_t offset_in(std::string_view part, std::string_view whole) {
  return static_cast<std::size_t>(part.data() - whole.data());
}

// ---- split_statements: three leading bytes pick the rules and options ----

struct SplitInput {
  core::SqlLexicalRules rules;
  core::LexOptions options;
  std::string_view text;
};

inline SplitInput decode_split_input(const std::uint8_t* data, std::size_t size) {
  SplitInput input{};
  const std::uint8_t b0 = size > 0 ? data[0] : 0;
  const std::uint8_t b1 = size > 1 ? data[1] : 0;
  const std::uint8_t b2 = size > 2 ? data[2] : 0;
  auto bit = [](std::uint8_t byte, int n) { return ((byte >> n) & 1) != 0; };
  core::SqlLexicalRules& r = input.rules;
  r.hash_comments = bit(b0, 0);
  r.dash_comment_needs_space = bit(b0, 1);
  r.executable_comments = bit(b0, 2);
  r.dollar_quotes = bit(b0, 3);
  r.q_quotes = bit(b0, 4);
  r.bracket_identifiers = bit(b0, 5);
  r.backtick_identifiers = bit(b0, 6);
  r.with_write_scan = bit(b0, 7);
  r.exponent_without_digits = bit(b1, 0);
  r.execute_without_terminator = bit(b1, 1);
  r.backslash_escapes_possible = bit(b1, 2);
  r.nested_comments = static_cast<core::LexChoice>(b2 % 3);
  r.escape_strings = static_cast<core::LexChoice>((b2 / 3) % 3);
  input.options.backslash = static_cast<core::BackslashMode>(((b1 >> 3) & 3) % 3);
  input.options.nested_comments = bit(b1, 5);
  input.options.escape_strings = bit(b1, 6);
  input.options.cr_ends_line_comment = bit(b1, 7);
  const std::size_t skip = size < 3 ? size : 3;
  input.text = std::string_view(reinterpret_cast<const char*>(data) + skip, size - skip);
  return input;
}

inline std::string check_split(const SplitInput& input) {
  const std::string_view text = input.text;
  const bool utf8 = is_valid_utf8(text);

  // The segments tile the text.
  std::size_t covered = 0;
  for (const core::Segment& segment : core::Scanner::scan(text, input.rules, input.options)) {
    if (!is_slice_of(segment.text, text) || offset_in(segment.text, text) != covered || segment.text.empty()) {
      return "segments do not tile the text at offset " + std::to_string(covered);
    }
    covered += segment.text.size();
  }
  if (covered != text.size()) return "segments stop at " + std::to_string(covered);

  std::size_t previous_end = 0;
  for (const core::SqlStatement& s : core::split_statements(text, input.rules, input.options)) {
    if (s.normalized().empty()) return "statement with an empty normalized view";
    if (!is_slice_of(s.text, text) || !is_slice_of(s.text_with_terminator, text)) return "text is not a slice";
    if (s.text.data() != s.text_with_terminator.data() || s.text.size() > s.text_with_terminator.size()) {
      return "text is not a prefix of text_with_terminator";
    }
    const std::size_t start = offset_in(s.text, text);
    const std::size_t end = start + s.text_with_terminator.size();
    if (start < previous_end) return "statements overlap or go backwards at " + std::to_string(start);
    if (utf8 && (!on_boundary(text, start) || !on_boundary(text, start + s.text.size()) || !on_boundary(text, end))) {
      return "cut inside a UTF-8 character at " + std::to_string(start);
    }
    previous_end = end;
  }
  core::has_statement_separator(text, input.rules);

  // The classifier skips a pass that agrees with an earlier complete scan on
  // every setting that scan depended on: such a pass must cut the text exactly
  // as that scan did, segment for segment. Within a pass it reuses what an
  // earlier pass found for a statement that starts at the same byte, in the
  // same executable-comment state, when the passes agree on every setting the
  // earlier scan of that statement read: the statements must be equal. The
  // decoded options count as one more pass.
  std::vector<core::LexOptions> passes = ops::query::safety::lex_passes(input.rules);
  passes.push_back(input.options);
  struct Cut {
    std::vector<core::Segment> segments;
    core::SqlStatement statement;
    core::LexDependence dependence;
    bool starts_in_executable_comment;
  };
  struct Scan {
    core::LexOptions options;
    core::LexDependence dependence;
    std::vector<core::Segment> segments;
    std::vector<Cut> cuts;
  };
  std::vector<Scan> scans;
  for (const core::LexOptions& pass : passes) {
    std::vector<core::SqlStatement> visited;
    std::vector<Cut> cuts;
    bool views_agree = true;
    const core::VisitResult result = core::visit_statements(text, input.rules, pass, [&](core::StatementCut& cut) {
      // Views asked for one by one, in an order of their own, equal the views written at once.
      const core::SqlStatement qualified = cut.views(core::StatementViews::Qualified);
      cut.views(core::StatementViews::Stripped);
      visited.push_back(cut.views(core::StatementViews::All));
      views_agree = views_agree && qualified.normalized_qualified() == visited.back().normalized_qualified();
      cuts.push_back(Cut{{cut.segments().begin(), cut.segments().end()},
                         visited.back(),
                         cut.dependence(),
                         cut.starts_in_executable_comment()});
      return true;
    });
    if (!result.complete) return "visit_statements stopped without being asked";
    if (!views_agree) return "views written one by one differ from views written at once";
    const auto statements = core::split_statements(text, input.rules, pass);
    if (visited != statements) return "visit_statements and split_statements disagree";
    std::vector<core::Segment> segments = core::Scanner::scan(text, input.rules, pass);
    for (const Scan& scan : scans) {
      if (scan.dependence.same_cut(scan.options, pass) && scan.segments != segments) {
        return "a pass that agrees on every setting a scan depended on cuts the text differently";
      }
      std::size_t k = 0;  // both lists run in text order
      for (const Cut& cut : cuts) {
        const char* const start = cut.segments.front().text.data();
        while (k < scan.cuts.size() && scan.cuts[k].segments.front().text.data() < start) ++k;
        if (k == scan.cuts.size()) break;
        const Cut& earlier = scan.cuts[k];
        if (earlier.segments.front().text.data() != start ||
            earlier.starts_in_executable_comment != cut.starts_in_executable_comment ||
            !earlier.dependence.same_cut(scan.options, pass)) {
          continue;
        }
        if (earlier.segments != cut.segments || !(earlier.statement == cut.statement) ||
            earlier.statement.text.data() != cut.statement.text.data()) {
          return "a statement cut alike by the settings its earlier scan read differs";
        }
      }
    }
    scans.push_back(Scan{pass, result.dependence, std::move(segments), std::move(cuts)});
  }
  return {};
}

// ---- redact_credentials -------------------------------------------------

inline std::string check_redaction(std::string_view text) {
  const std::string_view result = core::redact_credentials(text);
  if (result.data() == text.data() && result.size() == text.size()) return {};
  if (result == core::kWithheldQueryText) return {};
  return "redaction returned neither the input nor the message";
}

// ---- the classifier: the first byte picks a dialect ---------------------

inline const core::SqlLexicalRules& dialect_rules(std::uint8_t selector) {
  static const core::SqlLexicalRules kDialects[] = {
      core::kPostgresLexicalRules, core::kRedshiftLexicalRules, core::kMysqlLexicalRules,   core::kSqliteLexicalRules,
      core::kMssqlLexicalRules,    core::kOracleLexicalRules,   core::kDefaultLexicalRules,
  };
  return kDialects[selector % (sizeof(kDialects) / sizeof(kDialects[0]))];
}

inline std::string check_safety(std::string_view text, const core::SqlLexicalRules& rules) {
  using ops::query::safety::DangerousStatementDetector;
  static const std::string_view kDangerLabels[] = {
      "DROP",        "TRUNCATE",   "DELETE_WITHOUT_WHERE", "UPDATE_WITHOUT_WHERE",
      "DYNAMIC_SQL", "ALTER_DROP", "PERMISSION_CHANGE",    "NON_READ_ONLY",
  };
  const std::vector<std::string> labels = DangerousStatementDetector::analyze(text, rules);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    bool known = false;
    for (const std::string_view label : kDangerLabels) known = known || labels[i] == label;
    if (!known) return "unknown danger label " + labels[i];
    for (std::size_t k = 0; k < i; ++k) {
      if (labels[k] == labels[i]) return "danger label twice: " + labels[i];
    }
  }
  const auto violation = DangerousStatementDetector::read_only_violation(text, rules);
  if (violation && violation->empty()) return "empty read-only violation";
  if (violation && labels.empty()) return "a statement breaks read-only but analyze found nothing";
  DangerousStatementDetector::dangerous_in_read_only(text, rules);
  DangerousStatementDetector::dangerous_for_agent(text, rules);
  DangerousStatementDetector::needs_agent_approval(text, rules);
  const bool multiple = DangerousStatementDetector::has_multiple_statements(text, rules);

  const std::vector<std::string_view> pieces = ops::query::safety::statements_for_execution(text, rules);
  if (pieces.empty()) return "statements_for_execution is empty";
  std::size_t previous_end = 0;
  for (const std::string_view piece : pieces) {
    if (!is_slice_of(piece, text)) return "execution piece is not a slice of the input";
    const std::size_t start = offset_in(piece, text);
    if (start < previous_end) return "execution pieces overlap or go backwards";
    previous_end = start + piece.size();
  }
  if (pieces.size() > 1 && !multiple) return "several pieces to execute but not multiple statements";
  return {};
}

}  // namespace zevrindb::fuzz
