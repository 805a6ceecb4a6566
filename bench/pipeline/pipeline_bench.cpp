// What the query pipeline costs on top of the driver, and what the document
// and key-value classifiers cost on large texts. Ratios measured in the same
// run:
//   vs_direct  run_pipeline time / execute_with_limits on the same pinned
//              session with the same text, each side a loop of statements,
//              the two taken in alternating blocks within one run (SQLite
//              file through the SQLite driver; PostgreSQL of ZEVRINDB_TEST_PG_*, skipped when those are
//              not set); the bench's own time is the pipeline's
//   vs_split   classifier time / one split_statements pass over the same text
// goal: vs_direct <= 3 (SQLite SELECT 1), vs_direct <= 1.5 (PostgreSQL SELECT 1)

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "zevrindb/bench/seconds_per_run.hpp"
#include "zevrindb/core/sql_lex.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/driver_sqlite/driver.hpp"
#include "zevrindb/ops/query/query_engine.hpp"
#include "zevrindb/ops/query/safety/document_danger_detector.hpp"
#include "zevrindb/ops/query/safety/kv_danger_detector.hpp"

namespace {

namespace asio = boost::asio;
namespace core = zevrindb::core;
namespace query = zevrindb::ops::query;
namespace safety = zevrindb::ops::query::safety;

constexpr std::uint32_t kRows = 10'000;
// Statements run back to back on each side, in alternating blocks of this
// many, so that both sides meet the same load on the machine.
constexpr int kBlock = 32;

class NullAuditLog final : public core::AuditLog {
 public:
  asio::awaitable<std::expected<void, core::ZevrinDbError>> log(core::AuditEntry) override {
    co_return std::expected<void, core::ZevrinDbError>();
  }
};

using zevrindb::bench::seconds_per_run;

struct Backend {
  std::shared_ptr<const core::DatabaseDriver> driver;
  std::shared_ptr<const core::DbSession> session;
  std::string select_rows;  // a SELECT of kRows rows
};

const Backend& sqlite_backend() {
  static const Backend backend = [] {
    const auto path =
        std::filesystem::temp_directory_path() / ("zevrindb-bench-pipeline-" + std::to_string(getpid()) + ".db");
    std::filesystem::remove(path);
    auto driver = zevrindb::driver_sqlite::SqliteDriver::open(
        {.path = path.string(), .read_only = false, .pool = {}, .create = true});
    if (!driver) std::abort();
    const auto filled = (*driver)->seed_from_sql(
        "CREATE TABLE n (x INTEGER, label TEXT);"
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 10000)"
        " INSERT INTO n SELECT x, hex(randomblob(16)) FROM c;");
    if (!filled) std::abort();
    std::shared_ptr<const core::DatabaseDriver> shared(std::move(*driver));
    auto session = shared->open_session();
    if (!session) std::abort();
    // Removed at exit: the pool may open the file again while the bench runs.
    static const struct Remove {
      std::filesystem::path path;
      ~Remove() { std::filesystem::remove(path); }
    } remove{path};
    return Backend{shared, std::shared_ptr<const core::DbSession>(std::move(*session)), "SELECT x, label FROM n"};
  }();
  return backend;
}

// None when the test server's address is not in the environment.
const Backend* postgres_backend() {
  static const std::optional<Backend> backend = []() -> std::optional<Backend> {
    const char* host = std::getenv("ZEVRINDB_TEST_PG_HOST");
    const char* port = std::getenv("ZEVRINDB_TEST_PG_PORT");
    if (!host || !port) return std::nullopt;
    core::ConnectionInfo info;
    info.host = host;
    info.port = static_cast<std::uint16_t>(std::atoi(port));
    info.username = std::getenv("ZEVRINDB_TEST_PG_USER") ? std::getenv("ZEVRINDB_TEST_PG_USER") : "";
    info.password =
        core::SecretString(std::getenv("ZEVRINDB_TEST_PG_PASSWORD") ? std::getenv("ZEVRINDB_TEST_PG_PASSWORD") : "");
    info.database = std::getenv("ZEVRINDB_TEST_PG_DB") ? std::getenv("ZEVRINDB_TEST_PG_DB") : "";
    info.ssl_mode = core::SslMode::disable;
    auto driver = zevrindb::driver_postgres::PostgresDriverFactory::build(info, false);
    if (!driver) return std::nullopt;
    std::shared_ptr<const core::DatabaseDriver> shared(std::move(*driver));
    auto session = shared->open_session();
    if (!session) return std::nullopt;
    return Backend{shared, std::shared_ptr<const core::DbSession>(std::move(*session)),
                   "SELECT g, md5(g::text) FROM generate_series(1, 10000) AS g"};
  }();
  return backend ? &*backend : nullptr;
}

