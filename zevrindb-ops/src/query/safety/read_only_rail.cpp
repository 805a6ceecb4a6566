// The read-only rail: what a read-only connection refuses, and the sentence
// that says why.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "view_text.hpp"
#include "zevrindb/ops/query/safety.hpp"

namespace zevrindb::ops::query::safety {
namespace {

using detail::first_word;

// Pairs an operation name, matched exactly and in upper case, with the words that follow the
// subject in a refusal.
struct OperationReason {
  std::string_view operation;
  std::string_view reason;
};

// What the refused statement kinds do, as a refusal says it.
// clang-format off
constexpr std::array kOperationReasons = {
    OperationReason{"INSERT",          "changes data"},
    OperationReason{"UPDATE",          "changes data"},
    OperationReason{"DELETE",          "changes data"},
    OperationReason{"MERGE",           "changes data"},
    OperationReason{"REPLACE",         "changes data"},
    OperationReason{"UPSERT",          "changes data"},
    OperationReason{"TRUNCATE",        "changes data"},
    OperationReason{"COPY",            "moves data in or out of the database"},
    OperationReason{"IMPORT",          "changes data"},
    OperationReason{"CREATE",          "changes the schema"},
    OperationReason{"ALTER",           "changes the schema"},
    OperationReason{"DROP",            "changes the schema"},
    OperationReason{"RENAME",          "changes the schema"},
    OperationReason{"COMMENT",         "changes the schema"},
    OperationReason{"GRANT",           "changes permissions"},
    OperationReason{"REVOKE",          "changes permissions"},
    OperationReason{"DENY",            "changes permissions"},
    OperationReason{"BEGIN",           "controls a transaction"},
    OperationReason{"START",           "controls a transaction"},
    OperationReason{"COMMIT",          "controls a transaction"},
    OperationReason{"END",             "controls a transaction"},
    OperationReason{"ROLLBACK",        "controls a transaction"},
    OperationReason{"ABORT",           "controls a transaction"},
    OperationReason{"SAVEPOINT",       "controls a transaction"},
    OperationReason{"RELEASE",         "controls a transaction"},
    OperationReason{"DO",              "runs code that may change data"},
    OperationReason{"CALL",            "runs code that may change data"},
    OperationReason{"EXEC",            "runs code that may change data"},
    OperationReason{"EXECUTE",         "runs code that may change data"},
    OperationReason{"DECLARE",         "runs code that may change data"},
    OperationReason{"PREPARE",         "keeps a statement that would outlast this call"},
    OperationReason{"SET",             "changes a session setting that would outlast this call"},
    OperationReason{"RESET",           "changes a session setting that would outlast this call"},
    OperationReason{"LISTEN",          "subscribes the session to notifications"},
    OperationReason{"NOTIFY",          "sends a notification to listening sessions"},
    OperationReason{"LOCK",            "takes a lock"},
    OperationReason{"VACUUM",          "rewrites tables"},
    OperationReason{"ANALYZE",         "rewrites the planner's statistics"},
    OperationReason{"PRAGMA",          "can change the database file or its settings"},
    OperationReason{"SELECT INTO",     "writes its result into a table or a file"},
    OperationReason{"EXPLAIN ANALYZE", "runs the statement it explains, which is not read-only"},
    OperationReason{"UNKNOWN",         "is not a statement known to only read"},
};
// clang-format on

constexpr std::string_view kOtherReason = "may change the database";
// Not an SQL verb but a label made by rail_refusal; operation_reason tests for it before the
// table.
constexpr std::string_view kVariableAssignment = "variable assignment";
// with_statement_kind appends this and operation_reason recognizes it by its ending, so both must
// use the same constant. The leading blank separates it from the verb.
constexpr std::string_view kInsideWith = " inside WITH";

std::string_view operation_reason(std::string_view operation) {
  // One answer fits every such label, because the verb before the suffix comes from the INSERT,
  // UPDATE, DELETE and MERGE list. The table could not match it, as its entries are compared
  // whole.
  if (operation.ends_with(kInsideWith)) return "changes data";
  if (operation == kVariableAssignment) return "sets a user variable that would outlast this call";
  for (const OperationReason& entry : kOperationReasons) {
    if (entry.operation == operation) return entry.reason;
  }
  // Reached for a name the table lacks, such as a WITH that could not be named more closely.
  return kOtherReason;
}

// The reason must be a verb phrase: "DROP" with "changes the schema" gives "Refused: DROP changes
// the schema, and this connection is read-only".
std::string sentence(std::string_view subject, std::string_view reason) {
  std::string out = "Refused: ";
  out.append(subject).append(" ").append(reason).append(", and this connection is read-only");
  return out;
}

// How a refusal names a side effect: a function as a call, a package or a
// family of functions by its prefix, a clause as written.
std::string side_effect_subject(std::string_view label) {
  // A blank marks a clause, which keeps its spelling; a label without one is lowered and worded as
  // a function.
  if (label.find(' ') != std::string_view::npos) return std::string(label);
  std::string name;
  for (const char c : label) name += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  // A trailing dot or underscore marks a prefix. PKG_. loses both and becomes "a pkg function",
  // while a label such as SLEEP becomes "sleep()". dblink is worded as a family although it has no
  // such ending.
  if (name.ends_with('.') || name.ends_with('_') || name == "dblink") {
    while (name.ends_with('.') || name.ends_with('_')) name.pop_back();
    return "a " + name + " function";
  }
  return name + "()";
}

bool is_word_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Changes ASCII letters only and leaves other bytes as they are, so the result does not depend on
// the locale.
std::string upper(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A WITH statement named as the parser names it: the statement after the
// common table expressions when it writes, else the first write inside one
// ("DELETE inside WITH"), else "SELECT INTO" for an INTO of the main
// statement. Reads the code outside literals, names and comments, where the
// parentheses still stand.
std::optional<std::string> with_statement_kind(std::string_view text, const core::SqlLexicalRules& rules,
                                               const core::LexOptions& pass) {
  static constexpr std::array<std::string_view, 4> kWrites = {"INSERT", "UPDATE", "DELETE", "MERGE"};
  static constexpr std::array<std::string_view, 3> kReads = {"SELECT", "VALUES", "TABLE"};
  auto in = [](const auto& table, std::string_view word) {
    for (const std::string_view entry : table) {
      if (entry == word) return true;
    }
    return false;
  };
  // Depth and the words found carry over from one plain segment to the next, since a literal or
  // comment may stand in the middle of a parenthesis.
  int depth = 0;
  bool seen_with = false;
  std::string main;
  std::string inner;
  bool main_into = false;
  for (const core::Segment& segment : core::Scanner::scan(text, rules, pass)) {
    if (segment.kind != core::Segment::Kind::Plain) continue;
    const std::string_view code = segment.text;
    for (std::size_t i = 0; i < code.size();) {
      if (code[i] == '(') ++depth;
      // A stray closing parenthesis leaves the depth at zero, so later words still count as top
      // level.
      if (code[i] == ')' && depth > 0) --depth;
      if (!is_word_byte(code[i])) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < code.size() && is_word_byte(code[end])) ++end;
      const std::string word = upper(code.substr(i, end - i));
      i = end;
      if (!seen_with) {
        seen_with = word == "WITH";
        // Gives up unless the first word of the plain code is WITH; the caller then keeps the name
        // it had.
        if (!seen_with) return std::nullopt;
        continue;
      }
      // Only the first read or write verb at depth zero becomes main. Names of common table
      // expressions and words like AS stand there too, but are in neither list.
      if (depth == 0 && main.empty() && (in(kWrites, word) || in(kReads, word))) {
        main = word;
      } else if (depth == 0 && !main.empty() && word == "INTO" && in(kReads, main)) {
        // INTO counts only at depth zero after a reading verb, so the INTO of INSERT INTO is not
        // taken for SELECT INTO.
        main_into = true;
      } else if (depth > 0 && main.empty() && inner.empty() && in(kWrites, word)) {
        // Keeps the first write in parentheses before the main verb. In WITH d AS (DELETE FROM t
        // RETURNING *) SELECT * FROM d, DELETE is met at depth 1 and SELECT at depth 0, so the
        // result is "DELETE inside WITH".
        inner = word;
      }
    }
  }
  // A writing main statement outranks a write inside an expression, and that outranks INTO.
  if (in(kWrites, main)) return main;
  if (!inner.empty()) return inner + std::string(kInsideWith);
  if (main_into) return std::string("SELECT INTO");
  return std::nullopt;
}

// The refused statement's kind, with a WITH statement named by what it does.
std::string refined_operation(std::string operation, std::string_view text, const core::SqlLexicalRules& rules) {
  // Only these two names can hide what a WITH statement does; every other name is already
  // specific.
  if (operation != "WITH" && operation != "SELECT INTO") return operation;
  const bool strict = rules.with_write_scan;
  const std::vector<core::LexOptions> passes = lex_passes(rules);
  for (const core::LexOptions& pass : passes) {
    for (const core::SqlStatement& statement : core::split_statements(text, rules, pass)) {
      if (!statement.normalized().starts_with("WITH ")) continue;
      // Looks for the statement that produced this very name, since the text may hold others or
      // read differently in another pass. A statement without a violation compares unequal and is
      // passed over as well.
      if (statement_violation(statement.normalized(), strict) != operation) continue;
      // Takes the raw text rather than the normalized view, because the depth count needs the
      // parentheses.
      if (auto kind = with_statement_kind(statement.text, rules, pass)) return *kind;
      return operation;
    }
  }
  // A plain SELECT INTO ends here with its name unchanged, as its view does not start with WITH.
  return operation;
}

// "@name :=" in a statement: MySQL keeps the value for the rest of the session.
bool assigns_user_variable(std::string_view view) {
  // Each := is tried, since an earlier one may follow a name without @.
  for (std::size_t at = view.find(":="); at != std::string_view::npos; at = view.find(":=", at + 2)) {
    std::size_t end = at;
    // Steps over one blank before the operator. In SELECT @X := 1 the operator is at 10, end
    // becomes 9, start walks back to 7, and the byte there is @.
    if (end > 0 && view[end - 1] == ' ') --end;
    std::size_t start = end;
    while (start > 0 && view[start - 1] != ' ') --start;
    // start equals end when nothing stands before the operator, and there is no name to test.
    if (start < end && view[start] == '@') return true;
  }
  return false;
}

}  // namespace

// The checks run in order and the first that objects gives the refusal: the kind of statement,
// then the number of statements, then settings, assignments and side effects within them. An empty
// result means that none of them objected.
std::optional<RailRefusal> DangerousStatementDetector::rail_refusal(std::string_view text,
                                                                    const core::SqlLexicalRules& rules) {
  if (auto operation = read_only_violation(text, rules)) {
    std::string named = refined_operation(std::move(*operation), text, rules);
    // The sentence must be built before named is moved into the refusal on the next line.
    std::string said = sentence(named, operation_reason(named));
    return RailRefusal{std::move(named), std::move(said)};
  }
  if (has_multiple_statements(text, rules)) {
    return RailRefusal{std::string(kMultipleStatements),
                       "Refused: the text holds more than one statement, and this read-only connection runs one "
                       "statement per query"};
  }
  // PostgreSQL plans an EXPLAIN without calling its functions; other
  // databases may evaluate parts of the statement while they explain it.
  const bool plans_only = rules.dollar_quotes;
  // Goes through every lexer pass, so one reading of the text with something to refuse is enough
  // to refuse it all.
  for (const core::SqlStatement& statement : all_statements(text, rules)) {
    const std::string_view view = statement.normalized();
    const std::string_view verb = first_word(view);
    // SET and RESET are in the read-only word table, so an ordinary one is no violation there and
    // is stopped here instead.
    if (verb == "SET" || verb == "RESET") {
      return RailRefusal{std::string(verb), sentence(verb, operation_reason(verb))};
    }
    if (assigns_user_variable(view)) {
      return RailRefusal{std::string(kVariableAssignment),
                         sentence("an assignment to a user variable", operation_reason(kVariableAssignment))};
    }
    // Comes after the assignment check, so an EXPLAIN is still refused for an assignment. It moves
    // on rather than returning, because another pass may read the text differently, and EXPLAIN
    // ANALYZE is not skipped.
    if (plans_only && explains_without_running(view)) continue;
    if (const auto label = rail_side_effect(statement)) {
      // The refusal carries the raw label for callers, while the sentence uses the readable form
      // of it.
      return RailRefusal{std::string(*label), sentence(side_effect_subject(*label), side_effect_reason(*label))};
    }
  }
  return std::nullopt;
}

std::optional<std::string> DangerousStatementDetector::read_only_refusal(std::string_view text,
                                                                         const core::SqlLexicalRules& rules) {
  // Runs the same checks and keeps only the operation name, so the two functions cannot disagree
  // on what is refused.
  if (auto refusal = rail_refusal(text, rules)) return std::move(refusal->operation);
  return std::nullopt;
}

}  // namespace zevrindb::ops::query::safety
