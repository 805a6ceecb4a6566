/*
 * Checks the top-queries path stage by stage: reading the request's parameters, building each
 * server kind's statement, turning text rows into queries, and then the whole way through
 * PerformanceManager. The early tests call those functions directly on literal input. The later
 * ones use a driver that presents itself as a chosen DatabaseType, answers from a script and
 * records its statements, so a script is set before the manager call and the statements are read
 * after it. A call for the list ends in queries, a permission notice, a plain failure or refused
 * input; a sample of one query is looked up separately by its digest.
 */
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mssql/mssql_top_queries.hpp"
#include "mysql/mysql_monitor.hpp"
#include "oracle/oracle_top_queries.hpp"
#include "postgres/postgres_monitor.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/driver_sqlite/driver.hpp"
#include "zevrindb/perf/performance_manager.hpp"
#include "zevrindb/perf/top_queries.hpp"
#include "scripted_kind.hpp"
#include "zevrindb/testing/recording_driver.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::perf {
namespace {

using core::DatabaseType;
using zevrindb::testing::RecordingDriver;
using zevrindb::testing::run_sync;

TEST(TopQueriesParams, ReadTheThreeKeysAndRefuseBadWindows) {
  using Query = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Query query;
    // Absent and 0 are kept apart at this stage: a missing key or an empty value gives none, while
    // "0" gives 0.
    std::optional<std::uint32_t> hours;
    std::string error;  // empty: accepted
  };
  // The value must fit 32 unsigned bits: 4294967295 is the largest one read, and 4294967296 is
  // refused with the same message as a word. A leading plus is allowed, but not on its own.
  const std::vector<Case> cases = {
      {"nothing", {}, std::nullopt, ""},
      {"empty hours", {{"hours", ""}}, std::nullopt, ""},
      {"zero", {{"hours", "0"}}, 0u, ""},
      {"plus", {{"hours", "+5"}}, 5u, ""},
      {"a year", {{"hours", "8760"}}, 8760u, ""},
      {"over a year is read; the bound comes later", {{"hours", "8761"}}, 8761u, ""},
      {"largest", {{"hours", "4294967295"}}, 4294967295u, ""},
      {"negative", {{"hours", "-1"}}, std::nullopt, R"(Invalid 'hours' value: "-1" (must be a non-negative integer))"},
      {"lone plus", {{"hours", "+"}}, std::nullopt, R"(Invalid 'hours' value: "+" (must be a non-negative integer))"},
      {"fraction",
       {{"hours", "1.5"}},
       std::nullopt,
       R"(Invalid 'hours' value: "1.5" (must be a non-negative integer))"},
      {"word", {{"hours", "abc"}}, std::nullopt, R"(Invalid 'hours' value: "abc" (must be a non-negative integer))"},
      {"overflow",
       {{"hours", "4294967296"}},
       std::nullopt,
       R"(Invalid 'hours' value: "4294967296" (must be a non-negative integer))"},
      {"quoted",
       {{"hours", "1\"\\\n\t\r\x01"}},
       std::nullopt,
       R"(Invalid 'hours' value: "1\"\\\n\t\r\u{1}" (must be a non-negative integer))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto params = read_top_queries_params(c.query);
    // The message shows the refused value escaped, so the quote, backslash, line break and control
    // byte of the last case cannot break up the text.
    if (!c.error.empty()) {
      ASSERT_FALSE(params);
      EXPECT_EQ(params.error(), c.error);
      continue;
    }
    ASSERT_TRUE(params) << params.error();
    EXPECT_EQ(params->hours, c.hours);
    // The cases name no sort keys, so these are the defaults filled in while reading.
    EXPECT_EQ(params->sort_col, "total_exec_ms");
    EXPECT_EQ(params->sort_dir, "desc");
  }
  // A key that is not known, here other, does not make the reading fail.
  const auto named = read_top_queries_params({{"sort_col", "call_count"}, {"sort_dir", "asc"}, {"other", "x"}});
  ASSERT_TRUE(named);
  EXPECT_EQ(named->sort_col, "call_count");
  EXPECT_EQ(named->sort_dir, "asc");

