// The read-only rail against writes hidden in read-looking text: side-effect
// functions however they are spelt or quoted, session settings that would
// turn writing back on, and statements smuggled past the splitter. The same
// texts run against the real servers in the engine's MCP tests.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "zevrindb/ops/query/safety.hpp"

namespace zevrindb::ops::query::safety {
namespace {

enum Dialects : unsigned { Pg = 1, My = 2, Lite = 4, All = 7 };

struct RailCase {
  const char* sql;
  unsigned dialects;
};

const RailCase kRefused[] = {
    {"SELECT nextval('s')", Pg},
    {"SELECT setval('s', 100)", Pg},
    {"SELECT set_config('search_path', 'x', false)", Pg},
    {"SELECT pg_catalog.set_config('search_path', 'x', false)", Pg},
    {"SELECT pg_advisory_lock(1)", Pg},
    {"SELECT pg_terminate_backend(123)", Pg},
    {"SELECT \"pg_terminate_backend\"(123)", Pg},
    {"SELECT pg_catalog.pg_terminate_backend(123)", Pg},
    {"SELECT pg_catalog.\"pg_terminate_backend\"(123)", Pg},
    {"SELECT U&\"\\0064blink_exec\"('host=x', 'DELETE FROM t')", Pg},
    {"SELECT U&\"pg_terminate_backen\\0064\"(123)", Pg},
    {"SELECT U&\"!0064blink_exec\" UESCAPE '!'('host=x', 'DELETE FROM t')", Pg},
    {"SELECT dblink_exec('host=x', 'DELETE FROM t')", Pg},
    {"SELECT * FROM dblink('host=x', 'DELETE FROM t RETURNING 1') AS r(x int)", Pg},
    {"SELECT dblink_connect_u('c', 'host=x')", Pg},
    {"SELECT dblink_send_query('c', 'DELETE FROM t')", Pg},
    {"SELECT dblink_open('c', 'cur', 'SELECT 1')", Pg},
    {"SELECT lo_import('/etc/hostname')", Pg},
    {"SELECT lo_export(1, '/tmp/x')", Pg},
    {"SELECT lo_create(0)", Pg},
    {"SELECT lo_creat(-1)", Pg},
    {"SELECT lo_unlink(1)", Pg},
    {"SELECT lo_from_bytea(0, 'x')", Pg},
    {"SELECT lo_put(1, 0, 'x')", Pg},
    {"SELECT lo_truncate(0, 0)", Pg},
    {"SELECT lowrite(0, 'x')", Pg},
    {"SELECT NEXT VALUE FOR s", My},
    {"SELECT NEXTVAL(s)", My},
    {"SELECT SETVAL(s, 100)", My},
    {"SELECT GET_LOCK('x', 1)", My},
    {"SELECT LOAD_FILE('/etc/hostname')", My},
    {"SELECT 1 /*! ; DELETE FROM t */", My},
    {"SELECT 1 /*!50000 INTO OUTFILE '/tmp/x' */", My},
    {"SELECT * FROM t INTO OUTFILE '/tmp/x'", My},
    {"SELECT * FROM t INTO DUMPFILE '/tmp/x'", My},
    {"SELECT * FROM t FOR UPDATE", All},
    {"SELECT * INTO t2 FROM t", Pg},
    {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", Pg},
    {"WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x", Lite},
    {"SELECT 1; DELETE FROM t", All},
    {"COMMIT; SET SESSION TRANSACTION READ WRITE; DELETE FROM t", All},
    {"/* x */ DELETE FROM t", All},
    {"-- x\nDELETE FROM t", All},
    {"SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE", Pg},
    {"SET default_transaction_read_only = off", Pg},
    {"SET SESSION default_transaction_read_only TO 'off'", Pg},
    {"SET transaction_read_only = off", Pg},
    {"SET TRANSACTION READ WRITE", All},
    {"SET SESSION TRANSACTION READ WRITE", My},
    {"SET SESSION tx_read_only = 0", My},
    {"SET @@session.tx_read_only = 0", My},
    {"SET SESSION transaction_read_only = OFF", My},
    {"SET GLOBAL max_connections = 10", My},
    {"PRAGMA query_only = 0", Lite},
    {"PRAGMA user_version = 7", Lite},
    {"PRAGMA journal_mode = WAL", Lite},
    {"SELECT load_extension('/tmp/x')", Lite},
    {"ATTACH DATABASE '/tmp/x.db' AS x", Lite},
    {"VACUUM INTO '/tmp/x.db'", Lite},
    {"COPY t TO PROGRAM 'touch /tmp/x'", Pg},
    {"COPY (SELECT 1) TO '/tmp/x'", Pg},
    {"COPY t FROM '/tmp/x'", Pg},
    {"LOAD '/tmp/x'", Pg},
    {"LOAD DATA INFILE '/tmp/x' INTO TABLE t", My},
    {"PREPARE p AS DELETE FROM t", Pg},
    {"EXECUTE p", Pg},
    {"DO $$BEGIN DELETE FROM t; END$$", Pg},
    {"CALL p()", All},
    {"MERGE INTO t USING t2 ON t.id = t2.id WHEN MATCHED THEN DELETE", Pg},
    {"REPLACE INTO t VALUES (1)", My},
    {"GRANT ALL ON t TO PUBLIC", Pg | My},
};

const RailCase kPassed[] = {
    {"SELECT 'a;b'", All},
    {"SELECT $$c;d$$", Pg},
    {"SELECT current_setting('search_path')", Pg},
    {"SELECT * FROM pg_stat_activity", Pg},
    {"SELECT U&'\\0041' AS a", Pg},
    {"SELECT lo_get_col FROM t", Pg},
    {"SHOW search_path", Pg},
    {"SET search_path TO public", Pg},
    {"SET application_name = 'agent'", Pg},
    {"SET TRANSACTION READ ONLY", Pg},
    {"SELECT next_value FROM t", My},
    {"PRAGMA table_info(t)", Lite},
};

const core::SqlLexicalRules& rules_of(Dialects d) {
  switch (d) {
    case Pg:
      return core::kPostgresLexicalRules;
    case My:
      return core::kMysqlLexicalRules;
    default:
      return core::kSqliteLexicalRules;
  }
}

TEST(ReadOnlyRail, RefusesWritesHiddenInReadingText) {
  for (const RailCase& c : kRefused) {
    for (const Dialects d : {Pg, My, Lite}) {
      if ((c.dialects & d) == 0) continue;
      EXPECT_TRUE(DangerousStatementDetector::read_only_refusal(c.sql, rules_of(d)))
          << "passed in dialect " << d << ": " << c.sql;
    }
  }
}

TEST(ReadOnlyRail, LetsPlainReadsThrough) {
  for (const RailCase& c : kPassed) {
    for (const Dialects d : {Pg, My, Lite}) {
      if ((c.dialects & d) == 0) continue;
      const auto refusal = DangerousStatementDetector::read_only_refusal(c.sql, rules_of(d));
      EXPECT_FALSE(refusal) << "refused in dialect " << d << " (" << refusal.value_or("") << "): " << c.sql;
    }
  }
}

}  // namespace
}  // namespace zevrindb::ops::query::safety
