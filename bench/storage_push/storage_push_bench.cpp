// A push of 100 saved connections into a storage folder (a stand-in service of
// the benchmark's own): the first push, which creates every record, and an
// unchanged re-push, which writes nothing, each against 101 full fetches of
// the same vault. Every upsert fetches the whole vault once, so a ratio near
// 1 means the fetches are the whole cost.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "zevrin_secrets_manager_core/testing/standin.hpp"
#include "zevrindb/bench/ratio_reporter.hpp"
#include "zevrindb/core/entities/storage_models/profile.hpp"
#include "zevrindb/storage/vault_storage/sync.hpp"

namespace {

namespace vs = zevrindb::storage::vault_storage;
using zevrindb::core::SavedConnection;

constexpr int kConnections = 100;

zevrindb::core::Profile profile_of(int connections) {
  zevrindb::core::Profile profile;
  for (int i = 0; i < connections; ++i) {
    SavedConnection c;
    // GCC 12 at -O2 takes std::string's copy of a short text for an overlapping one (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    c.id = "c" + std::to_string(i);
#pragma GCC diagnostic pop
    c.name = "Connection " + std::to_string(i);
    c.database_type = "postgres";
    c.host = "db" + std::to_string(i) + ".internal";
    c.port = 5432;
    c.database = "app";
    c.username = "user";
    profile.saved_connections.push_back(std::move(c));
  }
  return profile;
}

struct Vault {
  std::unique_ptr<zsm_test::StandIn> stand_in = zsm_test::StandIn::start_own();
  zsm_test::StandInScope scope{*stand_in};

  // A fresh application with an empty storage folder.
  std::pair<vs::SecretsManager, std::string> empty_folder() {
    const std::string app = stand_in->create_app();
    const std::string shared = stand_in->control("POST", "/apps/" + app + "/folders", {{"name", "Team"}})["folder_uid"];
    auto client = zsm_test::bound_client(*stand_in, app);
    auto folder = vs::ensure_storage_folder(client, shared);
    if (!folder) throw std::runtime_error("no storage folder");
    return {std::move(client), *folder};
  }
};

Vault& vault() {
  static Vault instance;
  return instance;
}

void push_once(vs::SecretsManager& client, const std::string& folder, const zevrindb::core::Profile& profile) {
  auto pushed = vs::push(
      client, folder, profile, [](const SavedConnection&) { return std::optional<zevrindb::core::SecretString>(); },
      [](const SavedConnection&) { return zevrindb::core::VaultRecordType::DatabaseCredentials; }, nullptr);
  if (!pushed || !pushed->report.errors.empty()) throw std::runtime_error("push failed");
}

void BM_FirstPush(benchmark::State& state) {
  const auto profile = profile_of(kConnections);
  for (auto _ : state) {
    state.PauseTiming();
    auto [client, folder] = vault().empty_folder();
    state.ResumeTiming();
    push_once(client, folder, profile);
  }
}

void BM_UnchangedRepush(benchmark::State& state) {
  const auto profile = profile_of(kConnections);
  auto [client, folder] = vault().empty_folder();
  push_once(client, folder, profile);
  for (auto _ : state) push_once(client, folder, profile);
}

// The floor: one full fetch per upsert of the re-push, with the vault as full.
void BM_FullFetches(benchmark::State& state) {
  const auto profile = profile_of(kConnections);
  auto [client, folder] = vault().empty_folder();
  push_once(client, folder, profile);
  for (auto _ : state) {
    for (int i = 0; i < kConnections + 1; ++i) {
      if (!client.get_secrets_full_response({})) throw std::runtime_error("fetch failed");
    }
  }
}

BENCHMARK(BM_FirstPush)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UnchangedRepush)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FullFetches)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratio (push of 100 connections / 101 full fetches of the same vault, lower is better):\n");
  reporter.print_ratio("first push", "BM_FirstPush/iterations:3", "BM_FullFetches/iterations:3");
  reporter.print_ratio("unchanged re-push", "BM_UnchangedRepush/iterations:3", "BM_FullFetches/iterations:3");
  benchmark::Shutdown();
  return 0;
}