  // Only the whole word asc counts, in any mix of cases; a prefix, a longer word or an empty text
  // gives DESC and not an error.
  for (const char* up : {"asc", "ASC", "aSc"}) EXPECT_EQ(sort_direction(up), "ASC") << up;
  for (const char* down : {"ascending", "up", "", "desc", "as"}) EXPECT_EQ(sort_direction(down), "DESC") << down;
}

// Each builder maps sort_col to a column or expression of its own. An unknown name falls back to
// total time, and so does one that differs only in case, such as CALL_COUNT.
TEST(TopQueriesStatements, EachKindSortsOnlyByItsFixedColumns) {
  struct Case {
    const char* sort_col;
    const char* postgres;
    const char* mysql;
    const char* mssql;
    const char* oracle;
  };
  // The fallback also serves where a kind has no such figure: Postgres sorts rows_examined by
  // total_exec_time. Oracle sorts max_exec_ms by its average, where NULLIF turns zero executions
  // into a null instead of a division error.
  const std::vector<Case> cases = {
      {"call_count", "calls", "COUNT_STAR", "qs.execution_count", "EXECUTIONS"},
      {"avg_exec_ms", "mean_exec_time", "AVG_TIMER_WAIT", "qs.total_elapsed_time / qs.execution_count",
       "ELAPSED_TIME / NULLIF(EXECUTIONS, 0)"},
      {"max_exec_ms", "max_exec_time", "MAX_TIMER_WAIT", "qs.max_elapsed_time", "ELAPSED_TIME / NULLIF(EXECUTIONS, 0)"},
      {"rows_examined", "total_exec_time", "SUM_ROWS_EXAMINED", "qs.total_logical_reads", "DISK_READS"},
      {"rows_sent", "rows", "SUM_ROWS_SENT", "qs.total_rows", "ROWS_PROCESSED"},
      {"no_index_used", "total_exec_time", "SUM_NO_INDEX_USED", "qs.total_elapsed_time", "ELAPSED_TIME"},
      {"no_good_index_used", "total_exec_time", "SUM_TIMER_WAIT", "qs.total_elapsed_time", "ELAPSED_TIME"},
      {"CALL_COUNT", "total_exec_time", "SUM_TIMER_WAIT", "qs.total_elapsed_time", "ELAPSED_TIME"},
      {"total_exec_ms; DROP TABLE t", "total_exec_time", "SUM_TIMER_WAIT", "qs.total_elapsed_time", "ELAPSED_TIME"},
  };
  const auto pg_columns = postgres::statement_columns("1.10");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sort_col);
    EXPECT_NE(postgres::top_queries_sql(pg_columns, c.sort_col, "asc")
                  .find(std::string("ORDER BY ") + c.postgres + " ASC LIMIT 25"),
              std::string::npos);
    EXPECT_TRUE(mysql::top_queries_sql(std::nullopt, c.sort_col, "desc")
                    .ends_with(std::string("ORDER BY ") + c.mysql + " DESC LIMIT 25"));
    // SQL Server takes its limit from TOP 25 at the head of the statement, so the text ends with
    // the direction.
    EXPECT_TRUE(
        mssql::top_queries_sql(std::nullopt, c.sort_col, "ASC").ends_with(std::string("ORDER BY ") + c.mssql + " ASC"));
    // Oracle numbers rows before it sorts them, so the sort sits in an inner query and ROWNUM cuts
    // outside it. Descending order there puts nulls first unless told otherwise, and the average
    // can be null, hence NULLS LAST. The direction x falls to DESC.
    EXPECT_NE(oracle::top_queries_sql(std::nullopt, c.sort_col, "x")
                  .find(std::string("ORDER BY ") + c.oracle + " DESC NULLS LAST) WHERE ROWNUM <= 25"),
              std::string::npos);
    // The last case passes SQL text as the sort column; finding no DROP shows that the text was
    // replaced and not copied.
    for (const auto& sql : {mysql::top_queries_sql(std::nullopt, c.sort_col, "asc"),
                            oracle::top_queries_sql(std::nullopt, c.sort_col, "asc")}) {
      EXPECT_EQ(sql.find("DROP"), std::string::npos);
    }
  }
}