// args: backend (0 SQLite, 1 PostgreSQL), statement (0 "SELECT 1", 1 kRows rows).
void BM_PipelineOverhead(benchmark::State& state) {
  const Backend* backend = state.range(0) == 0 ? &sqlite_backend() : postgres_backend();
  if (backend == nullptr) {
    state.SkipWithError("ZEVRINDB_TEST_PG_* not set or the server did not answer");
    return;
  }
  const std::string sql = state.range(1) == 0 ? "SELECT 1" : backend->select_rows;
  query::QueryLimits limits;
  limits.select_limit = kRows;  // both sides fetch every row
  limits.max_rows = kRows;
  const auto engine = query::QueryEngine::with_history(backend->driver, limits, std::make_shared<NullAuditLog>(),
                                                       "bench", std::make_shared<query::QueryHistory>(250));
  asio::io_context io;
  double direct = 0.0;
  double direct_runs = 0.0;
  double elapsed = 0.0;
  std::int64_t done_runs = 0;  // state.iterations() stays 0 inside the loop
  for (auto _ : state) {
    if (done_runs++ % kBlock == 0) {
      const auto before = std::chrono::steady_clock::now();
      for (int i = 0; i < kBlock; ++i) {
        benchmark::DoNotOptimize(backend->session->execute_with_limits(sql, kRows, std::nullopt));
      }
      direct += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
      direct_runs += kBlock;
    }
    const auto start = std::chrono::steady_clock::now();
    auto done = asio::co_spawn(io, engine.run_pipeline(backend->session, sql), asio::use_future);
    io.run();
    io.restart();
    if (!done.get()) state.SkipWithError("statement failed");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    elapsed += took;
    state.SetIterationTime(took);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["vs_direct"] = (elapsed / runs) / (direct / direct_runs);
  state.counters["pipeline_us"] = elapsed / runs * 1e6;
  state.counters["direct_us"] = direct / direct_runs * 1e6;
  state.SetLabel(std::string(state.range(0) == 0 ? "sqlite " : "postgres ") +
                 (state.range(1) == 0 ? "SELECT 1" : "10000 rows"));
}

std::string fill(std::size_t bytes, std::initializer_list<const char*> lines) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) text += *(lines.begin() + i % lines.size());
  return text;
}

const std::string& document_text() {
  static const std::string text =
      fill(1u << 20, {
                         "db.users.find({name: 'x', age: {$gt: 30}}).sort({name: 1}).limit(5)\n",
                         "// a comment line\n",
                         "db.orders.aggregate([{$match: {status: \"open\"}}, {$group: {_id: \"$user\"}}])\n",
                     });
  return text;
}

const std::string& kv_text() {
  static const std::string text =
      fill(1u << 20, {
                         "SELECT * FROM \"Music\" WHERE Artist = 'No One You Know' AND SongTitle = 'Call Me Today';\n",
                         "-- a comment; with a separator\n",
                         "UPDATE Music SET AwardsWon = 1 WHERE Artist = 'Acme Band';\n",
                     });
  return text;
}

template <class Fn>
void against_split(benchmark::State& state, const std::string& text, Fn&& classify) {
  const double split =
      seconds_per_run([&] { benchmark::DoNotOptimize(core::split_statements(text, core::kDefaultLexicalRules, {})); });
  double elapsed = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    classify();
    elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["vs_split"] = elapsed / static_cast<double>(state.iterations()) / split;
}

void BM_DocumentClassifier(benchmark::State& state) {
  const std::string& text = document_text();
  against_split(state, text, [&] {
    benchmark::DoNotOptimize(safety::DocumentDangerDetector::analyze(text));
    benchmark::DoNotOptimize(safety::DocumentDangerDetector::is_read_only(text));
  });
}

void BM_KvClassifier(benchmark::State& state) {
  const std::string& text = kv_text();
  against_split(state, text, [&] {
    benchmark::DoNotOptimize(safety::KvDangerDetector::analyze(text));
    benchmark::DoNotOptimize(safety::KvDangerDetector::is_read_only(text));
  });
}

BENCHMARK(BM_PipelineOverhead)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"backend", "statement"})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();
BENCHMARK(BM_DocumentClassifier)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KvClassifier)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
