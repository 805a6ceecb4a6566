// A flush of one profile and ten workspaces through the vault storage back end
// (a stand-in service of the benchmark's own), with 50 and with 500 unrelated
// records in the vault, against the filesystem back end writing the same
// documents, each flush ended as the settings repository ends it (which is
// when the vault unlinks the replaced copies). The two vault sizes show what
// the size of the vault costs a flush. Per flush the vault runs also count the
// service's requests and TLS connections and split the CPU time between this
// process (the client) and the stand-in.
// goal: real_time <= 2 (a vault flush against the filesystem flush, both sizes)

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "zevrin_secrets_manager_core/dto/dtos.hpp"
#include "zevrin_secrets_manager_core/testing/standin.hpp"
#include "zevrindb/bench/ratio_reporter.hpp"
#include "zevrindb/storage/filesystem_storage.hpp"
#include "zevrindb/storage/zsm_storage.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/test_env.hpp"

using nlohmann::json;
using zevrindb::testing::run_sync;

namespace {

// The documents of one flush: a profile and ten workspaces of one namespace.
std::vector<std::pair<std::string, zevrindb::core::StorageBytes>> documents(int round) {
  std::vector<std::pair<std::string, zevrindb::core::StorageBytes>> docs;
  const auto bytes = [&](std::string_view what) {
    const std::string text = std::string(what) + " " + std::to_string(round) + std::string(2000, 'x');
    return zevrindb::core::StorageBytes(text.begin(), text.end());
  };
  docs.emplace_back("shared/profile.json", bytes("profile"));
  for (int i = 0; i < 10; ++i)
    docs.emplace_back("shared/w" + std::to_string(i) + "/workspace.json", bytes("workspace"));
  return docs;
}

void flush(zevrindb::core::StorageBackend& storage, int round) {
  for (auto& [key, data] : documents(round)) {
    if (!run_sync(storage.write(key, std::move(data)))) throw std::runtime_error("write failed: " + key);
  }
  if (!run_sync(storage.end_flush())) throw std::runtime_error("the end of the flush failed");
}

constexpr int kWarmUpFlushes = 100;

struct StandInFixture {
  std::unique_ptr<zsm_test::StandIn> stand_in = zsm_test::StandIn::start_own();
  zsm_test::StandInScope scope{*stand_in};
  std::map<int, std::shared_ptr<zevrindb::storage::ZsmStorage>> by_size;

  zevrindb::storage::ZsmStorage& storage(int unrelated) {
    auto& slot = by_size[unrelated];
    if (slot) return *slot;
    const std::string app = stand_in->create_app();
    const std::string folder =
        stand_in->control("POST", "/apps/" + app + "/folders", {{"name", "Settings"}})["folder_uid"];
    for (int i = 0; i < unrelated; ++i) {
      const json data = {{"title", "record " + std::to_string(i)},
                         {"type", "login"},
                         {"fields", {{{"type", "login"}, {"value", {"user"}}}}}};
      stand_in->control("POST", "/apps/" + app + "/records", {{"data", data}, {"folder", folder}});
    }
    auto client = zsm_test::bound_client(*stand_in, app);
    if (!client.get_secrets({})) throw std::runtime_error("the first fetch failed");
    auto built = zevrindb::storage::ZsmStorage::new_sync(zsm_test::exported_config(client), folder);
    if (!built) throw std::runtime_error("the back end did not build");
    slot = *built;
    // Records exist before the runs, which measure replacing documents. The
    // warm-up flushes also take the stand-in past its JIT compilation: a
    // freshly started Node process spends several milliseconds a flush
    // compiling for its first hundred flushes, which no service a user
    // reaches does.
    for (int round = 0; round < kWarmUpFlushes; ++round) flush(*slot, -round);
    return *slot;
  }
};

StandInFixture& stand_in() {
  static StandInFixture instance;
  return instance;
}

double process_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_Flush_Zsm(benchmark::State& state) {
  auto& fixture = stand_in();
  auto& storage = fixture.storage(static_cast<int>(state.range(0)));
  const json usage_before = fixture.stand_in->control("GET", "/usage");
  const double cpu_before = process_cpu_ms();
  int round = 1;
  for (auto _ : state) flush(storage, round++);
  const double client_cpu = process_cpu_ms() - cpu_before;
  const json usage_after = fixture.stand_in->control("GET", "/usage");
  const auto per_flush = [&](double total) {
    return benchmark::Counter(total / static_cast<double>(state.iterations()));
  };
  const auto grown = [&](const char* member) {
    return usage_after[member].get<double>() - usage_before[member].get<double>();
  };
  state.counters["requests"] = per_flush(grown("requests"));
  state.counters["connections"] = per_flush(grown("connections"));
  state.counters["standin_cpu_ms"] = per_flush(grown("cpu_us") / 1e3);
  state.counters["client_cpu_ms"] = per_flush(client_cpu);
  state.SetItemsProcessed(state.iterations() * 11);
}

void BM_Flush_Filesystem(benchmark::State& state) {
  static zevrindb::testing::TempDir dir;
  auto storage = zevrindb::storage::FilesystemStorage::create((dir.path() / "data").string());
  if (!storage) {
    state.SkipWithError("filesystem back end did not build");
    return;
  }
  int round = 1;
  for (auto _ : state) flush(**storage, round++);
  state.SetItemsProcessed(state.iterations() * 11);
}

BENCHMARK(BM_Flush_Zsm)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flush_Filesystem)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratio (vault flush / filesystem flush of the same 11 documents, lower is better):\n");
  reporter.print_ratio("50 unrelated records in the vault", "BM_Flush_Zsm/50", "BM_Flush_Filesystem");
  reporter.print_ratio("500 unrelated records in the vault", "BM_Flush_Zsm/500", "BM_Flush_Filesystem");
  benchmark::Shutdown();
  return 0;
}
