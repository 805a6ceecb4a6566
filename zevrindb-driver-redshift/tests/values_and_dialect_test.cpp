// Redshift's values as a cluster sends them (recorded results), its type
// classes, version texts, dialect and factory slots: no server needed.

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "zevrindb/driver_redshift/factory.hpp"
#include "zevrindb/driver_redshift/schema.hpp"
#include "zevrindb/driver_redshift/types.hpp"

namespace zevrindb::driver_redshift {
namespace {

using core::CellValue;

// A result as libpq would hold it after a cluster's answer: one column of the
// given type and wire format, one row per value (none for SQL NULL).
class Recorded {
 public:
  Recorded(Oid type, int format, const std::vector<std::optional<std::string>>& values)
      : result_(PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK)) {
    PGresAttDesc column{};
    column.name = const_cast<char*>("v");
    column.format = format;
    column.typid = type;
    column.typlen = -1;
    column.atttypmod = -1;
    EXPECT_TRUE(PQsetResultAttrs(result_.get(), 1, &column));
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto& value = values[i];
      EXPECT_TRUE(PQsetvalue(result_.get(), static_cast<int>(i), 0, value ? const_cast<char*>(value->data()) : nullptr,
                             value ? static_cast<int>(value->size()) : -1));
    }
  }
  PgRow row(int index) const { return PgRow{result_.get(), index}; }
  const PGresult* get() const { return result_.get(); }

 private:
  struct Clear {
    void operator()(PGresult* r) const { PQclear(r); }
  };
  std::unique_ptr<PGresult, Clear> result_;
};

TEST(RedshiftValues, RecordedClusterValuesBecomeCells) {
  struct Case {
    const char* name;
    Oid type;
    int format;
    std::optional<std::string> value;
    CellValue expected;
    const char* column_type;
  };
  const std::vector<Case> cases = {
      {"SUPER keeps the server's text", 4000, 0, std::string(R"({"a":[1,2]})"), CellValue::text(R"({"a":[1,2]})"),
       "SUPER"},
      {"VARBYTE in text form", 6551, 0, std::string("6162"), CellValue::text("6162"), "VARBYTE"},
      {"GEOMETRY", 3000, 0, std::string("0101000000000000000000F03F"), CellValue::text("0101000000000000000000F03F"),
       "GEOMETRY"},
      {"bytes in binary form that are no UTF-8", 6551, 1, std::string("\xFF\xAD"), CellValue::text("\\xffad"),
       "VARBYTE"},
      {"bytes in text form", 6551, 0, std::string("\\xdead"), CellValue::text("\\xdead"), "VARBYTE"},
      {"bytes in binary form that are UTF-8", 6551, 1, std::string("ab"), CellValue::text("ab"), "VARBYTE"},
      {"a BOOL that is no boolean", 16, 0, std::string("maybe"), CellValue::null(), "BOOL"},
      {"BOOL true", 16, 0, std::string("t"), CellValue::boolean(true), "BOOL"},
      {"JSON stays text", 114, 0, std::string(R"({"k":1})"), CellValue::text(R"({"k":1})"), "JSON"},
      {"UUID as sent", 2950, 0, std::string("A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11"),
       CellValue::text("A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11"), "UUID"},
      // The shortest decimal that reads back as the same 4-byte value, as for PostgreSQL.
      {"REAL 0.1", 700, 0, std::string("0.1"), CellValue::floating(0.1), "FLOAT4"},
      {"INT2 out of range", 21, 0, std::string("40000"), CellValue::null(), "INT2"},
      {"NUMERIC NaN keeps its text", 1700, 0, std::string("NaN"), CellValue::text("NaN"), "NUMERIC"},
      {"TIMESTAMP keeps its fraction", 1114, 0, std::string("2024-05-06 07:08:09.123456"),
       CellValue::text("2024-05-06 07:08:09.123456"), "TIMESTAMP"},
      {"a DATE past 9999", 1082, 0, std::string("10000-01-01"), CellValue::text("+10000-01-01"), "DATE"},
      {"a TIMESTAMPTZ back below 10000 in UTC", 1184, 0, std::string("10000-01-01 01:00:00+02"),
       CellValue::text("9999-12-31 23:00:00 UTC"), "TIMESTAMPTZ"},
      {"a TIMESTAMP past 9999", 1114, 0, std::string("10000-01-01 00:00:00.5"),
       CellValue::text("+10000-01-01 00:00:00.500"), "TIMESTAMP"},
      {"an unknown type", 99999, 0, std::string("x"), CellValue::text("x"), "?"},
      {"SQL NULL of SUPER", 4000, 0, std::nullopt, CellValue::null(), "SUPER"},
  };
  for (const Case& c : cases) {
    const Recorded recorded(c.type, c.format, {c.value});
    EXPECT_EQ(rs_value_to_cell(recorded.row(0), 0), c.expected) << c.name;
    EXPECT_EQ(redshift_type_name(c.type), c.column_type) << c.name;
  }
}

