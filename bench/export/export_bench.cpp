// Table export's whole path: GET /api/export/download of 100,000 rows of
// int8, text, numeric, timestamp and JSON as CSV through the real server over
// loopback HTTP, against `psql -c "\copy (SELECT ...) TO STDOUT WITH CSV"`
// writing the same rows to /dev/null (ZEVRINDB_TEST_PG_*). The ratio is
// printed at the end.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "middleware/engine_auth_view.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/auth/store.hpp"
#include "zevrindb/bench/ratio_reporter.hpp"
#include "zevrindb/bench/test_servers.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/drivers/registry.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace {

namespace server = zevrindb::server;
namespace core = zevrindb::core;

constexpr std::uint32_t kRows = 100'000;
constexpr const char* kTable = "zevrindb_bench_export";

std::unique_ptr<server::testing::TestServer> g_server;
std::string g_cookie;
std::string g_target;
std::string g_client;

void BM_ExportRoute(benchmark::State& state) {
  server::testing::HttpClient client(g_server->port());
  for (auto _ : state) {
    const auto response = client.request("GET", g_target, {{"cookie", g_cookie}}, "");
    if (response.status != 200 || response.body.size() < kRows * 10) {
      state.SkipWithError(("the route failed: " + response.body.substr(0, 200)).c_str());
      return;
    }
    benchmark::DoNotOptimize(response.body.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_PsqlCopy(benchmark::State& state) {
  const std::string command = g_client + " > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("psql failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_ExportRoute)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();
BENCHMARK(BM_PsqlCopy)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  boost::asio::io_context tasks;
  auto work = boost::asio::make_work_guard(tasks);
  std::thread tasks_thread([&] { tasks.run(); });

  zevrindb::sdk::ZevrinDb::Parts parts{};
  parts.registry = zevrindb::drivers::with_builtin_factories();
  parts.session_manager = std::make_shared<zevrindb::auth::SessionManager>(
      tasks.get_executor(), zevrindb::auth::InMemorySessionStore::with_default_ttl(3600), zevrindb::auth::AuthConfig{});
  parts.session_ttl_secs = 3600;
  auto engine = std::make_shared<zevrindb::sdk::ZevrinDb>(std::move(parts));

  const core::ConnectionInfo pg = zevrindb::bench::test_server_info("PG", core::DatabaseType::Postgres);
  auto token = zevrindb::testing::run_sync(engine->connect_with_context_inner(pg, {}));
  if (!token) {
    fmt::print(stderr, "cannot connect: {}\n", token.error().message());
    return 1;
  }
  const std::string setup = fmt::format(
      "CREATE UNLOGGED TABLE IF NOT EXISTS {} AS SELECT g::int8 AS id, md5(g::text) AS label, "
      "(g * 1.25)::numeric(14,2) AS amount, timestamptz '2024-01-01 00:00:00+00' + g * interval '1 second' AS at, "
      "jsonb_build_object('n', g, 'tag', 'tag-' || (g % 10)) AS doc FROM generate_series(1, {}) g",
      kTable, kRows);
  if (auto done = engine->session_handles(*token)->driver->execute(setup); !done) {
    fmt::print(stderr, "{}: {}\n", setup, done.error().message());
    return 1;
  }
  g_cookie = "zevrindb_session=" + *token;
  g_target = fmt::format("/api/export/download?schema=public&table={}&format=csv&max_rows={}", kTable, kRows);
  g_client = zevrindb::bench::psql_command(pg) +
             fmt::format(" -c '\\copy (SELECT id, label, amount, at, doc FROM {}) TO STDOUT WITH CSV HEADER'", kTable);

  zevrindb::server::AppState state = server::testing::desktop_state();
  state.engine = engine;
  state.auth_engine = std::make_shared<zevrindb::server::EngineAuthView>(engine);
  g_server = std::make_unique<server::testing::TestServer>(zevrindb::server::build_router(std::move(state)), 4);

  benchmark::Initialize(&argc, argv);
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("GET /api/export/download CSV / psql \\copy CSV, 100,000 mixed rows", "BM_ExportRoute",
                       "BM_PsqlCopy");
  benchmark::Shutdown();

  g_server.reset();
  engine.reset();
  work.reset();
  tasks.stop();
  tasks_thread.join();
  return 0;
}
