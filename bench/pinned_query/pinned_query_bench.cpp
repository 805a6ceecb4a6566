// What a statement costs through the engine: execute_query on a session's
// pinned PostgreSQL backend (session lookup, execution guard, query engine,
// pinned-slot check, pipeline with its history and audit) against a plain
// libpq loop that sends the same text on one connection and reads every
// value. Server: the test server of ZEVRINDB_TEST_PG_*.
//   vs_libpq   execute_query time / libpq time, same statement, each side a
//              loop of statements, the two taken in alternating blocks within
//              one run; the bench's own time is execute_query's
// Statements: "SELECT 1" and a SELECT of 10,000 rows (both sides read all).
// Each engine statement completes into a plain flag that the loop runs the
// run time for, as a request handler awaits it; completing into a future
// cost a futex call and a wake-up check per statement that users never meet.
// Both sides' backends run on one CPU and the bench on another (see
// hold_backends_apart), so the two round trips cross the same way.
// goal: vs_libpq <= 1.5 (SELECT 1)

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/storage/memory_storage.hpp"
#include "zevrindb/testing/test_env.hpp"
#include "zevrindb/testing/test_servers.hpp"

namespace {

namespace asio = boost::asio;
namespace core = zevrindb::core;
namespace sdk = zevrindb::sdk;

constexpr std::uint32_t kRows = 10'000;
// Statements run back to back on each side, in alternating blocks of this
// many, so that both sides meet the same load on the machine.
constexpr int kBlock = 32;
constexpr const char* kStatements[] = {
    "SELECT 1",
    "SELECT g, md5(g::text) FROM generate_series(1, 10000) AS g",
};

// Runs the run time on this thread until `work` is done (the engine's own
// tasks keep it busy for ever).
template <typename T>
T run(asio::io_context& io, asio::awaitable<T> work) {
  std::optional<T> value;
  std::exception_ptr failure;
  bool done = false;
  asio::co_spawn(io, std::move(work), [&](std::exception_ptr error, T result) {
    failure = std::move(error);
    if (!failure) value.emplace(std::move(result));
    done = true;
  });
  // The completion handler, run by run_one, sets it.
  while (!done) io.run_one();  // NOLINT(bugprone-infinite-loop)
  if (failure) std::rethrow_exception(failure);
  return std::move(*value);
}

struct Setup {
  asio::io_context io;
  std::unique_ptr<sdk::ZevrinDb> engine;
  std::string token;
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn{nullptr, &PQfinish};
};

// Where the kernel puts the two server backends decides each side's round
// trip more than either client does: a backend that shares the bench's CPU
// answers SELECT 1 in about 40 us, one woken on another CPU in 150 to 250 us,
// and each side's backend lands apart, so the ratio swung from 0.5 to 5 between
// runs of one binary. Both backends are held to the last CPU the bench may use
// and the bench's thread to the first, so both sides make the same crossing,
// as a client and a server on different cores do. Without a second CPU all
// three share one.
void hold_backends_apart(Setup& s) {
  const auto pid = run(s.io, s.engine->query_execution().execute_query(s.token, "SELECT pg_backend_pid()"));
  if (!pid || std::get<core::QueryResult>(pid->value).rows.size() != 1) {
    std::fprintf(stderr, "no backend pid from the engine; the backends run where the kernel puts them\n");
    return;
  }
  const auto engine_backend = static_cast<pid_t>(std::get<core::QueryResult>(pid->value).rows[0].at(0).as_int());
  cpu_set_t own;
  if (sched_getaffinity(0, sizeof own, &own) != 0) return;
  int first = -1;
  int last = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &own)) continue;
    if (first < 0) first = cpu;
    last = cpu;
  }
  if (first < 0) return;
  const auto hold = [](pid_t pid, int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(pid, sizeof one, &one) != 0) {
      std::fprintf(stderr, "could not hold process %d to CPU %d; the figure depends on where it runs\n",
                   static_cast<int>(pid), cpu);
    }
  };
  hold(0, first);
  hold(engine_backend, last);
  hold(PQbackendPID(s.conn.get()), last);
}

