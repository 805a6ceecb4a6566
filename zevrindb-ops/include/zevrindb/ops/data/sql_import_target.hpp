#pragma once

// The statements of an SQL import, held to the one table the import is aimed
// at. Each statement is read by tokens (the SQL lexer's segments, under every
// lexer pass the dialect leaves open) and taken only when its whole effect
// is plain to see:
// - INSERT INTO <one table> [(<columns>)] VALUES (<literals>), ... : the
//   literals are those the program's SQL export writes in each dialect
//   (texts, numbers, NULL, TRUE, FALSE, DEFAULT, hex and prefixed texts,
//   PostgreSQL's '...'::bytea, MySQL's _charset introducers, and the
//   dialect's carriage-return call joined by || or +). Every INSERT of a
//   script names the same table (the table it was exported from); that name
//   is rewritten to the chosen table, quoted by the driver.
// - UPDATE and DELETE that name exactly the chosen table as schema.table,
//   whose SET and WHERE hold only the table's columns, literals, operators
//   and AND, OR, NOT, IS, IN, LIKE, BETWEEN: no calls, no subqueries, no
//   other table.
// Anything else (DDL, other tables, function calls, INSERT ... SELECT,
// transaction control, a text that reads differently under some server
// setting) is refused, and a script with any refusal runs nothing.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/database_type.hpp"
#include "zevrindb/core/sql_lex_rules.hpp"

namespace zevrindb::ops::data {

// The chosen table, as the checks need it.
struct SqlImportTable {
  core::DatabaseType database = core::DatabaseType::Postgres;
  core::SqlLexicalRules rules;
  std::string schema;
  std::string table;
  std::string quoted;                // schema and table as the driver quotes them, joined by "."
  std::vector<std::string> columns;  // the table's column names
};

struct SqlImportStatement {
  std::size_t number = 0;  // among the script's statements, from 1
  std::string text;        // what runs: an INSERT names the chosen table; without the closing ";"
};

struct SqlImportPlan {
  std::vector<SqlImportStatement> statements;
  std::vector<std::string> refusals;  // "Statement 3: ..."; with any, nothing may run
};

SqlImportPlan plan_sql_import(std::string_view script, const SqlImportTable& table);

}  // namespace zevrindb::ops::data
