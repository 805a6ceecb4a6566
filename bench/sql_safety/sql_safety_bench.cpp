// Throughput of the SQL splitter, the safety classifier and the credential
// redaction on generated 1 MiB and 4 MiB scripts of each dialect. Besides
// MB/s, each benchmark reports ratios measured in the same run:
//   vs_sqlite_complete  split time / sqlite3_complete over the same text
//   vs_split            time / one split pass over the same text
//   vs_1MiB             4 MiB time / 1 MiB time (near 4 when linear)

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zevrindb/bench/seconds_per_run.hpp"
#include "zevrindb/core/query_redaction.hpp"
#include "zevrindb/core/sql_lex.hpp"
#include "zevrindb/ops/query/safety.hpp"

namespace {

using zevrindb::core::SqlLexicalRules;
namespace core = zevrindb::core;
namespace safety = zevrindb::ops::query::safety;

struct Dialect {
  const char* name;
  SqlLexicalRules rules;
  std::vector<std::string> statements;  // repeated in turn to fill the script
};

const std::vector<std::string> kCommon = {
    "SELECT id, name FROM users WHERE name = 'o''brien' AND id > 42; -- trailing comment\n",
    "/* block comment; with a separator */ UPDATE t SET a = a + 1 WHERE id = 7;\n",
    "INSERT INTO t (a, b) VALUES (1, 'x;y'), (2, \"quoted; name\");\n",
    "SELECT s . t, count(*) FROM s.t GROUP BY 1 HAVING count(*) > 1.5e3;\n",
};

std::vector<std::string> with_common(std::vector<std::string> own) {
  own.insert(own.end(), kCommon.begin(), kCommon.end());
  return own;
}

const std::vector<Dialect>& dialects() {
  static const std::vector<Dialect> all = {
      {"postgres", core::kPostgresLexicalRules,
       with_common({"DO $$ BEGIN PERFORM 1; END $$;\n", "SELECT E'a\\'b', $1::int /* a /* nested */ c */;\n"})},
      {"redshift", core::kRedshiftLexicalRules, with_common({"SELECT $tag$;$tag$, E'x\\'y';\n"})},
      {"mysql", core::kMysqlLexicalRules,
       with_common({"SELECT `col;x` FROM t # hash comment\n;\n", "/*!40101 SET NAMES utf8 */;\n"})},
      {"sqlite", core::kSqliteLexicalRules, with_common({"SELECT [a;b], `c` FROM t;\n"})},
      {"mssql", core::kMssqlLexicalRules, with_common({"SELECT [a;b] FROM t WITH (NOLOCK);\n"})},
      {"oracle", core::kOracleLexicalRules, with_common({"SELECT q'[it's;]' FROM dual;\n"})},
  };
  return all;
}

const std::string& script(std::size_t dialect, std::size_t bytes) {
  static std::map<std::pair<std::size_t, std::size_t>, std::string> cache;
  std::string& text = cache[{dialect, bytes}];
  if (text.empty()) {
    const auto& statements = dialects()[dialect].statements;
    for (std::size_t i = 0; text.size() < bytes; ++i) text += statements[i % statements.size()];
  }
  return text;
}

using zevrindb::bench::seconds_per_run;

double split_seconds(std::size_t dialect, std::size_t bytes) {
  const std::string& text = script(dialect, bytes);
  const SqlLexicalRules& rules = dialects()[dialect].rules;
  return seconds_per_run([&] { benchmark::DoNotOptimize(core::split_statements(text, rules, {})); });
}

// Runs `fn` as the benchmark body and reports its time against one split pass.
template <class Fn>
void measure(benchmark::State& state, std::size_t dialect, std::size_t bytes, Fn&& fn, bool against_split) {
  using Clock = std::chrono::steady_clock;
  const double split = against_split ? split_seconds(dialect, bytes) : 0.0;
  double elapsed = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    fn();
    elapsed += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  if (against_split) state.counters["vs_split"] = elapsed / static_cast<double>(state.iterations()) / split;
}

void BM_Split(benchmark::State& state) {
  const auto dialect = static_cast<std::size_t>(state.range(0));
  const auto bytes = static_cast<std::size_t>(state.range(1));
  const std::string& text = script(dialect, bytes);
  const SqlLexicalRules& rules = dialects()[dialect].rules;
  const double complete = seconds_per_run([&] { benchmark::DoNotOptimize(sqlite3_complete(text.c_str())); });
  const double smaller = bytes > (1u << 20) ? split_seconds(dialect, 1u << 20) : 0.0;
  double elapsed = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(core::split_statements(text, rules, {}));
    elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double per_run = elapsed / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["vs_sqlite_complete"] = per_run / complete;
  if (smaller > 0.0) state.counters["vs_1MiB"] = per_run / smaller;
  state.SetLabel(dialects()[dialect].name);
}

void BM_AnalyzeAndReadOnly(benchmark::State& state) {
  const auto dialect = static_cast<std::size_t>(state.range(0));
  const auto bytes = static_cast<std::size_t>(state.range(1));
  const std::string& text = script(dialect, bytes);
  const SqlLexicalRules& rules = dialects()[dialect].rules;
  measure(state, dialect, bytes, [&] {
    benchmark::DoNotOptimize(safety::DangerousStatementDetector::analyze(text, rules));
    benchmark::DoNotOptimize(safety::DangerousStatementDetector::read_only_violation(text, rules));
  }, true);
  state.SetLabel(dialects()[dialect].name);
}

void BM_Redact(benchmark::State& state) {
  const auto dialect = static_cast<std::size_t>(state.range(0));
  const auto bytes = static_cast<std::size_t>(state.range(1));
  const std::string& text = script(dialect, bytes);
  measure(state, dialect, bytes, [&] { benchmark::DoNotOptimize(core::redact_credentials(text)); }, true);
  state.SetLabel(dialects()[dialect].name);
}

void Arguments(benchmark::internal::Benchmark* b) {
  for (std::int64_t d = 0; d < static_cast<std::int64_t>(dialects().size()); ++d) {
    for (const std::int64_t bytes : {std::int64_t{1} << 20, std::int64_t{4} << 20}) b->Args({d, bytes});
  }
  b->ArgNames({"dialect", "bytes"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Split)->Apply(Arguments);
BENCHMARK(BM_AnalyzeAndReadOnly)->Apply(Arguments);
BENCHMARK(BM_Redact)->Apply(Arguments);

}  // namespace
