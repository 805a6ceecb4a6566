/*
 * Fixed query texts read Oracle's data dictionary for schemas, tables, columns, keys and indexes.
 * A statement that takes a schema has it as :1 and a table name as :2, except that kThinTables
 * repeats the owner as :2. Indexes and constraints come back with their column names folded into
 * one text, which split_column_list takes apart, while constraint_type_of reads the type letter.
 * The thin and thick variants of one listing have to change together, or the two modes answer
 * differently.
 */
#pragma once

// The data-dictionary statements both modes send, and the readings of their
// answers that both share. Every name is a bind value, upper-cased first.

#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/entities/schema.hpp"

namespace zevrindb::driver_oracle::catalogue {

// Accounts maintained by Oracle itself, names beginning with OPS$ and PDBADMIN are left out of the
// schema list.
inline constexpr std::string_view kSchemas =
    "SELECT username FROM all_users WHERE oracle_maintained = 'N' AND username NOT LIKE 'OPS$%' AND username NOT IN "
    "('PDBADMIN') ORDER BY username";
// Thin sends the owner twice; thick binds it once for both placeholders.
inline constexpr std::string_view kThinTables =
    "SELECT t.table_name, 'TABLE' AS table_type, t.num_rows, s.bytes AS size_bytes FROM all_tables t LEFT JOIN "
    "user_segments s ON t.table_name = s.segment_name AND s.segment_type = 'TABLE' WHERE t.owner = :1 UNION ALL "
    "SELECT view_name, 'VIEW', NULL, NULL FROM all_views WHERE owner = :2 ORDER BY 1";
// The left join keeps a table without a segment row and gives it a NULL size; views carry NULL for
// both row count and size. ORDER BY 1 sorts the whole union by name, so tables and views are
// mixed.
inline constexpr std::string_view kThickTables =
    "SELECT t.table_name, 'TABLE' AS table_type, t.num_rows, s.bytes AS size_bytes FROM all_tables t LEFT JOIN "
    "user_segments s ON t.table_name = s.segment_name AND s.segment_type = 'TABLE' WHERE t.owner = :1 UNION ALL "
    "SELECT view_name, 'VIEW', NULL, NULL FROM all_views WHERE owner = :1 ORDER BY 1";
inline constexpr std::string_view kGrantedObjects =
    "SELECT table_name FROM all_tab_privs WHERE table_schema = :1 AND privilege = 'SELECT' ORDER BY table_name";

// Carries no primary-key mark; kThinKeyColumns supplies the names of the key columns.
inline constexpr std::string_view kThinColumns =
    "SELECT column_name, data_type, nullable, data_default FROM all_tab_columns WHERE owner = :1 AND table_name = :2 "
    "ORDER BY column_id";
inline constexpr std::string_view kThinKeyColumns =
    "SELECT cc.column_name FROM all_constraints con JOIN all_cons_columns cc ON con.constraint_name = "
    "cc.constraint_name AND con.owner = cc.owner WHERE con.constraint_type = 'P' AND con.owner = :1 AND "
    "con.table_name = :2";
// The inner select finds the primary-key columns, and the left join turns a hit into is_pk 1 and a
// miss into 0, so one statement covers what thin mode asks in two.
inline constexpr std::string_view kThickColumns =
    "SELECT c.column_name, c.data_type, c.nullable, c.data_default, CASE WHEN cc.column_name IS NOT NULL THEN 1 ELSE "
    "0 END AS is_pk FROM all_tab_columns c LEFT JOIN ( SELECT cc2.column_name FROM all_constraints con JOIN "
    "all_cons_columns cc2 ON con.constraint_name = cc2.constraint_name AND con.owner = cc2.owner WHERE "
    "con.constraint_type = 'P' AND con.owner = :1 AND con.table_name = :2 ) cc ON cc.column_name = c.column_name "
    "WHERE c.owner = :1 AND c.table_name = :2 ORDER BY c.column_id";
// Grouping leaves one row per index. An index on B, then A gives B,A, because LISTAGG orders by
// column position and not by name.
inline constexpr std::string_view kIndexes =
    "SELECT i.index_name, i.uniqueness, LISTAGG(ic.column_name, ',') WITHIN GROUP (ORDER BY ic.column_position) AS "
    "cols FROM all_indexes i JOIN all_ind_columns ic ON i.index_name = ic.index_name AND i.owner = ic.index_owner "
    "WHERE i.owner = :1 AND i.table_name = :2 GROUP BY i.index_name, i.uniqueness";
inline constexpr std::string_view kConstraints =
    "SELECT c.constraint_name, c.constraint_type, LISTAGG(cc.column_name, ',') WITHIN GROUP (ORDER BY cc.position) "
    "AS cols FROM all_constraints c JOIN all_cons_columns cc ON c.constraint_name = cc.constraint_name AND c.owner = "
    "cc.owner WHERE c.owner = :1 AND c.table_name = :2 AND c.constraint_type IN ('P', 'U', 'R', 'C') GROUP BY "
    "c.constraint_name, c.constraint_type";
// One row per column pair. Matching the positions joins a key (A, B) that references (X, Y) as A-X
// and B-Y; without it four combinations would come back. The final order keeps the pairs of one
// constraint together.
inline constexpr std::string_view kForeignKeys =
    "SELECT c.constraint_name, cc.column_name, r.table_name AS referenced_table, rc.column_name AS "
    "referenced_column, r.owner AS referenced_schema, c.delete_rule AS on_delete FROM all_constraints c JOIN "
    "all_cons_columns cc ON c.constraint_name = cc.constraint_name AND c.owner = cc.owner JOIN all_constraints r ON "
    "c.r_constraint_name = r.constraint_name AND c.r_owner = r.owner JOIN all_cons_columns rc ON r.constraint_name = "
    "rc.constraint_name AND r.owner = rc.owner AND cc.position = rc.position WHERE c.constraint_type = 'R' AND "
    "c.owner = :1 AND c.table_name = :2 ORDER BY c.constraint_name, cc.position";

// LISTAGG's comma-joined names, each trimmed; empty pieces stay.
std::vector<std::string> split_column_list(std::string_view joined);

// P, U and R by their letter; C and anything else is a check.
core::ConstraintType constraint_type_of(std::string_view letter);

}  // namespace zevrindb::driver_oracle::catalogue
