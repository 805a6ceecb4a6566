// The sidecar's status call through the whole server (layers, the bearer
// guard: hydration, constant-time token comparison against every issued
// token, the per-client limiter, the lock rule, the settings in force)
// against the health route on the same server and kept-alive client. With 1
// and 100 paired clients, each call presenting the next client's token, so
// the comparison cost of the token store shows. Prints requests per second
// as ratios to health.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "support/http_client.hpp"
#include "zevrindb/bench/ratio_reporter.hpp"
#include "zevrindb/bench/route_server.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace {

namespace core = zevrindb::core;
namespace testing = zevrindb::server::testing;

// One server for the whole run, with `kMostClients` paired clients.
constexpr int kMostClients = 100;

struct World {
  World() : server([](zevrindb::sdk::ZevrinDb::Parts& parts) { parts.mcp_available = true; }) {
    core::McpSettings on;
    on.enabled = true;
    if (!zevrindb::testing::run_sync(server.engine().mcp().mcp_set_settings(on))) std::abort();
    auto& pairing = server.engine().mcp().mcp_pairing();
    std::vector<core::PairedMcpClient> clients;
    for (int i = 0; i < kMostClients; ++i) {
      core::PairedMcpClient client;
      client.client_id = "client-" + std::to_string(i);
      client.name = "Bench " + std::to_string(i);
      client.pubkey = "key-" + std::to_string(i);  // never checked once paired
      clients.push_back(client);
    }
    pairing.hydrate(clients);
    for (const auto& client : clients) tokens.push_back(pairing.mint_token(client.client_id));
    port = server.serve();
  }
  zevrindb::bench::RouteServer server;
  std::vector<std::string> tokens;
  std::uint16_t port = 0;
};

World& world() {
  static World instance;
  return instance;
}

void BM_Health(benchmark::State& state) {
  testing::HttpClient client(world().port);
  for (auto _ : state) {
    const auto answer = client.request("GET", "/api/health");
    if (answer.status != 200) state.SkipWithError("health did not answer 200");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Status(benchmark::State& state) {
  const auto clients = static_cast<std::size_t>(state.range(0));
  testing::HttpClient client(world().port);
  std::size_t next = 0;
  for (auto _ : state) {
    const auto answer = client.request("GET", "/api/mcp/status", {{"authorization", "Bearer " + world().tokens[next]}});
    if (answer.status != 200) state.SkipWithError(("status answered " + answer.body).c_str());
    next = (next + 1) % clients;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Health)->UseRealTime();
BENCHMARK(BM_Status)->Arg(1)->Arg(kMostClients)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The bench measures the guard, not the limiter's refusals.
  ::setenv("ZEVRINDB_MCP_RATE_LIMIT_MAX", "1000000000", 1);
  benchmark::Initialize(&argc, argv);
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Time per request over health's: requests per second of health over status.
  reporter.print_ratio("GET /api/mcp/status, 1 paired client / GET /api/health (time per request)",
                       "BM_Status/1/real_time", "BM_Health/real_time");
  reporter.print_ratio("GET /api/mcp/status, 100 paired clients / GET /api/health (time per request)",
                       "BM_Status/100/real_time", "BM_Health/real_time");
  benchmark::Shutdown();
  return 0;
}