TEST(TopQueriesStatements, WindowsAndTheWholeTexts) {
  // LAST_SEEN follows the session's time zone, so it is shifted by the gap between NOW() and
  // UTC_TIMESTAMP() before the Z is added: two hours ahead of UTC the gap is -7200 seconds, and
  // 12:00 becomes 10:00. The two spaces before ORDER BY are where the window's condition goes when
  // hours are given.
  EXPECT_EQ(mysql::top_queries_sql(std::nullopt, "total_exec_ms", "desc"),
            "SELECT DIGEST, DIGEST_TEXT, COUNT_STAR, SUM_TIMER_WAIT, AVG_TIMER_WAIT, MAX_TIMER_WAIT, "
            "SUM_ROWS_EXAMINED, SUM_ROWS_SENT, SUM_NO_INDEX_USED, SUM_NO_GOOD_INDEX_USED, "
            "DATE_FORMAT(TIMESTAMPADD(SECOND, TIMESTAMPDIFF(SECOND, NOW(), UTC_TIMESTAMP()), LAST_SEEN), "
            "'%Y-%m-%dT%H:%i:%sZ') AS last_seen FROM performance_schema.events_statements_summary_by_digest WHERE "
            "DIGEST_TEXT IS NOT NULL AND DIGEST_TEXT NOT LIKE '%performance_schema%'  ORDER BY SUM_TIMER_WAIT DESC "
            "LIMIT 25");
  EXPECT_NE(mysql::top_queries_sql(24u, "", "")
                .find("'%performance_schema%' AND LAST_SEEN >= DATE_SUB(NOW(), INTERVAL 24 HOUR) ORDER BY"),
            std::string::npos);
  // A bare underscore in a T-SQL LIKE pattern matches any one character, so it is bracketed to
  // match only itself.
  EXPECT_NE(mssql::top_queries_sql(24u, "", "")
                .find("'%INFORMATION[_]SCHEMA%' AND qs.last_execution_time >= DATEADD(HOUR, -24, GETDATE()) ORDER BY"),
            std::string::npos);
  EXPECT_TRUE(mssql::top_queries_sql(std::nullopt, "", "").starts_with("SELECT TOP 25 CONVERT(VARCHAR(64)"));
  const std::string oracle = oracle::top_queries_sql(24u, "", "");
  // Oracle date arithmetic counts in days, so the hours are divided by 24: 24/24 goes back one
  // day.
  EXPECT_NE(oracle.find("'%V$SESSION%' AND LAST_ACTIVE_TIME >= SYSDATE - 24/24 ORDER BY"), std::string::npos);
  EXPECT_NE(oracle.find("TO_CHAR(LAST_ACTIVE_TIME, 'YYYY-MM-DD\"T\"HH24:MI:SS') AS last_active_time"),
            std::string::npos);

  // pg_stat_statements 1.7 still has total_time, mean_time and max_time. The aliases total_ms,
  // mean_ms and max_ms are the names the row parser is given in the next test.
  EXPECT_EQ(postgres::top_queries_sql(postgres::statement_columns("1.7"), "total_exec_ms", "desc"),
            "SELECT queryid, query, calls, total_time AS total_ms, mean_time  AS mean_ms, max_time   AS max_ms, rows "
            "FROM pg_stat_statements WHERE query NOT ILIKE '%pg_stat_statements%' AND query NOT ILIKE "
            "'%pg_stat_activity%' ORDER BY total_time DESC LIMIT 25");
  // The version's parts have to be compared as numbers: as text or as a decimal, 1.10 would come
  // before 1.8 and get the old names. An empty version and the three-part 1.7.1 take the newer
  // names too.
  for (const char* newer : {"1.8", "1.10", "1.11", "", "1.7.1"}) {
    EXPECT_EQ(postgres::statement_columns(newer).total, "total_exec_time") << newer;
  }
  EXPECT_EQ(postgres::statement_columns("1.0").max, "max_time");
}

