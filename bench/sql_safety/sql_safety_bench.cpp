// Throughput of the SQL splitter, the safety classifier (analyze plus the
// read-only test) and the credential redaction on generated 1 MiB and 4 MiB
// scripts of each dialect, with sqlite3_complete over the same text as the
// baseline, each run beside ours in every iteration:
//   bytes_per_second     BM_Split: goal: bytes_per_second >= 300000000
//                        BM_AnalyzeAndReadOnly: goal: bytes_per_second >= 100000000
//   vs_sqlite3_complete  BM_Split: split time / sqlite3_complete time over the same text
//   four_vs_one          BM_*Linear: 4 MiB time / 1 MiB time: goal: four_vs_one <= 4.2

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zevrindb/bench/paired_rounds.hpp"
#include "zevrindb/core/query_redaction.hpp"
#include "zevrindb/core/sql_lex.hpp"
#include "zevrindb/ops/query/safety.hpp"

namespace {

using zevrindb::core::SqlLexicalRules;
namespace core = zevrindb::core;
namespace safety = zevrindb::ops::query::safety;

// One row of the benchmark matrix. Its index in dialects() is the benchmark argument, `rules` go
// to the code under test, and `name` ends up as the label of the result.
struct Dialect {
  const char* name;
  SqlLexicalRules rules;
  std::vector<std::string> statements;  // repeated in turn to fill the script
};

// Constructs that hide semicolons or quotes in strings and comments, shared by the dialects. Every
// text ends in a newline because the texts are joined directly: without it the `-- trailing
// comment` of the first would swallow the statement after it. This vector must stay above the
// BENCHMARK lines, whose Apply calls already read it through dialects() during static
// initialisation.
const std::vector<std::string> kCommon = {
    "SELECT id, name FROM users WHERE name = 'o''brien' AND id > 42; -- trailing comment\n",
    "/* block comment; with a separator */ UPDATE t SET a = a + 1 WHERE id = 7;\n",
    "INSERT INTO t (a, b) VALUES (1, 'x;y'), (2, \"quoted; name\");\n",
    "SELECT s . t, count(*) FROM s.t GROUP BY 1 HAVING count(*) > 1.5e3;\n",
};

// The dialect's own statements come first, so they open the script and then recur once per cycle.
std::vector<std::string> with_common(std::vector<std::string> own) {
  own.insert(own.end(), kCommon.begin(), kCommon.end());
  return own;
}

// Built on the first call, which comes from Arguments while the benchmarks register, before main
// runs. A new entry here is picked up by all the benchmarks, since both argument functions loop
// over size().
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

// Builds a script once per dialect and size and hands out a reference to the cached text. std::map
// never moves its nodes, so a reference stays valid when another script is added; linear() relies
// on that when it holds two at once. Whole statements are appended until the size is reached, so
// the text may run over by less than one statement and is never cut inside a string or comment.
// With postgres, two own and four common texts make a cycle of six, so i = 6 starts again at the
// first.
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
  // The script was fetched above, so building it on first use stays out of the timed loop.
  for (auto _ : state) fn(text, rules);
  // Counts the real length of the text, which can be slightly above the size asked for.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(dialects()[dialect].name);
}

void sqlite_complete(const std::string& text) { benchmark::DoNotOptimize(sqlite3_complete(text.c_str())); }

void split(const std::string& text, const SqlLexicalRules& rules) {
  benchmark::DoNotOptimize(core::split_statements(text, rules, {}));
}

// Both calls read the whole text, yet the throughput counts its bytes once, so the figure is for
// the pair together.
void analyze_and_read_only(const std::string& text, const SqlLexicalRules& rules) {
  benchmark::DoNotOptimize(safety::DangerousStatementDetector::analyze(text, rules));
  benchmark::DoNotOptimize(safety::DangerousStatementDetector::read_only_violation(text, rules));
}

// Does not go through over_script because each round must also time the sqlite3_complete baseline
// on the same text.
void BM_Split(benchmark::State& state) {
  const auto dialect = static_cast<std::size_t>(state.range(0));
  const std::string& text = script(dialect, static_cast<std::size_t>(state.range(1)));
  const SqlLexicalRules& rules = dialects()[dialect].rules;
  zevrindb::bench::paired_rounds(
      state, "vs_sqlite3_complete", [&] { split(text, rules); }, [&] { sqlite_complete(text); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetLabel(dialects()[dialect].name);
}

void BM_AnalyzeAndReadOnly(benchmark::State& state) { over_script(state, analyze_and_read_only); }

// The 4 MiB script against the 1 MiB one of the same dialect, in turn.
template <void (*Fn)(const std::string&, const SqlLexicalRules&)>
void linear(benchmark::State& state) {
  // Only the dialect is a benchmark argument here, as Dialects registers no size; asking for
  // range(1) would be out of bounds. Time that grows in proportion to the input gives a ratio of
  // about 4.
  const auto dialect = static_cast<std::size_t>(state.range(0));
  const std::string& large = script(dialect, static_cast<std::size_t>(kFourMiB));
  const std::string& small = script(dialect, static_cast<std::size_t>(kOneMiB));
  const SqlLexicalRules& rules = dialects()[dialect].rules;
  zevrindb::bench::paired_rounds(state, "four_vs_one", [&] { Fn(large, rules); }, [&] { Fn(small, rules); });
  // Only the large script counts towards throughput, although each round also runs the small one.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * large.size()));
  state.SetLabel(dialects()[dialect].name);
}

void BM_SplitLinear(benchmark::State& state) { linear<split>(state); }
void BM_AnalyzeLinear(benchmark::State& state) { linear<analyze_and_read_only>(state); }

// Redaction takes no dialect rules, so the dialect changes only the text it reads.
void BM_Redact(benchmark::State& state) {
  over_script(state, [](const std::string& text, const SqlLexicalRules&) {
    benchmark::DoNotOptimize(core::redact_credentials(text));
  });
}

// Registers each dialect with each size: six dialects and two sizes make 12 runs per benchmark.
void Arguments(benchmark::internal::Benchmark* b) {
  for (std::int64_t d = 0; d < static_cast<std::int64_t>(dialects().size()); ++d) {
    for (const std::int64_t bytes : {kOneMiB, kFourMiB}) b->Args({d, bytes});
  }
  b->ArgNames({"dialect", "bytes"})->Unit(benchmark::kMillisecond);
}

// Sets manual time itself, so the two Linear registrations need not; Arguments leaves the clock to
// each BENCHMARK line.
void Dialects(benchmark::internal::Benchmark* b) {
  for (std::int64_t d = 0; d < static_cast<std::int64_t>(dialects().size()); ++d) b->Args({d});
  b->ArgNames({"dialect"})->Unit(benchmark::kMillisecond)->UseManualTime();
}

BENCHMARK(BM_Split)->Apply(Arguments)->UseManualTime();
BENCHMARK(BM_AnalyzeAndReadOnly)->Apply(Arguments)->UseRealTime();
BENCHMARK(BM_Redact)->Apply(Arguments)->UseRealTime();
BENCHMARK(BM_SplitLinear)->Apply(Dialects);
BENCHMARK(BM_AnalyzeLinear)->Apply(Dialects);

}  // namespace

BENCHMARK_MAIN();
