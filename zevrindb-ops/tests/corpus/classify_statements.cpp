// Test tool: answers the statement-safety classifier's questions for one
// statement per input line, so a test written in another language can hold
// the classifier against a parser's reading of a large corpus.
//
// Input, one JSON object a line: {"sql": "...", "dialect": "postgres"}.
// Output, one JSON object a line, in input order:
//   {"labels": [...], "read_only": true|false, "refusal": null|"..."}
// where "labels" is what `analyze` gives and "refusal" what the read-only rail
// refuses the text for (read_only is true when it refuses nothing). A line that
// cannot be read answers {"error": "..."} and the tool carries on.

#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zevrindb/core/sql_lex_rules.hpp"
#include "zevrindb/ops/query/safety.hpp"

namespace {

using zevrindb::core::SqlLexicalRules;
using zevrindb::ops::query::safety::DangerousStatementDetector;

std::optional<SqlLexicalRules> rules_for(std::string_view dialect) {
  namespace core = zevrindb::core;
  if (dialect == "postgres") return core::kPostgresLexicalRules;
  if (dialect == "redshift") return core::kRedshiftLexicalRules;
  if (dialect == "mysql") return core::kMysqlLexicalRules;
  if (dialect == "sqlite") return core::kSqliteLexicalRules;
  if (dialect == "mssql") return core::kMssqlLexicalRules;
  if (dialect == "oracle") return core::kOracleLexicalRules;
  return std::nullopt;
}

nlohmann::json answer(const std::string& line) {
  const auto request = nlohmann::json::parse(line, nullptr, false);
  if (!request.is_object() || !request.contains("sql") || !request["sql"].is_string()) {
    return {{"error", "each line must be a JSON object with a string \"sql\""}};
  }
  const std::string dialect = request.value("dialect", std::string("postgres"));
  const auto rules = rules_for(dialect);
  if (!rules) return {{"error", "unknown dialect \"" + dialect + "\""}};

  const auto& sql = request["sql"].get_ref<const std::string&>();
  const auto refusal = DangerousStatementDetector::read_only_refusal(sql, *rules);
  return {
      {"labels", DangerousStatementDetector::analyze(sql, *rules)},
      {"read_only", !refusal.has_value()},
      {"refusal", refusal ? nlohmann::json(*refusal) : nlohmann::json(nullptr)},
  };
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    // Replacement characters rather than an exception for text that is not UTF-8.
    std::cout << answer(line).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}