TEST(TopQueriesRows, PostgresDigestIsTheIdsBitPattern) {
  // The id arrives as the text of a signed 64-bit number and is shown as unsigned hex without
  // padding: -2 gives fffffffffffffffe and 255 gives ff. Text that is no number gives 0, the same
  // digest as a real id of 0.
  const TextTable table{{"queryid", "query", "calls", "total_ms", "mean_ms", "max_ms", "rows"},
                        {{"-2", "SELECT $1", "4", "10.5", "2.625", "7", "4"},
                         {"255", "q", "x", "y", "", "", ""},
                         {"-1", "q", "1", "1", "1", "1", "1"},
                         {"abc", "q", "1", "1", "1", "1", "1"},
                         {"0", "q", "1", "1", "1", "1", "1"}}};
  const auto queries = postgres::parse_top_queries(table);
  ASSERT_EQ(queries.size(), 5u);
  EXPECT_EQ(queries[0].digest, "fffffffffffffffe");
  EXPECT_EQ(queries[0].call_count, 4);
  EXPECT_DOUBLE_EQ(queries[0].total_exec_ms, 10.5);
  EXPECT_DOUBLE_EQ(queries[0].avg_exec_ms, 2.625);
  EXPECT_DOUBLE_EQ(queries[0].max_exec_ms, 7);
  EXPECT_EQ(queries[0].rows_sent, 4);
  // The Postgres statement selects neither rows examined nor a last-seen time, so these stay at 0
  // and at no value.
  EXPECT_EQ(queries[0].rows_examined, 0);
  EXPECT_EQ(queries[0].last_seen, std::nullopt);
  EXPECT_EQ(queries[1].digest, "ff");
  EXPECT_EQ(queries[1].call_count, 0);  // unreadable numbers keep the row
  EXPECT_DOUBLE_EQ(queries[1].total_exec_ms, 0.0);
  EXPECT_EQ(queries[2].digest, "ffffffffffffffff");
  EXPECT_EQ(queries[3].digest, "0");
  EXPECT_EQ(queries[4].digest, "0");

  // Timers in performance_schema count picoseconds, so dividing by 1000000000 gives milliseconds:
  // 3000000000 becomes 3.0. The time in last_seen is passed on as text, and an empty one becomes
  // no value.
  const auto mysql_rows = mysql::parse_top_queries(
      {{"DIGEST", "DIGEST_TEXT", "COUNT_STAR", "SUM_TIMER_WAIT", "AVG_TIMER_WAIT", "MAX_TIMER_WAIT",
        "SUM_ROWS_EXAMINED", "SUM_ROWS_SENT", "SUM_NO_INDEX_USED", "SUM_NO_GOOD_INDEX_USED", "last_seen"},
       {{"ab12", "SELECT ?", "3", "3000000000", "1000000000", "2000000000", "30", "3", "1", "2",
         "2026-12-17T10:00:00Z"},
        {"cd", "x", "1", "1", "1", "1", "1", "1", "1", "1", ""}}});
  ASSERT_EQ(mysql_rows.size(), 2u);
  EXPECT_EQ(mysql_rows[0].digest, "ab12");
  EXPECT_DOUBLE_EQ(mysql_rows[0].total_exec_ms, 3.0);
  EXPECT_DOUBLE_EQ(mysql_rows[0].avg_exec_ms, 1.0);
  EXPECT_DOUBLE_EQ(mysql_rows[0].max_exec_ms, 2.0);
  EXPECT_EQ(mysql_rows[0].rows_examined, 30);
  EXPECT_EQ(mysql_rows[0].no_index_used, 1);
  EXPECT_EQ(mysql_rows[0].no_good_index_used, 2);
  EXPECT_EQ(mysql_rows[0].last_seen, "2026-12-17T10:00:00Z");
  EXPECT_EQ(mysql_rows[1].last_seen, std::nullopt);

  // An absent last_seen is left out of the JSON, while an absent permission_error is written as
  // null.
  const std::string body = core::json::to_compact(TopQueriesAnswer{{mysql_rows[1]}, std::nullopt});
  EXPECT_EQ(body.find("last_seen"), std::string::npos);
  EXPECT_TRUE(body.ends_with(R"(}],"permission_error":null})")) << body;
  EXPECT_TRUE(body.starts_with(R"({"queries":[{"digest":"cd","sql_text":"x","call_count":1,)")) << body;
}

