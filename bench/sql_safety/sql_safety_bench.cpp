// Throughput of the SQL splitter, the safety classifier (analyze plus the
// read-only test) and the credential redaction on generated 1 MiB and 4 MiB
// scripts of each dialect, with sqlite3_complete over the same text as the
// baseline. After the table, the shared ratio reporter prints per dialect:
//   split / sqlite3_complete   at 1 MiB and 4 MiB (goal: at most 3 on SQLite text)
//   4 MiB / 1 MiB              for split, analyze and redaction (near 4 when linear)
//   analyze / split            what the classifier costs over one split
// On a shared machine run it with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true: the ratios then set each
// benchmark's fastest repetition against the other's.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zevrindb/bench/ratio_reporter.hpp"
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

constexpr std::int64_t kOneMiB = std::int64_t{1} << 20;
constexpr std::int64_t kFourMiB = std::int64_t{4} << 20;

// Runs `fn` over the script of the benchmark's dialect and size.
template <class Fn>
void over_script(benchmark::State& state, Fn&& fn) {
  const auto dialect = static_cast<std::size_t>(state.range(0));
  const auto bytes = static_cast<std::size_t>(state.range(1));
  const std::string& text = script(dialect, bytes);
  const SqlLexicalRules& rules = dialects()[dialect].rules;
  for (auto _ : state) fn(text, rules);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(dialects()[dialect].name);
}

void BM_SqliteComplete(benchmark::State& state) {
  over_script(state, [](const std::string& text, const SqlLexicalRules&) {
    benchmark::DoNotOptimize(sqlite3_complete(text.c_str()));
  });
}

void BM_Split(benchmark::State& state) {
  over_script(state, [](const std::string& text, const SqlLexicalRules& rules) {
    benchmark::DoNotOptimize(core::split_statements(text, rules, {}));
  });
}

void BM_AnalyzeAndReadOnly(benchmark::State& state) {
  over_script(state, [](const std::string& text, const SqlLexicalRules& rules) {
    benchmark::DoNotOptimize(safety::DangerousStatementDetector::analyze(text, rules));
    benchmark::DoNotOptimize(safety::DangerousStatementDetector::read_only_violation(text, rules));
  });
}

void BM_Redact(benchmark::State& state) {
  over_script(state, [](const std::string& text, const SqlLexicalRules&) {
    benchmark::DoNotOptimize(core::redact_credentials(text));
  });
}

void Arguments(benchmark::internal::Benchmark* b) {
  for (std::int64_t d = 0; d < static_cast<std::int64_t>(dialects().size()); ++d) {
    for (const std::int64_t bytes : {kOneMiB, kFourMiB}) b->Args({d, bytes});
  }
  b->ArgNames({"dialect", "bytes"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_SqliteComplete)->Apply(Arguments);
BENCHMARK(BM_Split)->Apply(Arguments);
BENCHMARK(BM_AnalyzeAndReadOnly)->Apply(Arguments);
BENCHMARK(BM_Redact)->Apply(Arguments);

std::string run_name(const char* benchmark, std::size_t dialect, std::int64_t bytes) {
  return fmt::format("{}/dialect:{}/bytes:{}/real_time", benchmark, dialect, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (std::size_t d = 0; d < dialects().size(); ++d) {
    const char* name = dialects()[d].name;
    for (const std::int64_t bytes : {kOneMiB, kFourMiB}) {
      reporter.print_ratio(fmt::format("{} split / sqlite3_complete, {} MiB", name, bytes >> 20),
                           run_name("BM_Split", d, bytes), run_name("BM_SqliteComplete", d, bytes));
    }
    for (const char* benchmark : {"BM_Split", "BM_AnalyzeAndReadOnly", "BM_Redact"}) {
      reporter.print_ratio(fmt::format("{} {} 4 MiB / 1 MiB", name, benchmark), run_name(benchmark, d, kFourMiB),
                           run_name(benchmark, d, kOneMiB));
    }
    reporter.print_ratio(fmt::format("{} analyze and read-only / split, 1 MiB", name),
                         run_name("BM_AnalyzeAndReadOnly", d, kOneMiB), run_name("BM_Split", d, kOneMiB));
  }
  benchmark::Shutdown();
  return 0;
}
