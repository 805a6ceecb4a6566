#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tidewire/statement.hpp"

namespace tidewire {
namespace {

struct Bind {
  std::string name;
  bool is_return = false;
};

struct Case {
  std::string sql;
  StatementKind kind;
  std::vector<Bind> binds;
  bool is_returning = false;
};

std::string describe(const Statement& s) {
  std::string out = std::string(statement_kind_name(s.kind)) + " [";
  for (const auto& b : s.binds) out += b.name + (b.is_return_bind ? "(ret) " : " ");
  return out + "]" + (s.is_returning ? " returning" : "");
}

TEST(TidewireStatementTest, ClassificationAndPlaceholders) {
  using K = StatementKind;
  const Case cases[] = {
      // Kind from the first word.
      {"  \t\n select * from t", K::Query, {}},
      {"WITH x AS (SELECT 1 FROM dual) SELECT * FROM x", K::Query, {}},
      {"SELECT*FROM t", K::Query, {}},
      {"SELECTED FROM t", K::Other, {}},
      {"(SELECT 1 FROM dual)", K::Query, {}},
      {"((select 1 from dual) union (select 2 from dual))", K::Query, {}},
      {"/* hint */ SELECT :a FROM dual", K::Query, {{"A"}}},
      {"-- note\nSELECT :a FROM dual", K::Query, {{"A"}}},
      {"-- one\n  /* two\n */ -- three\n( WITH x AS (SELECT 1 FROM dual) SELECT * FROM x)", K::Query, {}},
      {"/*x*/UPDATE t SET v = :v", K::Dml, {{"V"}}},
      {"-- SELECT 1 FROM dual", K::Other, {}},
      {"/* unclosed SELECT 1 FROM dual", K::Other, {}},
      {"- SELECT 1 FROM dual", K::Other, {}},
      {"\u00A0\u3000select 1 from dual", K::Query, {}},
      {"", K::Other, {}},
      {" \r\n\t ", K::Other, {}},
      {"merge into t using s on (t.id = s.id) when matched then update set t.v = :v", K::Dml, {{"V"}}},
      {"begin null; end;", K::PlSql, {}},
      {"DECLARE x NUMBER; BEGIN x := :a; END;", K::PlSql, {{"A"}}},
      {"call p(:a, :b)", K::PlSql, {{"A"}, {"B"}}},
      {"COMMENT ON TABLE t IS 'x'", K::Ddl, {}},
      {"analyze table t compute statistics", K::Ddl, {}},
      {"EXPLAIN PLAN FOR SELECT 1 FROM dual", K::Other, {}},
      {"COMMIT", K::Other, {}},
      // DDL texts are never searched.
      {"TRUNCATE TABLE t /* :x */", K::Ddl, {}},
      {"CREATE TABLE t (c VARCHAR2(10) DEFAULT ':abc')", K::Ddl, {}},
      {"CREATE TABLE t (c NUMBER DEFAULT :abc)", K::Ddl, {}},
      // Repeated names: every occurrence in SQL, once in PL/SQL.
      {"SELECT :a, :b, :a FROM dual", K::Query, {{"A"}, {"B"}, {"A"}}},
      {"INSERT INTO t VALUES (:a, :a)", K::Dml, {{"A"}, {"A"}}},
      {"BEGIN :a := :b + :a; END;", K::PlSql, {{"A"}, {"B"}}},
      // Name forms.
      {"SELECT :1, :2 FROM dual", K::Query, {{"1"}, {"2"}}},
      {"SELECT :12abc FROM dual", K::Query, {{"12"}}},
      {"SELECT :\"MixedCase\" FROM dual", K::Query, {{"MixedCase"}}},
      {"SELECT :\"a:b'c\" FROM dual", K::Query, {{"a:b'c"}}},
      {"SELECT :\"\" FROM dual", K::Query, {}},
      {"SELECT :\"open to the end", K::Query, {{"open to the end"}}},
      {"SELECT : spaced FROM dual", K::Query, {{"SPACED"}}},
      {"SELECT :x$y#z_1 FROM dual", K::Query, {{"X$Y#Z_1"}}},
      {"SELECT :straße FROM dual", K::Query, {{"STRASSE"}}},
      {"SELECT :ä1 FROM dual", K::Query, {{"Ä1"}}},
      {"SELECT x FROM t WHERE a = :", K::Query, {}},
      {"SELECT x FROM t WHERE a = :   ", K::Query, {}},
      {"SELECT a::b FROM t", K::Query, {{"B"}}},
      {"SELECT :_x, :=y FROM t", K::Query, {}},
      // Strings and comments hide colons.
      {"SELECT ':a', 'it''s :b', :c FROM dual", K::Query, {{"C"}}},
      {"SELECT 1 -- :a\n, :b FROM dual", K::Query, {{"B"}}},
      {"SELECT /* :a */ :b FROM dual", K::Query, {{"B"}}},
      {"SELECT /* x -- */ :a \n :b */ :c FROM dual", K::Query, {{"C"}}},
      {"SELECT /* a */ :b -- ' :c\n, :d FROM dual", K::Query, {{"B"}, {"D"}}},
      // RETURNING ... INTO marks the binds after INTO, in DML only.
      {"INSERT INTO t (v) VALUES (:a) RETURNING id INTO :id", K::Dml, {{"A"}, {"ID", true}}, true},
      {"UPDATE t SET v = 1 WHERE k = :k returning v into :out", K::Dml, {{"K"}, {"OUT", true}}, true},
      {"UPDATE t SET v = :returning INTO :x", K::Dml, {{"RETURNING"}, {"X"}}},
      {"UPDATE t SET xreturning = 1, returningx = 2 INTO :x", K::Dml, {{"X"}}},
      {"UPDATE t SET v = 1 WHERE returning_flag = 1 INTO :x", K::Dml, {{"X", true}}, true},
      {"UPDATE t SET returning_flag = :a", K::Dml, {{"A"}}},
      {"UPDATE t SET v = 'RETURNING' WHERE k = :k INTO :x", K::Dml, {{"K"}, {"X"}}},
      {"UPDATE t SET v = 1 RETURNING v INTO_x :x", K::Dml, {{"X", true}}, true},
      {"SELECT x INTO :v FROM t RETURNING", K::Query, {{"V"}}},
  };
  for (const Case& c : cases) {
    const Statement s(c.sql);
    std::vector<BindInfo> expected;
    for (const Bind& b : c.binds) expected.push_back(BindInfo{b.name, b.is_return});
    EXPECT_EQ(s.kind, c.kind) << c.sql << " -> " << describe(s);
    EXPECT_EQ(s.binds, expected) << c.sql << " -> " << describe(s);
    EXPECT_EQ(s.is_returning, c.is_returning) << c.sql << " -> " << describe(s);
  }
}

TEST(TidewireStatementTest, NewStatementKeepsTheTextAndStartsBare) {
  const std::string text = "select 'x' from dual";
  const Statement s(text);
  EXPECT_EQ(s.sql, text);
  EXPECT_EQ(s.sql_bytes, Bytes(text.begin(), text.end()));
  EXPECT_TRUE(s.columns.empty());
  EXPECT_EQ(s.cursor_id, 0);
  EXPECT_FALSE(s.executed || s.requires_define || s.no_prefetch || s.is_returning);
  // Invalid UTF-8 is sent as given and does not stop the scan.
  const Statement bad(std::string("SELECT '\xFF' , :a FROM dual\xC3"));
  EXPECT_EQ(bad.sql_bytes.size(), bad.sql.size());
  ASSERT_EQ(bad.binds.size(), 1u);
  EXPECT_EQ(bad.binds[0].name, "A");
}

TEST(TidewireStatementTest, ReuseCopyAndColumns) {
  Statement s("SELECT :a FROM dual");
  ColumnInfo c;
  c.name = "A";
  c.oracle_type = OracleType::Clob;
  s.set_columns({c});
  s.set_columns({c, c});
  EXPECT_EQ(s.columns.size(), 2u);
  s.cursor_id = 7;
  s.executed = true;
  s.requires_define = true;
  s.no_prefetch = true;
  const Statement copy = s.clone_for_reuse();
  EXPECT_FALSE(copy.requires_define);
  Statement expected = s;
  expected.requires_define = false;
  EXPECT_EQ(copy, expected);
}

TEST(TidewireStatementTest, KeywordMatchNeedsWholeWords) {
  const std::u32string text = U"X RETURNING_1 INTO9 INTO ÄINTO";
  EXPECT_FALSE(match_keyword(text, 0, U"RETURNING"));
  EXPECT_TRUE(match_keyword(text, 2, U"RETURNING"));  // "_" is no letter or digit
  EXPECT_FALSE(match_keyword(text, 14, U"INTO"));     // a digit follows
  EXPECT_TRUE(match_keyword(text, 20, U"INTO"));
  EXPECT_FALSE(match_keyword(text, 26, U"INTO"));  // a letter precedes
  EXPECT_FALSE(match_keyword(text, 28, U"INTO"));  // runs past the end
  EXPECT_FALSE(match_keyword(text, 99, U"INTO"));
}

}  // namespace
}  // namespace tidewire