// The manager over a real SQLite file, seen as another kind whose system
// views a script answers.
using TopQueriesManager = ScriptedKind;

TEST_F(TopQueriesManager, ServerViewsAreMappedAndRefusalsBecomeNotices) {
  const auto mssql = as(DatabaseType::Mssql);
  mssql->script([](std::string_view) -> Answer {
    return rows_of({"digest", "sql_text", "call_count", "total_exec_ms", "avg_exec_ms", "max_exec_ms", "rows_examined",
                    "rows_sent", "last_execution_time"},
                   {{"0A1B", "SELECT 1", "2", "4.5", "2.25", "3", "8", "2", "2026-12-17T09:00:00Z"}});
  });
  const auto listed = run_sync(PerformanceManager(mssql).get_top_queries(0u, "rows_sent", "asc"));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].digest, "0A1B");
  EXPECT_DOUBLE_EQ((*listed)[0].max_exec_ms, 3.0);
  EXPECT_EQ((*listed)[0].rows_examined, 8);
  EXPECT_EQ((*listed)[0].last_seen, "2026-12-17T09:00:00Z");
  ASSERT_EQ(mssql->statements().size(), 1u);
  EXPECT_EQ(mssql->statements()[0].find("last_execution_time >="), std::string::npos);  // 0 is no window
  // The caller's sort keys went through the manager to the builder: rows_sent became qs.total_rows
  // and asc became ASC.
  EXPECT_TRUE(mssql->statements()[0].ends_with("ORDER BY qs.total_rows ASC"));

  const auto oracle = as(DatabaseType::Oracle);
  // Oracle reports unquoted column names in upper case, as the script does here. No column holds
  // the longest run, so max_exec_ms stays 0.0 even though it is the sort key.
  oracle->script([](std::string_view) -> Answer {
    return rows_of({"SQL_ID", "SQL_TEXT", "EXECUTIONS", "TOTAL_EXEC_MS", "AVG_EXEC_MS", "DISK_READS", "ROWS_PROCESSED",
                    "LAST_ACTIVE_TIME"},
                   {{"9xk2", "SELECT * FROM dual", "5", "10", "2", "7", "5", ""}});
  });
  const auto oracle_rows = run_sync(PerformanceManager(oracle).get_top_queries(24u, "max_exec_ms", "desc"));
  ASSERT_TRUE(oracle_rows);
  ASSERT_EQ(oracle_rows->size(), 1u);
  EXPECT_EQ((*oracle_rows)[0].digest, "9xk2");
  EXPECT_DOUBLE_EQ((*oracle_rows)[0].avg_exec_ms, 2.0);
  EXPECT_DOUBLE_EQ((*oracle_rows)[0].max_exec_ms, 0.0);
  EXPECT_EQ((*oracle_rows)[0].rows_examined, 7);
  EXPECT_EQ((*oracle_rows)[0].last_seen, std::nullopt);
  EXPECT_NE(oracle->statements().at(0).find("SYSDATE - 24/24"), std::string::npos);

  struct Refusal {
    DatabaseType kind;
    const char* error;
    const char* privilege;
    const char* grant;
  };
  // The error's text decides the outcome: these two are recognised as missing rights and become
  // notices. V$SQLSTATS is a synonym, and Oracle takes the grant on the view behind it,
  // V_$SQLSTATS.
  const std::vector<Refusal> refusals = {
      {DatabaseType::Mssql, "VIEW SERVER STATE permission was denied on object 'server'", "VIEW SERVER STATE",
       "GRANT VIEW SERVER STATE TO [<user>];"},
      {DatabaseType::Oracle, "ORA-00942: table or view does not exist", "SELECT on V$SQLSTATS",
       "GRANT SELECT ON V_$SQLSTATS TO <user>;"},
  };
  for (const Refusal& r : refusals) {
    const auto driver = as(r.kind);
    // Holding r by reference is enough, because run_sync finishes the call within this turn of the
    // loop.
    driver->script([&](std::string_view) -> Answer { return std::unexpected(core::ZevrinDbError::query(r.error)); });
    const auto outcome = run_sync(PerformanceManager(driver).get_top_queries(std::nullopt, "", ""));
    ASSERT_FALSE(outcome);
    const auto* notice = std::get_if<core::PermissionError>(&outcome.error());
    ASSERT_NE(notice, nullptr) << r.error;
    EXPECT_EQ(notice->area, "top_queries");
    EXPECT_EQ(notice->message, std::string("Query failed: ") + r.error);
    EXPECT_EQ(notice->required_privilege, r.privilege);
    EXPECT_EQ(notice->grant_sql, r.grant);
  }

  // A timeout names no missing right, so it comes back as QueryFailed and no grant is suggested
  // for it.
  const auto broken = as(DatabaseType::Mssql);
  broken->script([](std::string_view) -> Answer { return std::unexpected(core::ZevrinDbError::query("timeout")); });
  const auto failed = run_sync(PerformanceManager(broken).get_top_queries(std::nullopt, "", ""));
  ASSERT_FALSE(failed);
  ASSERT_NE(std::get_if<QueryFailed>(&failed.error()), nullptr);
}

