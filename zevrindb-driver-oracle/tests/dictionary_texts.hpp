/*
 * Spells out the expected dictionary queries as one-line constants, so a test can compare them
 * with the text a server was sent. Spacing and letter case therefore count as much as the meaning.
 * Most take the owner as :1 and the table as :2; the last two repeat those placeholders within one
 * statement.
 */
#pragma once

// The data-dictionary statements as the server must receive them, written
// out here apart from the driver's own copies.

namespace zevrindb::driver_oracle::testing::texts {

inline constexpr const char* kSchemas =
    "SELECT username FROM all_users WHERE oracle_maintained = 'N' AND username NOT LIKE 'OPS$%' AND username NOT IN "
    "('PDBADMIN') ORDER BY username";
// Here :1 and :2 both stand for the owner, one for each half of the union. The left join keeps
// tables without a matching segment, with a null size, and the view half supplies two NULLs
// because both halves need four columns.
inline constexpr const char* kOwnTables =
    "SELECT t.table_name, 'TABLE' AS table_type, t.num_rows, s.bytes AS size_bytes FROM all_tables t LEFT JOIN "
    "user_segments s ON t.table_name = s.segment_name AND s.segment_type = 'TABLE' WHERE t.owner = :1 UNION ALL "
    "SELECT view_name, 'VIEW', NULL, NULL FROM all_views WHERE owner = :2 ORDER BY 1";
inline constexpr const char* kGrants =
    "SELECT table_name FROM all_tab_privs WHERE table_schema = :1 AND privilege = 'SELECT' ORDER BY table_name";
inline constexpr const char* kViewText = "SELECT TEXT FROM ALL_VIEWS WHERE OWNER = :1 AND VIEW_NAME = :2";
inline constexpr const char* kColumns =
    "SELECT column_name, data_type, nullable, data_default FROM all_tab_columns WHERE owner = :1 AND table_name = :2 "
    "ORDER BY column_id";
// Constraint names are unique only within an owner, so the join has to match the owner as well as
// the name.
inline constexpr const char* kKeyColumns =
    "SELECT cc.column_name FROM all_constraints con JOIN all_cons_columns cc ON con.constraint_name = "
    "cc.constraint_name AND con.owner = cc.owner WHERE con.constraint_type = 'P' AND con.owner = :1 AND "
    "con.table_name = :2";
// LISTAGG folds an index into one row with its columns in index order, so an index on A then B
// gives "A,B".
inline constexpr const char* kIndexes =
    "SELECT i.index_name, i.uniqueness, LISTAGG(ic.column_name, ',') WITHIN GROUP (ORDER BY ic.column_position) AS "
    "cols FROM all_indexes i JOIN all_ind_columns ic ON i.index_name = ic.index_name AND i.owner = ic.index_owner "
    "WHERE i.owner = :1 AND i.table_name = :2 GROUP BY i.index_name, i.uniqueness";
// The letters select primary key, unique, foreign key and check constraints.
inline constexpr const char* kConstraints =
    "SELECT c.constraint_name, c.constraint_type, LISTAGG(cc.column_name, ',') WITHIN GROUP (ORDER BY cc.position) "
    "AS cols FROM all_constraints c JOIN all_cons_columns cc ON c.constraint_name = cc.constraint_name AND c.owner = "
    "cc.owner WHERE c.owner = :1 AND c.table_name = :2 AND c.constraint_type IN ('P', 'U', 'R', 'C') GROUP BY "
    "c.constraint_name, c.constraint_type";
// Gives one row per key column. Matching the positions pairs each column with its own counterpart:
// without that, a two-column key would give four rows instead of two. The ordering keeps a key's
// columns together and in sequence.
inline constexpr const char* kForeignKeys =
    "SELECT c.constraint_name, cc.column_name, r.table_name AS referenced_table, rc.column_name AS "
    "referenced_column, r.owner AS referenced_schema, c.delete_rule AS on_delete FROM all_constraints c JOIN "
    "all_cons_columns cc ON c.constraint_name = cc.constraint_name AND c.owner = cc.owner JOIN all_constraints r ON "
    "c.r_constraint_name = r.constraint_name AND c.r_owner = r.owner JOIN all_cons_columns rc ON r.constraint_name = "
    "rc.constraint_name AND r.owner = rc.owner AND cc.position = rc.position WHERE c.constraint_type = 'R' AND "
    "c.owner = :1 AND c.table_name = :2 ORDER BY c.constraint_name, cc.position";

// Same query as kOwnTables except that both halves name :1, so the owner is a single bind name.
inline constexpr const char* kAnyTables =
    "SELECT t.table_name, 'TABLE' AS table_type, t.num_rows, s.bytes AS size_bytes FROM all_tables t LEFT JOIN "
    "user_segments s ON t.table_name = s.segment_name AND s.segment_type = 'TABLE' WHERE t.owner = :1 UNION ALL "
    "SELECT view_name, 'VIEW', NULL, NULL FROM all_views WHERE owner = :1 ORDER BY 1";
// Marks key columns within the column query, covering what kColumns and kKeyColumns fetch
// separately. The left join keeps columns outside the key, which find no partner and get is_pk 0.
inline constexpr const char* kMarkedColumns =
    "SELECT c.column_name, c.data_type, c.nullable, c.data_default, CASE WHEN cc.column_name IS NOT NULL THEN 1 ELSE "
    "0 END AS is_pk FROM all_tab_columns c LEFT JOIN ( SELECT cc2.column_name FROM all_constraints con JOIN "
    "all_cons_columns cc2 ON con.constraint_name = cc2.constraint_name AND con.owner = cc2.owner WHERE "
    "con.constraint_type = 'P' AND con.owner = :1 AND con.table_name = :2 ) cc ON cc.column_name = c.column_name "
    "WHERE c.owner = :1 AND c.table_name = :2 ORDER BY c.column_id";

}  // namespace zevrindb::driver_oracle::testing::texts
