// Which classifier answers for a statement: the driver's paradigm decides.

#include <cstddef>

#include <fmt/format.h>

#include "zevrindb/core/query_redaction.hpp"
#include "zevrindb/core/sql_lex.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/ops/query/query_engine.hpp"
#include "zevrindb/ops/query/safety.hpp"
#include "zevrindb/ops/query/safety/document_danger_detector.hpp"
#include "zevrindb/ops/query/safety/kv_danger_detector.hpp"

namespace zevrindb::ops::query {
namespace {

using safety::DangerousStatementDetector;
using safety::DocumentDangerDetector;
using safety::KvDangerDetector;

constexpr std::string_view kAiConfirmedDetails = "ZevrinAI confirmed executed query";
constexpr std::size_t kMaxRefusalLabel = 64;

core::ZevrinDbError read_only_refusal(std::string operation) {
  return core::errors::ReadOnlyMode{std::move(operation)};
}

// A dot and a dollar sign are included so that a dotted command stays whole in the refusal label.
bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '.' || c == '_';
}

// Copies the label, so that the result does not depend on the storage behind the detector's view.
std::optional<std::string> owned(std::optional<std::string_view> label) {
  if (!label) return std::nullopt;
  return std::string(*label);
}

}  // namespace

// The driver's value is compared by number, and whatever is neither 0 nor 1 counts as key-value. A
// further paradigm would land there until it gets a case of its own.
QueryEngine::Paradigm QueryEngine::paradigm() const {
  switch (static_cast<std::uint8_t>(driver_->db_paradigm())) {
    case 0:
      return Paradigm::Relational;
    case 1:
      return Paradigm::Document;
    default:
      return Paradigm::KeyValue;
  }
}

// For a document store the driver's parsed command is preferred, and the text itself is analysed
// when the driver gives none. Key-value leaves the switch for the last return.
std::vector<std::string> QueryEngine::classify_dangers(std::string_view statement) const {
  switch (paradigm()) {
    case Paradigm::Relational:
      return DangerousStatementDetector::analyze(statement, driver_->sql_lexical_rules());
    case Paradigm::Document:
      if (const auto command = driver_->document_command(statement))
        return DocumentDangerDetector::analyze_parsed(*command);
      return DocumentDangerDetector::analyze(statement);
    case Paradigm::KeyValue:
      break;
  }
  return KvDangerDetector::analyze(statement);
}

// Chooses between the parsed command and the text as classify_dangers does. The two must stay in
// step, or one statement could be judged from two different readings.
bool QueryEngine::classify_read_only(std::string_view statement) const {
  switch (paradigm()) {
    case Paradigm::Relational:
      return !DangerousStatementDetector::read_only_violation(statement, driver_->sql_lexical_rules());
    case Paradigm::Document:
      if (const auto command = driver_->document_command(statement)) {
        return DocumentDangerDetector::is_read_only_parsed(*command);
      }
      return DocumentDangerDetector::is_read_only(statement);
    case Paradigm::KeyValue:
      break;
  }
  return KvDangerDetector::is_read_only(statement);
}

// With the rail off every statement passes. For SQL the detector supplies both the operation and
// the sentence of the refusal; for the others the operation is a label taken from the start of the
// statement.
std::expected<void, core::ZevrinDbError> QueryEngine::enforce_read_only_rail(std::string_view statement) const {
  if (!limits_.read_only_rail) return {};
  if (paradigm() != Paradigm::Relational) {
    if (classify_read_only(statement)) return {};
    return std::unexpected(read_only_refusal(non_sql_refusal_label(statement)));
  }
  if (auto refusal = DangerousStatementDetector::rail_refusal(statement, driver_->sql_lexical_rules())) {
    return std::unexpected(core::errors::ReadOnlyMode{std::move(refusal->operation), std::move(refusal->sentence)});
  }
  return {};
}

// Compares whole words, so TOPIC or LIMIT_ID does not count as TOP or LIMIT. The word's place is
// not looked at: FETCH in a cursor statement answers true as well. One such statement is enough
// for the whole text.
bool QueryEngine::limits_own_rows(std::string_view statement) const {
  const core::SqlLexicalRules rules = driver_->sql_lexical_rules();
  const core::LexOptions options{.nested_comments = rules.nested_comments == core::LexChoice::On};
  // Has no lower-case letters, so the scan depends on normalized() giving keywords in upper case.
  const auto is_word = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'; };
  for (const core::SqlStatement& each : core::split_statements(statement, rules, options)) {
    const std::string_view text = each.normalized();
    for (std::size_t at = 0; at < text.size();) {
      if (!is_word(text[at])) {
        ++at;
        continue;
      }
      std::size_t end = at;
      while (end < text.size() && is_word(text[end])) ++end;
      const std::string_view word = text.substr(at, end - at);
      if (word == "LIMIT" || word == "FETCH" || word == "TOP" || word == "ROWNUM") return true;
      at = end;
    }
  }
  return false;
}

// Outside SQL nothing is split: the result is one view of the caller's text, which must outlive
// it.
std::vector<std::string_view> QueryEngine::statements_for_execution(std::string_view statement) const {
  if (paradigm() == Paradigm::Relational)
    return safety::statements_for_execution(statement, driver_->sql_lexical_rules());
  return {statement};
}

// Outside SQL an empty result means that this check does not apply, not that the statement was
// found harmless.
std::optional<std::string> QueryEngine::classify_dangerous_for_agent(std::string_view statement) const {
  if (paradigm() != Paradigm::Relational) return std::nullopt;
  return owned(DangerousStatementDetector::dangerous_for_agent(statement, driver_->sql_lexical_rules()));
}

std::optional<std::string> QueryEngine::classify_needs_agent_approval(std::string_view statement) const {
  if (paradigm() != Paradigm::Relational) return std::nullopt;
  return owned(DangerousStatementDetector::needs_agent_approval(statement, driver_->sql_lexical_rules()));
}

// Outside SQL no finer test is made: whatever is not read-only is taken as a possible change.
bool QueryEngine::may_change_catalogue(std::string_view statement) const {
  if (paradigm() == Paradigm::Relational) {
    return DangerousStatementDetector::may_change_catalogue(statement, driver_->sql_lexical_rules());
  }
  return !classify_read_only(statement);
}

std::string confirmed_audit_details(std::string_view statement, bool ai_confirmed,
                                    std::span<const std::string> labels) {
  // Comes first, so a statement confirmed this way leaves neither its text nor its labels in the
  // details.
  if (ai_confirmed) return std::string(kAiConfirmedDetails);
  const std::string_view redacted = core::redact_credentials(statement);
  // The labels are added only when the whole text was withheld, as the entry would otherwise not
  // tell what kind of statement ran.
  if (redacted == core::kWithheldQueryText && !labels.empty()) {
    return fmt::format("{} ({})", redacted, fmt::join(labels, ", "));
  }
  return std::string(redacted);
}

// Takes the first run of label characters after leading white space, at most 64 bytes:
// db.users.drop() gives db.users.drop. Stopping at the first other character keeps the arguments
// out of the message. A statement that starts with a brace, or is empty, gives the general
// wording.
std::string non_sql_refusal_label(std::string_view statement) {
  std::size_t start = 0;
  while (const std::size_t width = core::white_space_length(statement, start)) start += width;
  std::size_t end = start;
  while (end < statement.size() && end - start < kMaxRefusalLabel && is_label_char(statement[end])) ++end;
  if (end == start) return "write command";
  return std::string(statement.substr(start, end - start));
}

}  // namespace zevrindb::ops::query