TEST_F(TopQueriesManager, KindsWithoutStatisticsAndOverlongWindowsSendNothing) {
  // These kinds answer with an empty list and not an error, although the window and sort keys are
  // valid.
  for (const DatabaseType kind :
       {DatabaseType::Sqlite, DatabaseType::Redshift, DatabaseType::MongoDb, DatabaseType::DynamoDb}) {
    const auto driver = as(kind);
    const auto outcome = run_sync(PerformanceManager(driver).get_top_queries(24u, "call_count", "asc"));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->empty());
    EXPECT_TRUE(driver->statements().empty());
  }
  // 8760 is 365 times 24. Reading the parameter lets 8761 through, so the bound is kept here, and
  // the refusal comes before a statement is sent.
  for (const DatabaseType kind : {DatabaseType::Postgres, DatabaseType::Mysql, DatabaseType::Oracle}) {
    const auto driver = as(kind);
    const auto outcome = run_sync(PerformanceManager(driver).get_top_queries(8761u, "", ""));
    ASSERT_FALSE(outcome);
    const auto* refused = std::get_if<InvalidInput>(&outcome.error());
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->message, "'hours' must be <= 8760 (got 8761)");
    EXPECT_TRUE(driver->statements().empty());
  }
}

TEST_F(TopQueriesManager, QuerySamplesOfKindsWithoutHistoryAreFixedReasons) {
  struct Case {
    DatabaseType kind;
    const char* reason;
  };
  const char* unsupported = "Query sample lookup is not supported for this database.";
  const std::vector<Case> cases = {
      {DatabaseType::Postgres,
       "Postgres stores the normalized query text in pg_stat_statements \u2014 the SQL shown above is the actual "
       "query template. Individual execution samples are not retained by default."},
      {DatabaseType::Redshift,
       "Postgres stores the normalized query text in pg_stat_statements \u2014 the SQL shown above is the actual "
       "query template. Individual execution samples are not retained by default."},
      {DatabaseType::Mssql,
       "SQL Server's dm_exec_query_stats captures the actual statement text \u2014 the SQL shown above is the real "
       "query, not a normalized template."},
      {DatabaseType::Sqlite, unsupported},
      {DatabaseType::Oracle, unsupported},
      {DatabaseType::MongoDb, unsupported},
      {DatabaseType::DynamoDb, unsupported},
      {DatabaseType::Mysql, "Invalid digest format"},
  };
  // Apart from MySQL, the digest makes no difference: an empty, a malformed and a well-formed one
  // get the same reason.
  for (const Case& c : cases) {
    for (const char* digest : {"", "ab' OR '1", "0a1b"}) {
      // 0a1b is well-formed, so MySQL would go on to look it up instead of refusing it; the next
      // test covers that path.
      if (c.kind == DatabaseType::Mysql && std::string_view(digest) == "0a1b") continue;
      const auto driver = as(c.kind);
      const auto sample = run_sync(PerformanceManager(driver).get_query_sample(digest));
      EXPECT_EQ(sample.sql, std::nullopt);
      EXPECT_EQ(sample.reason, c.reason) << core::debug_name(c.kind) << " " << digest;
      EXPECT_TRUE(driver->statements().empty());
    }
  }
}

