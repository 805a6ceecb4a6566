#pragma once

// The lexical statement-safety classifier. Pure functions: no state, no
// failure, any thread. Kept free of <expected>: clang builds these sources
// on their own for the fuzz targets.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/sql_lex.hpp"

namespace zevrindb::ops::query::safety {

// ---- Lexer passes -------------------------------------------------------

// Every combination of lexer settings that the dialect leaves open, in the
// order the checks visit them; the first pass is always backslash mode Off
// with carriage returns ending line comments.
std::vector<core::LexOptions> lex_passes(const core::SqlLexicalRules& rules);

// The statements of every pass, pass after pass. A pass is split only when
// iteration reaches it, so a consumer that stops early splits no more.
class AllStatements {
 public:
  AllStatements(std::string_view text, const core::SqlLexicalRules& rules);
  // Over the given passes instead of all of the dialect's.
  AllStatements(std::string_view text, const core::SqlLexicalRules& rules, std::vector<core::LexOptions> passes);

  class iterator {
   public:
    using value_type = core::SqlStatement;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    const core::SqlStatement& operator*() const;
    const core::SqlStatement* operator->() const { return &**this; }
    iterator& operator++();
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const;

   private:
    friend class AllStatements;
    explicit iterator(AllStatements* owner) : owner_(owner) {}
    AllStatements* owner_ = nullptr;
  };

  iterator begin();
  std::default_sentinel_t end() const { return {}; }

 private:
  bool advance();

  std::string_view text_;
  core::SqlLexicalRules rules_;
  std::vector<core::LexOptions> passes_;
  std::vector<core::SqlStatement> current_;
  std::size_t next_pass_ = 0;
  std::size_t index_ = 0;
  bool started_ = false;
  bool done_ = false;
};

AllStatements all_statements(std::string_view text, const core::SqlLexicalRules& rules);

// The slices of `text` to run one after another: the first pass's
// statements (without their ";" when the dialect executes without
// terminator) when every pass cuts the text identically, else the whole text
// as one piece. Never empty: a text without statements is returned whole.
std::vector<std::string_view> statements_for_execution(std::string_view text, const core::SqlLexicalRules& rules);

// ---- Read-only statement classes ----------------------------------------

// None when the statement only reads, else the operation that breaks
// read-only ("INSERT", "SELECT INTO", "PRAGMA", "EXPLAIN ANALYZE", ...).
// `view` is a statement's `normalized` view; `strict` also scans read-only
// statements for write words (the dialect's `with_write_scan`).
std::optional<std::string> statement_violation(std::string_view view, bool strict);

// No write marker (" INSERT ", " DELETE ", ...) anywhere in the view.
bool is_cte_read_only(std::string_view view);

// A SET of a global or persisted setting, a password, a role or the session
// authorization.
bool set_is_privileged(std::string_view view);

// Some space-separated word of the view equals the token.
bool has_token(std::string_view view, std::string_view token);

// The view's leading run of ASCII letters and "_", or "UNKNOWN".
std::string_view operation_name(std::string_view view);

// ---- Side-effect and danger labels --------------------------------------

// A text upper-cased (ASCII only) with runs of white space and of
// '"', "(", ")", ",", "[", "]", "`" collapsed to one space, trimmed.
std::string label_view(std::string_view text);

// The token as a word of the view (possibly qualified: "X.TOKEN"), followed
// by a space, a ";" or the end.
bool contains_function_token(std::string_view view, std::string_view token);

// A word of the view that starts with the prefix, or holds "." and the prefix.
bool contains_package_prefix(std::string_view view, std::string_view prefix);

// The statement's first side-effect label at `level` (0, 1 or 2); the result
// views static storage.
std::optional<std::string_view> dangerous_label(const core::SqlStatement& statement, int level);

// The statement's first side effect that the read-only rail refuses: what
// dangerous_label gives at level 2, less the waits that the statement's time
// limit ends. Reads the Normalized, Names and Qualified views.
std::optional<std::string_view> rail_side_effect(const core::SqlStatement& statement);

// What a side-effect label's call or clause does, in words for a refusal
// ("sends a notification to listening sessions"); empty for no label.
std::string_view side_effect_reason(std::string_view label);

// A statement that PostgreSQL only plans: an EXPLAIN without ANALYZE, whose
// functions are not called. `view` as for statement_violation.
bool explains_without_running(std::string_view view);

// Why the read-only rail refuses a text: the operation it names (the audit
// keeps it) and the plain sentence an agent or a user reads.
struct RailRefusal {
  std::string operation;
  std::string sentence;
};

// The classifier's questions, each answered over every lexer pass.
struct DangerousStatementDetector {
  // Danger labels, each once, in the order found; empty when no pass holds a
  // statement that breaks read-only.
  static std::vector<std::string> analyze(std::string_view text, const core::SqlLexicalRules& rules);
  static std::optional<std::string> read_only_violation(std::string_view text, const core::SqlLexicalRules& rules);
  static std::optional<std::string_view> dangerous_in_read_only(std::string_view text,
                                                                const core::SqlLexicalRules& rules);
  static std::optional<std::string_view> dangerous_for_agent(std::string_view text, const core::SqlLexicalRules& rules);
  static std::optional<std::string_view> needs_agent_approval(std::string_view text,
                                                              const core::SqlLexicalRules& rules);
  // Some statement of some pass neither only reads nor only writes rows
  // (INSERT, UPDATE, DELETE, MERGE, REPLACE, TRUNCATE, COPY).
  static bool may_change_catalogue(std::string_view text, const core::SqlLexicalRules& rules);
  static bool has_multiple_statements(std::string_view text, const core::SqlLexicalRules& rules);
  // What the read-only rail refuses, in its order: an operation that breaks
  // read-only, several statements, then a side effect; none when it passes.
  static std::optional<std::string> read_only_refusal(std::string_view text, const core::SqlLexicalRules& rules);
  // The same with the sentence that says why. Beyond read_only_refusal's
  // order, the rail refuses SET and RESET (on the rail each call is one
  // statement, so a setting could only reach later calls) and assignments to
  // user variables, and lets through what PostgreSQL only plans.
  static std::optional<RailRefusal> rail_refusal(std::string_view text, const core::SqlLexicalRules& rules);
};

// The refused operation the rail names for a text of several statements.
inline constexpr std::string_view kMultipleStatements = "multiple statements (send one statement per query)";

}  // namespace zevrindb::ops::query::safety
