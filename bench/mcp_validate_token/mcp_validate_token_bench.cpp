// Validating an MCP bearer token, which every tool call does: the manager
// compares the presented token with every issued one in constant time, so the
// cost grows with the paired clients. Measured with 1 and 200 clients against
// one hash-map lookup of the same token, which is what the scan gives up for
// not revealing how much of a token matched.
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "zevrindb/auth/mcp.hpp"
#include "zevrindb/bench/ratio_reporter.hpp"

namespace {

using zevrindb::auth::McpPairingManager;

struct Fixture {
  McpPairingManager manager;
  std::vector<std::string> tokens;

  explicit Fixture(int clients) {
    zevrindb::core::McpSettings on;
    on.enabled = true;
    manager.set_settings(on);
    std::vector<zevrindb::core::PairedMcpClient> registry;
    registry.reserve(static_cast<std::size_t>(clients));
    for (int i = 0; i < clients; ++i) {
      registry.push_back({fmt::format("00000000-0000-4000-8000-{:012}", i), "client", "key", "t", "t", false});
    }
    manager.hydrate(registry);
    for (const auto& client : registry) tokens.push_back(manager.mint_token(client.client_id));
  }
};

void BM_ValidateToken(benchmark::State& state) {
  Fixture fixture(static_cast<int>(state.range(0)));
  const std::string& token = fixture.tokens.back();
  for (auto _ : state) benchmark::DoNotOptimize(fixture.manager.validate_token(token));
}

void BM_HashLookup(benchmark::State& state) {
  Fixture fixture(static_cast<int>(state.range(0)));
  std::unordered_map<std::string, std::string> by_token;
  for (std::size_t i = 0; i < fixture.tokens.size(); ++i) by_token[fixture.tokens[i]] = std::to_string(i);
  const std::string& token = fixture.tokens.back();
  for (auto _ : state) benchmark::DoNotOptimize(by_token.find(token));
}

BENCHMARK(BM_ValidateToken)->Arg(1)->Arg(200)->UseRealTime();
BENCHMARK(BM_HashLookup)->Arg(1)->Arg(200)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("validate_token / hash lookup, 1 client", "BM_ValidateToken/1/real_time",
                       "BM_HashLookup/1/real_time");
  reporter.print_ratio("validate_token / hash lookup, 200 clients", "BM_ValidateToken/200/real_time",
                       "BM_HashLookup/200/real_time");
  benchmark::Shutdown();
  return 0;
}