TEST(RedshiftValues, NamesAreComparedExactlyAndIndexesChecked) {
  const Recorded number(701, 0, {std::string("1.5")});
  EXPECT_EQ(rs_value_to_cell_as("DOUBLE PRECISION", number.row(0), 0), CellValue::floating(1.5));
  EXPECT_EQ(rs_value_to_cell_as("double precision", number.row(0), 0), CellValue::text("1.5"));
  const Recorded integer(23, 0, {std::string("12")});
  EXPECT_EQ(rs_value_to_cell_as("INTEGER", integer.row(0), 0), CellValue::integer(12));
  EXPECT_EQ(rs_value_to_cell(integer.row(0), 1), CellValue::null());
  EXPECT_EQ(rs_value_to_cell(integer.row(0), -1), CellValue::null());
  EXPECT_EQ(try_as_text(integer.row(0), 0), CellValue::text("12"));
  const Recorded not_utf8(25, 0, {std::string("\xFF\xFE")});
  EXPECT_EQ(try_as_text(not_utf8.row(0), 0), CellValue::null());
}

TEST(RedshiftTypes, ClassesByName) {
  struct Case {
    const char* name;
    ColumnClass expected;
  };
  const std::vector<Case> cases = {
      {"Integer", ColumnClass::Integer},
      {"  BIGINT ", ColumnClass::Integer},
      {"int2", ColumnClass::Integer},
      {"Double Precision", ColumnClass::Numeric},
      {"float4", ColumnClass::Numeric},
      {"decimal", ColumnClass::Numeric},
      {"bool", ColumnClass::Boolean},
      {"BOOLEAN", ColumnClass::Boolean},
      {"varbyte", ColumnClass::Binary},
      {"binary varying", ColumnClass::Binary},
      {"VARBINARY", ColumnClass::Binary},
      {"character varying", ColumnClass::Other},
      {"timestamp", ColumnClass::Other},
      {"super", ColumnClass::Other},
      {"numeric(10,2)", ColumnClass::Numeric},
      {"character varying(20)", ColumnClass::Other},
      {"int", ColumnClass::Other},
      {"serial", ColumnClass::Other},
      {"money", ColumnClass::Other},
      {"", ColumnClass::Other},
      {"   ", ColumnClass::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_redshift_type(c.name), c.expected) << '"' << c.name << '"';
}

TEST(RedshiftVersion, ShortTexts) {
  struct Case {
    const char* version;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"PostgreSQL 8.0.2 on i686-pc-linux-gnu, compiled by GCC gcc (GCC) 3.4.2 20041017 (Red Hat 3.4.2-6.fc3), "
       "Redshift 1.0.77467",
       "Redshift 1.0.77467"},
      {"PostgreSQL 8.0.2 on i686-pc-linux-gnu, Redshift", "Redshift"},
      {"PostgreSQL 8.0.2 on i686-pc-linux-gnu, Redshift  1.0.1 extra", "Redshift 1.0.1"},
      {"PostgreSQL 15.5 on x86_64-pc-linux-gnu", "PostgreSQL 15.5"},
      {"PostgreSQL 15.5", "PostgreSQL 15.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(driver::short_server_version(c.version), c.expected) << c.version;
}

TEST(RedshiftDialect, MetadataQuotingAndSchemaPrefix) {
  const RedshiftDriver driver(nullptr);
  const auto first = driver.database_metadata();
  auto second = driver.database_metadata();
  auto ids = [](const core::DatabaseMetadata& m) {
    std::vector<std::string> out;
    out.reserve(m.type_definitions.size());
    for (const auto& type : m.type_definitions) out.push_back(type.id + "|" + type.label);
    return out;
  };
  EXPECT_EQ(ids(first), ids(second));
  EXPECT_EQ(first.operators, second.operators);
  second.operators.clear();
  EXPECT_EQ(driver.database_metadata().operators.size(), 14u) << "each call builds its own record";
  EXPECT_EQ(first.database_type, "redshift");
  ASSERT_EQ(first.type_definitions.size(), 13u);
  EXPECT_EQ(first.type_definitions.back().id, "super");
  EXPECT_EQ(first.type_definitions.back().category, core::TypeCategory::Json);
  EXPECT_EQ(first.operators.front(), "=");
  EXPECT_EQ(first.operators.back(), "BETWEEN");
  EXPECT_EQ(std::ranges::count(first.operators, "<>"), 0);
  EXPECT_FALSE(first.capabilities.supports_database_switch);
  EXPECT_FALSE(first.capabilities.supports_foreign_keys);
  EXPECT_TRUE(first.capabilities.supports_schemas);

  EXPECT_EQ(driver.schema_context_sql("sa\"les"), "SET search_path TO \"sa\"\"les\"");
  EXPECT_EQ(driver.schema_context_sql(""), "SET search_path TO \"\"");
  EXPECT_EQ(driver.quote_identifier(""), "\"\"");
  EXPECT_EQ(driver.quote_identifier("\""), "\"\"\"\"");
  EXPECT_EQ(driver.quote_identifier("Orders"), "\"Orders\"");
  EXPECT_EQ(driver.default_schema(), "public");
  EXPECT_EQ(driver.database_type(), core::DatabaseType::Redshift);
  EXPECT_EQ(driver.sql_lexical_rules(), core::kRedshiftLexicalRules);

  EXPECT_EQ(driver.prefix_with_set_search_path("SELECT 1"), "SELECT 1");
  ASSERT_TRUE(driver.set_schema("sa\"les"));
  EXPECT_EQ(driver.prefix_with_set_search_path("SELECT 1"), "SET search_path TO \"sa\"\"les\"; SELECT 1");
  ASSERT_TRUE(driver.set_schema("other"));
  EXPECT_EQ(driver.prefix_with_set_search_path("x"), "SET search_path TO \"other\"; x");
}

TEST(RedshiftFactory, IdentityAndOneHostOnly) {
  const RedshiftDriverFactory factory;
  EXPECT_EQ(factory.database_type(), core::DatabaseType::Redshift);
  EXPECT_EQ(static_cast<int>(factory.database_type()), 5);
  EXPECT_EQ(factory.display_name(), "Amazon Redshift");
  EXPECT_EQ(factory.default_port(), std::optional<std::uint16_t>(5439));

  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Redshift;
  info.host = "cluster.example.com";
  info.username = "u";
  const auto options = RedshiftDriverFactory::connect_options(info);
  ASSERT_TRUE(options) << options.error().message();
  EXPECT_EQ(options->port, 5439);
  EXPECT_EQ(options->database, "dev");
  EXPECT_TRUE(options->prefer_demands_tls);

  for (const char* host : {"a,b", "/sock", "/var/run/postgresql", "host name"}) {
    info.host = host;
    const auto refused = RedshiftDriverFactory::connect_options(info);
    ASSERT_FALSE(refused) << host;
    EXPECT_EQ(refused.error().message(), core::validate_hostname(host).error().message()) << host;
    const auto built = factory.create(info);
    ASSERT_FALSE(built) << host;
    EXPECT_EQ(built.error().message(), refused.error().message()) << host;
  }
}

// A catalogue row as the leader node answers it: text columns, an unordered
// aggregate, and values that cannot be read.
TEST(RedshiftCatalogueRows, UnorderedArraysAndUnreadableFlags) {
  PGresult* result = PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK);
  std::vector<PGresAttDesc> columns(7);
  const char* names[] = {"constraint_name", "constraint_type", "columns", "column_name",
                         "data_type",       "is_nullable",     "is_pk"};
  for (std::size_t i = 0; i < columns.size(); ++i) {
    columns[i].name = const_cast<char*>(names[i]);
    columns[i].typid = 25;
    columns[i].typlen = -1;
    columns[i].atttypmod = -1;
  }
  ASSERT_TRUE(PQsetResultAttrs(result, static_cast<int>(columns.size()), columns.data()));
  const std::vector<std::optional<std::string>> row = {"u1",         "UNIQUE", "{zeta,alpha,Beta}", "c", "super",
                                                       std::nullopt, "maybe"};
  for (std::size_t i = 0; i < row.size(); ++i) {
    ASSERT_TRUE(PQsetvalue(result, 0, static_cast<int>(i), row[i] ? const_cast<char*>(row[i]->data()) : nullptr,
                           row[i] ? static_cast<int>(row[i]->size()) : -1));
  }
  const schema::CatalogueRow reader(result, 0);
  auto constraint = schema::constraint_from_row(reader);
  ASSERT_TRUE(constraint) << constraint.error().message();
  EXPECT_EQ(constraint->columns, (std::vector<std::string>{"Beta", "alpha", "zeta"}));
  auto column = schema::column_from_row(reader);
  ASSERT_TRUE(column) << column.error().message();
  EXPECT_TRUE(column->nullable) << "an unreadable is_nullable counts as YES";
  EXPECT_FALSE(column->is_primary_key) << "an unreadable is_pk is no key";
  EXPECT_EQ(column->data_type, "super");
  PQclear(result);
}

// The leader node's catalogue has neither WITH ORDINALITY nor LATERAL: every
// fixed statement is pinned to its text, and none names either.
TEST(RedshiftCatalogueStatements, GoldenTextsWithinTheLeaderNodesCatalogue) {
  // Every source column of a key meets every referenced column; the reader pairs them by key position.
  const std::string foreign_keys =
      "SELECT c1.relname AS source_table, c.conname AS constraint_name, a_src.attname AS column_name,"
      " c2.relname AS referenced_table, a_tgt.attname AS referenced_column, n2.nspname AS"
      " referenced_schema, c.confdeltype AS on_delete_code, c.confupdtype AS on_update_code,"
      " c.conkey::text AS source_keys, c.confkey::text AS referenced_keys, a_src.attnum::text AS"
      " source_attnum, a_tgt.attnum::text AS referenced_attnum FROM pg_constraint c JOIN pg_class c1 ON"
      " c1.oid = c.conrelid JOIN pg_namespace n1 ON n1.oid = c1.relnamespace JOIN pg_class c2 ON c2.oid ="
      " c.confrelid JOIN pg_namespace n2 ON n2.oid = c2.relnamespace JOIN pg_attribute a_src ON"
      " a_src.attrelid = c.conrelid AND a_src.attnum = ANY(c.conkey) JOIN pg_attribute a_tgt ON"
      " a_tgt.attrelid = c.confrelid AND a_tgt.attnum = ANY(c.confkey) WHERE c.contype = 'f' AND"
      " n1.nspname = $1 AND ";
  const std::vector<std::pair<std::string_view, std::string>> expected = {
      {"schemas",
       "SELECT n.nspname AS schema_name FROM pg_catalog.pg_namespace n WHERE n.nspname NOT IN"
       " ('pg_catalog', 'information_schema', 'pg_toast', 'pg_internal') AND n.nspname NOT LIKE 'pg_temp_%'"
       " AND n.nspname NOT LIKE 'pg_toast_temp_%' AND has_schema_privilege(n.oid, 'USAGE') ORDER BY"
       " n.nspname"},
      {"tables",
       "SELECT c.relname AS table_name, CASE WHEN c.relkind = 'v' THEN 'VIEW' ELSE 'BASE TABLE' END AS"
       " table_type, NULL::bigint AS row_estimate, NULL::bigint AS size_bytes FROM pg_catalog.pg_class c"
       " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relkind IN"
       " ('r', 'v') ORDER BY c.relname"},
      {"columns",
       "SELECT c.column_name, CASE WHEN c.data_type IN ('character varying', 'character') AND"
       " c.character_maximum_length IS NOT NULL THEN c.data_type || '(' || CAST(c.character_maximum_length AS"
       " varchar) || ')' WHEN c.data_type = 'numeric' AND c.numeric_precision IS NOT NULL THEN 'numeric(' ||"
       " CAST(c.numeric_precision AS varchar) || ',' || CAST(COALESCE(c.numeric_scale, 0) AS varchar) || ')' ELSE"
       " c.data_type END AS data_type, c.is_nullable, c.column_default, (CASE WHEN pk.column_name IS"
       " NOT NULL THEN true ELSE false END) AS is_pk FROM svv_columns c LEFT JOIN ( SELECT kcu.column_name"
       " FROM information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu ON"
       " tc.constraint_name = kcu.constraint_name AND tc.table_schema = kcu.table_schema WHERE"
       " tc.constraint_type = 'PRIMARY KEY' AND tc.table_schema = $1 AND tc.table_name = $2 ) pk ON"
       " pk.column_name = c.column_name WHERE c.table_schema = $1 AND c.table_name = $2 ORDER BY"
       " c.ordinal_position"},
      {"constraints",
       "SELECT tc.constraint_name, tc.constraint_type, array_agg(kcu.column_name::text) AS columns FROM"
       " information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu ON"
       " tc.constraint_name = kcu.constraint_name AND tc.table_schema = kcu.table_schema WHERE"
       " tc.table_schema = $1 AND tc.table_name = $2 GROUP BY tc.constraint_name, tc.constraint_type"},
      {"foreign keys", foreign_keys + "c1.relname = $2"},
      {"foreign keys batch", foreign_keys + "c1.relname = ANY($2)"},
      {"ddl columns",
       "SELECT a.attname AS name, pg_catalog.format_type(a.atttypid, a.atttypmod) AS data_type,"
       " a.attnotnull AS not_null, pg_get_expr(d.adbin, d.adrelid) AS default_expr FROM pg_attribute a JOIN"
       " pg_class c ON c.oid = a.attrelid JOIN pg_namespace n ON n.oid = c.relnamespace LEFT JOIN"
       " pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum WHERE n.nspname = $1 AND c.relname ="
       " $2 AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum"},
      {"ddl constraints",
       "SELECT c.conname AS name, c.contype::text AS ctype, c.confdeltype AS on_delete_code, c.confupdtype"
       " AS on_update_code, c.conkey::text AS colkeys, c.confkey::text AS refkeys, ARRAY( SELECT"
       " a.attnum::text || ':' || a.attname FROM pg_attribute a WHERE a.attrelid = c.conrelid AND a.attnum"
       " = ANY(c.conkey) ) AS cols, ARRAY( SELECT a.attnum::text || ':' || a.attname FROM pg_attribute a"
       " WHERE a.attrelid = c.confrelid AND a.attnum = ANY(c.confkey) ) AS refcols, rc.relname AS reftable,"
       " rn.nspname AS refschema FROM pg_constraint c JOIN pg_class cl ON cl.oid = c.conrelid JOIN"
       " pg_namespace n ON n.oid = cl.relnamespace LEFT JOIN pg_class rc ON rc.oid = c.confrelid LEFT JOIN"
       " pg_namespace rn ON rn.oid = rc.relnamespace WHERE n.nspname = $1 AND cl.relname = $2 ORDER BY CASE"
       " c.contype::text WHEN 'p' THEN 1 WHEN 'u' THEN 2 WHEN 'f' THEN 3 ELSE 4 END, c.conname"},
  };
  std::vector<schema::NamedStatement> sent = schema::catalogue_statements();
  for (const schema::NamedStatement& statement : schema::ddl_statements()) sent.push_back(statement);
  ASSERT_EQ(sent.size(), expected.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].name, expected[i].first);
    EXPECT_EQ(sent[i].sql, expected[i].second) << sent[i].name;
    std::string upper(sent[i].sql);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* missing_on_redshift : {"ORDINALITY", "LATERAL"}) {
      EXPECT_EQ(upper.find(missing_on_redshift), std::string::npos) << sent[i].name;
    }
  }
}

}  // namespace
}  // namespace zevrindb::driver_redshift