// The lookup first asks which history consumers are on, then tries the long history and after it
// the per-thread one, leaving out a table that is off and stopping at the first text found.
TEST_F(TopQueriesManager, MysqlSamplesFollowTheEnabledConsumers) {
  const std::string aged = "Query has aged out of the history ring buffer \u2014 no recent execution found.";
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, std::string>> consumers;  // history, long; none: the check fails
    std::string long_text;  // slowest text in the long history; empty: no row with text
    std::string short_text;
    std::optional<std::string> sql;
    std::string reason;
    // The history tables expected to be queried, in order, without the check on the consumers.
    std::vector<std::string> tables_asked;
  };
  // Texts under a disabled consumer must not turn up: SELECT 3 sits in the long history while that
  // is off, so the sample stays empty. A failed check counts as both consumers on, and yes in
  // lower case counts as enabled.
  const std::vector<Case> cases = {
      {"found in the long history", std::pair{"YES", "YES"}, "SELECT 1", "", "SELECT 1", "", {"history_long"}},
      {"long empty, found per thread",
       std::pair{"yes", "yes"},
       "",
       "SELECT 2",
       "SELECT 2",
       "",
       {"history_long", "history"}},
      {"aged out", std::pair{"YES", "YES"}, "", "", std::nullopt, aged, {"history_long", "history"}},
      {"only per thread",
       std::pair{"YES", "NO"},
       "SELECT 3",
       "",
       std::nullopt,
       "events_statements_history_long is disabled on this instance (common on Aurora/RDS). Query may have aged out "
       "of the per-thread history buffer.",
       {"history"}},
      {"both off",
       std::pair{"NO", "NO"},
       "SELECT 4",
       "SELECT 4",
       std::nullopt,
       "Both events_statements_history and events_statements_history_long consumers are disabled on this instance.",
       {}},
      {"check fails", std::nullopt, "", "", std::nullopt, aged, {"history_long", "history"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto driver = as(DatabaseType::Mysql);
    driver->script([&](std::string_view sql) -> Answer {
      if (sql.find("setup_consumers") != std::string_view::npos) {
        if (!c.consumers) return std::unexpected(core::ZevrinDbError::query("SELECT command denied"));
        return rows_of({"NAME", "ENABLED"}, {{"events_statements_history", c.consumers->first},
                                             {"events_statements_history_long", c.consumers->second}});
      }
      // The long table's name begins with the short one's, so only a search for the long name
      // tells the two apart.
      const bool long_table = sql.find("events_statements_history_long") != std::string_view::npos;
      // A row with an empty text has to count as nothing found, so that the lookup moves on to the
      // next table.
      return rows_of({"SQL_TEXT"}, {{long_table ? c.long_text : c.short_text}});
    });
    const auto sample = run_sync(PerformanceManager(driver).get_query_sample("3fA9"));
    EXPECT_EQ(sample.sql, c.sql);
    // A sample carries either its text or a reason; once the text is found the reason must be
    // absent.
    EXPECT_EQ(sample.reason, c.sql ? std::nullopt : std::optional<std::string>(c.reason));
    const auto sent = driver->statements();
    std::vector<std::string> asked;
    // Statement 0 is the check on the consumers. The digest stands in the later ones as a quoted
    // literal with its mixed case kept, which is why its format is checked first.
    for (std::size_t i = 1; i < sent.size(); ++i) {
      EXPECT_NE(sent[i].find("WHERE DIGEST = '3fA9' AND SQL_TEXT IS NOT NULL ORDER BY TIMER_WAIT DESC LIMIT 1"),
                std::string::npos);
      asked.push_back(sent[i].find("_history_long") != std::string::npos ? "history_long" : "history");
    }
    EXPECT_EQ(asked, c.tables_asked);
  }
}

}  // namespace
}  // namespace zevrindb::perf
