// What turning rows into cells costs: one 100,000-row, 10-column mixed result
// from the scripted peer (sent pre-built, so the peer is not the bottleneck),
// read by the driver's execute_with_max_rows and by the bare tds client, which
// only decodes, the two timed side by side (vs_tds is their ratio).
// goal: vs_tds <= 1.5
#include <benchmark/benchmark.h>

#include <memory>

#include "tds/client.hpp"
#include "zevrindb/bench/paired.hpp"
#include "zevrindb/driver_mssql/factory.hpp"
#include "zevrindb/testing/scripted_peer.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace {

constexpr int kRows = 100000;
constexpr const char* kQuery = "select big";

std::unique_ptr<zevrindb::testing::ScriptedPeer> g_peer;

void BM_DriverVsTdsClient(benchmark::State& state) {
  zevrindb::core::ConnectionInfo info;
  info.database_type = zevrindb::core::DatabaseType::Mssql;
  info.host = "127.0.0.1";
  info.port = g_peer->port();
  info.username = "bench";
  info.password = zevrindb::core::SecretString("bench");
  zevrindb::core::MssqlAdvancedOptions options;
  options.encrypt = false;
  info.advanced_options = zevrindb::core::AdvancedOptions(options);
  auto driver = zevrindb::driver_mssql::build(info, {}, {});
  if (!driver) {
    state.SkipWithError(driver.error().message().c_str());
    return;
  }
  tds::Config config;
  config.host = "127.0.0.1";
  config.port = g_peer->port();
  config.encryption = tds::Encryption::None;
  config.auth = tds::SqlLogin{"bench", tds::Secret("bench")};
  auto client = tds::Client::connect(config);
  if (!client) {
    state.SkipWithError(client.error().display().c_str());
    return;
  }
  const auto through_driver = [&] {
    auto result = (*driver)->execute_with_max_rows(kQuery, kRows);
    const auto* rows = result ? std::get_if<zevrindb::core::QueryResult>(&result->value) : nullptr;
    if (rows == nullptr || rows->rows.size() != kRows) {
      state.SkipWithError("the driver did not read every row");
      return false;
    }
    benchmark::DoNotOptimize(rows->rows.back().back());
    return true;
  };
  const auto through_client = [&] {
    // The same request the driver sends for a SELECT, read row by row.
    auto stream = client->query(kQuery);
    long rows = 0;
    while (stream) {
      auto item = stream->next();
      if (!item || !*item) break;
      if (const auto* row = std::get_if<tds::Row>(&**item)) {
        benchmark::DoNotOptimize(row->value(9));
        ++rows;
      }
    }
    if (rows != kRows) {
      state.SkipWithError("the TDS client did not read every row");
      return false;
    }
    return true;
  };
  zevrindb::bench::run_paired(state, {"driver_ms", "tds_ms", "vs_tds"}, through_driver, through_client);
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_DriverVsTdsClient)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  g_peer = std::make_unique<zevrindb::testing::ScriptedPeer>(
      std::vector<std::string>{zevrindb::testing::python_interpreter(),
                               (zevrindb::testing::source_root() / "tds/tests/peer/tds_peer.py").string(),
                               "--encryption", "not-sup", "--big-rows", std::to_string(kRows)},
      120000);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  g_peer.reset();
  benchmark::Shutdown();
  return 0;
}
