// A query of 10,000 rows and 8 columns, answered by the scripted Oracle peer
// from a pre-built script: the thin driver's execute_with_max_rows plus the
// compact JSON of its result, against the bare tidewire::Connection::query of
// the same answer. The driver adds cell conversion and the JSON text; goal:
// under 2x the bare query.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "peer_fixture.hpp"
#include "zevrindb/bench/ratio_reporter.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/driver_oracle/factory.hpp"

namespace {

using tidewire::testing::json;

constexpr int kRows = 10000;
constexpr const char* kSql = "select * from wide";

std::unique_ptr<tidewire::testing::OraclePeer> g_peer;

json answer() {
  json columns = json::array();
  for (int c = 0; c < 4; ++c) columns.push_back({{"name", fmt::format("N{}", c)}, {"type", 2}, {"size", 22}});
  for (int c = 0; c < 4; ++c) {
    columns.push_back({{"name", fmt::format("T{}", c)}, {"type", 1}, {"size", 40}, {"csfrm", 1}});
  }
  json rows = json::array();
  for (int r = 0; r < kRows; ++r) {
    json row = json::array();
    for (int c = 0; c < 4; ++c) row.push_back(std::to_string(r * 10 + c));
    for (int c = 0; c < 4; ++c) row.push_back(fmt::format("row {} text {}", r, c));
    rows.push_back(std::move(row));
  }
  return {{"sql", kSql}, {"columns", columns}, {"rows", rows}};
}

void BM_BareWireQuery(benchmark::State& state) {
  tidewire::Connection conn = tidewire::testing::logged_on(*g_peer);
  for (auto _ : state) {
    auto result = conn.query(kSql, {}, kRows);
    if (!result || result->rows.size() != kRows) {
      state.SkipWithError("the wire query failed");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
}

void BM_ThinDriverExecute(benchmark::State& state) {
  zevrindb::core::ConnectionInfo info;
  info.database_type = zevrindb::core::DatabaseType::Oracle;
  info.host = "127.0.0.1";
  info.port = g_peer->port();
  info.database = "FREEPDB1";
  info.username = "scott";
  info.password = zevrindb::core::SecretString("tiger");
  info.ssl_mode = zevrindb::core::SslMode::disable;
  auto driver = zevrindb::driver_oracle::create_thin(info);
  if (!driver) {
    state.SkipWithError("the thin driver did not connect");
    return;
  }
  for (auto _ : state) {
    auto result = (*driver)->execute_with_max_rows(kSql, kRows);
    if (!result) {
      state.SkipWithError("the statement failed");
      return;
    }
    std::string text = zevrindb::core::json::to_compact(*result);
    benchmark::DoNotOptimize(text);
  }
}

BENCHMARK(BM_BareWireQuery)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThinDriverExecute)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  g_peer = std::make_unique<tidewire::testing::OraclePeer>(tidewire::testing::serving(json::array({answer()})));
  benchmark::Initialize(&argc, argv);
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("thin driver execute + JSON / bare wire query", "BM_ThinDriverExecute", "BM_BareWireQuery");
  g_peer.reset();
  benchmark::Shutdown();
  return 0;
}