// None when the test server's address is not in the environment.
Setup* setup() {
  static const std::unique_ptr<Setup> shared = []() -> std::unique_ptr<Setup> {
    if (std::getenv("ZEVRINDB_TEST_PG_HOST") == nullptr || std::getenv("ZEVRINDB_TEST_PG_PORT") == nullptr) {
      return nullptr;
    }
    auto s = std::make_unique<Setup>();
    s->engine = sdk::ZevrinDb::builder()
                    .registry(zevrindb::drivers::with_builtin_factories())
                    .storage(std::make_shared<zevrindb::storage::InMemoryStorage>())
                    .build(s->io.get_executor());
    // The user's select limit lets every row through, as the libpq loop reads them all.
    auto profile = run(s->io, s->engine->storage_repo()->load_profile("shared"));
    if (!profile) return nullptr;
    profile->settings.default_select_limit = kRows;
    s->engine->storage_repo()->save_profile_cached("shared", std::move(*profile));

    const auto info = zevrindb::testing::test_server_info("PG", core::DatabaseType::Postgres);
    auto token = run(s->io, s->engine->connector().connect_with_context_inner(info, {}));
    if (!token) return nullptr;
    s->token = std::move(*token);

    s->conn.reset(PQconnectdb(zevrindb::testing::postgres_conninfo().c_str()));
    if (PQstatus(s->conn.get()) != CONNECTION_OK) return nullptr;
    hold_backends_apart(*s);
    return s;
  }();
  return shared.get();
}

// One statement over libpq, every value read; false on a failed statement.
bool libpq_once(PGconn* conn, const char* sql) {
  const std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn, sql), &PQclear);
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) return false;
  std::size_t bytes = 0;
  const int rows = PQntuples(result.get());
  const int columns = PQnfields(result.get());
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      benchmark::DoNotOptimize(PQgetvalue(result.get(), row, column));
      bytes += static_cast<std::size_t>(PQgetlength(result.get(), row, column));
    }
  }
  benchmark::DoNotOptimize(bytes);
  return true;
}

std::size_t rows_of(const core::DbResult<core::ExecutionResult>& result) {
  return result ? std::get<core::QueryResult>(result->value).rows.size() : 0;
}

void BM_LibpqLoop(benchmark::State& state) {
  Setup* s = setup();
  if (s == nullptr) {
    state.SkipWithError("ZEVRINDB_TEST_PG_* not set or the server did not answer");
    return;
  }
  const char* sql = kStatements[state.range(0)];
  for (auto _ : state) {
    if (!libpq_once(s->conn.get(), sql)) {
      state.SkipWithError(PQerrorMessage(s->conn.get()));
      return;
    }
  }
  state.SetLabel(state.range(0) == 0 ? "SELECT 1" : "10000 rows");
}

void BM_ExecuteQuery(benchmark::State& state) {
  Setup* s = setup();
  if (s == nullptr) {
    state.SkipWithError("ZEVRINDB_TEST_PG_* not set or the server did not answer");
    return;
  }
  const char* sql = kStatements[state.range(0)];
  const std::size_t expected_rows = state.range(0) == 0 ? 1 : kRows;
  // The first statement opens the pinned backend; it is not measured.
  if (rows_of(run(s->io, s->engine->query_execution().execute_query(s->token, sql))) != expected_rows) {
    state.SkipWithError("the statement did not return every row");
    return;
  }
  double libpq = 0.0;
  double libpq_runs = 0.0;
  double elapsed = 0.0;
  std::int64_t done_runs = 0;  // state.iterations() stays 0 inside the loop
  for (auto _ : state) {
    if (done_runs++ % kBlock == 0) {
      const auto before = std::chrono::steady_clock::now();
      for (int i = 0; i < kBlock; ++i) libpq_once(s->conn.get(), sql);
      libpq += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
      libpq_runs += kBlock;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto result = run(s->io, s->engine->query_execution().execute_query(s->token, sql));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    elapsed += took;
    state.SetIterationTime(took);
    if (rows_of(result) != expected_rows) {
      state.SkipWithError("the statement did not return every row");
      return;
    }
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["vs_libpq"] = (elapsed / runs) / (libpq / libpq_runs);
  state.counters["engine_us"] = elapsed / runs * 1e6;
  state.counters["libpq_us"] = libpq / libpq_runs * 1e6;
  state.SetLabel(state.range(0) == 0 ? "SELECT 1" : "10000 rows");
}

BENCHMARK(BM_LibpqLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExecuteQuery)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
