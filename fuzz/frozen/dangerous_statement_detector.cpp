#include <array>
#include <utility>

#include "distinct_passes.hpp"
#include "view_text.hpp"
#include "safety.hpp"

namespace zevrindb_frozen::ops::query::safety {
namespace {

using detail::contains;
using detail::is_or_starts_with;

constexpr std::array<std::string_view, 10> kDropPhrases = {
    "DROP TABLE", "DROP DATABASE", "DROP SCHEMA",   "DROP INDEX",     "DROP VIEW",
    "DROP USER",  "DROP ROLE",     "DROP FUNCTION", "DROP PROCEDURE", "DROP TRIGGER",
};

constexpr std::array<std::string_view, 4> kDynamicSqlTokens = {"EXEC", "EXECUTE", "SP_EXECUTESQL", "CALL"};

constexpr std::array<std::string_view, 6> kBlockPermissionChanges = {
    " GRANT ", ";GRANT ", "; GRANT ", " REVOKE ", ";REVOKE ", "; REVOKE ",
};

bool is_strict(const core::SqlLexicalRules& rules) { return rules.with_write_scan; }

bool is_non_read_only(const core::SqlStatement& statement, bool strict) {
  return statement_violation(statement.normalized, strict).has_value() ||
         set_is_privileged(statement.normalized_names);
}

bool is_block_view(std::string_view view) {
  for (const std::string_view word : {"BEGIN", "DECLARE", "DO"}) {
    if (is_or_starts_with(view, word, " ")) return true;
  }
  return false;
}

template <std::size_t N>
bool contains_any(std::string_view view, const std::array<std::string_view, N>& parts) {
  for (const std::string_view part : parts) {
    if (contains(view, part)) return true;
  }
  return false;
}

// Inside a block: some DELETE whose text up to the next ";" has no WHERE.
bool block_deletes_without_where(std::string_view view) {
  std::size_t from = 0;
  while (true) {
    const std::size_t found = view.find("DELETE", from);
    if (found == std::string_view::npos) return false;
    const std::size_t after = found + 6;
    const std::size_t semicolon = view.find(';', after);
    const std::size_t end = semicolon == std::string_view::npos ? view.size() : semicolon;
    if (!contains(view.substr(after, end - after), "WHERE")) return true;
    if (semicolon == std::string_view::npos) return false;
    from = semicolon;
  }
}

void add_label(std::vector<std::string>& labels, std::string_view label) {
  for (const std::string& known : labels) {
    if (known == label) return;
  }
  labels.emplace_back(label);
}

void apply_danger_rules(std::string_view view, std::vector<std::string>& labels) {
  const bool block = is_block_view(view);
  if (contains_any(view, kDropPhrases)) add_label(labels, "DROP");
  if (contains(view, "TRUNCATE")) add_label(labels, "TRUNCATE");
  if ((view.starts_with("DELETE ") && !contains(view, " WHERE ")) || (block && block_deletes_without_where(view))) {
    add_label(labels, "DELETE_WITHOUT_WHERE");
  }
  if (view.starts_with("UPDATE ") && !contains(view, " WHERE ")) add_label(labels, "UPDATE_WITHOUT_WHERE");
  bool dynamic = view.starts_with("DO ") || view == "DO" || contains(view, "; DO ") || contains(view, ";DO ");
  for (const std::string_view token : kDynamicSqlTokens) {
    dynamic = dynamic || contains_function_token(view, token);
  }
  if (dynamic) add_label(labels, "DYNAMIC_SQL");
  if (contains(view, "ALTER") && contains(view, "DROP")) add_label(labels, "ALTER_DROP");
  if (view.starts_with("GRANT ") || view.starts_with("REVOKE ") ||
      (block && contains_any(view, kBlockPermissionChanges))) {
    add_label(labels, "PERMISSION_CHANGE");
  }
}

// The first answer of `judge` over every pass's statements, in order.
template <class Judge>
auto first_found(std::string_view text, const core::SqlLexicalRules& rules, Judge judge)
    -> decltype(judge(std::declval<const core::SqlStatement&>())) {
  for (const core::SqlStatement& statement : AllStatements(text, rules, detail::distinct_passes(text, rules))) {
    if (auto found = judge(statement)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> DangerousStatementDetector::analyze(std::string_view text,
                                                             const core::SqlLexicalRules& rules) {
  const bool strict = is_strict(rules);
  std::vector<std::string> labels;
  bool write_seen = false;
  for (const core::LexOptions& pass : detail::distinct_passes(text, rules)) {
    const std::vector<core::SqlStatement> statements = core::split_statements(text, rules, pass);
    std::vector<bool> writes(statements.size());
    bool any_write = false;
    for (std::size_t i = 0; i < statements.size(); ++i) {
      writes[i] = is_non_read_only(statements[i], strict);
      any_write = any_write || writes[i];
    }
    if (!any_write) continue;
    // The joined view judges a batch as one text: a block opened in one
    // statement and closed in another, or a body of several statements.
    std::string joined;
    std::vector<std::string> views;
    views.reserve(statements.size());
    for (const core::SqlStatement& statement : statements) {
      views.push_back(label_view(statement.stripped));
      if (views.size() > 1) joined.append("; ");
      joined.append(views.back());
    }
    for (std::size_t i = 0; i < statements.size(); ++i) {
      if (writes[i]) apply_danger_rules(views[i], labels);
    }
    apply_danger_rules(joined, labels);
    write_seen = true;
  }
  if (write_seen && labels.empty()) labels.emplace_back("NON_READ_ONLY");
  return labels;
}

std::optional<std::string> DangerousStatementDetector::read_only_violation(std::string_view text,
                                                                           const core::SqlLexicalRules& rules) {
  const bool strict = is_strict(rules);
  return first_found(text, rules, [strict](const core::SqlStatement& statement) -> std::optional<std::string> {
    if (auto operation = statement_violation(statement.normalized, strict)) return operation;
    if (set_is_privileged(statement.normalized_names)) return std::string("SET");
    return std::nullopt;
  });
}

std::optional<std::string_view> DangerousStatementDetector::dangerous_in_read_only(
    std::string_view text, const core::SqlLexicalRules& rules) {
  return first_found(text, rules, [](const core::SqlStatement& statement) { return dangerous_label(statement, 2); });
}

std::optional<std::string_view> DangerousStatementDetector::dangerous_for_agent(std::string_view text,
                                                                                const core::SqlLexicalRules& rules) {
  return first_found(text, rules, [](const core::SqlStatement& statement) { return dangerous_label(statement, 0); });
}

// Locking reads, sequence calls and lock hints matter only in statements
// that otherwise just read.
std::optional<std::string_view> DangerousStatementDetector::needs_agent_approval(
    std::string_view text, const core::SqlLexicalRules& rules) {
  const bool strict = is_strict(rules);
  return first_found(text, rules, [strict](const core::SqlStatement& statement) {
    return dangerous_label(statement, is_non_read_only(statement, strict) ? 1 : 2);
  });
}

bool DangerousStatementDetector::has_multiple_statements(std::string_view text, const core::SqlLexicalRules& rules) {
  for (const core::LexOptions& pass : detail::distinct_passes(text, rules)) {
    if (core::split_statements(text, rules, pass).size() > 1) return true;
  }
  return false;
}

}  // namespace zevrindb_frozen::ops::query::safety
