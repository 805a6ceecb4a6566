// The settings repository's costs: a cached workspace save against one
// compact serialisation of the same document (1 MiB and 10 MiB); a flush of
// 1,000 dirty profiles to the filesystem back end against writing the same
// bytes with a plain write, sync and rename loop; and an acknowledged settings
// save (a profile update, stored before it returns) against the same write,
// sync and rename of its document and against caching the change alone, as
// saves were acknowledged before they were made durable. Prints the ratios
// after the table.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "zevrindb/bench/ratio_reporter.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/sdk/storage_repo.hpp"
#include "zevrindb/storage/filesystem_storage.hpp"
#include "zevrindb/storage/memory_storage.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using zevrindb::core::Profile;
using zevrindb::core::Workspace;
using zevrindb::sdk::StorageRepository;

constexpr int kProfiles = 1000;

using zevrindb::testing::run_sync;

// Scratchpads of SQL cells until the compact text reaches `mebibytes`.
const Workspace& workspace_of(int mebibytes) {
  static std::map<int, Workspace> made;
  auto [it, fresh] = made.try_emplace(mebibytes);
  if (!fresh) return it->second;
  Workspace& workspace = it->second;
  const std::size_t target = static_cast<std::size_t>(mebibytes) << 20;
  std::size_t size = 0;
  for (int pad = 0; size < target - 4096; ++pad) {
    zevrindb::core::Scratchpad scratchpad;
    scratchpad.id = "pad-" + std::to_string(pad);
    scratchpad.title = "Notebook " + std::to_string(pad);
    scratchpad.created_at = scratchpad.updated_at = "2025-01-02T03:04:05+00:00";
    for (int cell = 0; cell < 20; ++cell) {
      zevrindb::core::ScratchpadCell c;
      c.id = scratchpad.id + "-" + std::to_string(cell);
      c.content =
          "SELECT id, name, \"total\"\n  FROM orders o JOIN customers c ON c.id = o.customer_id\n WHERE o.placed_at > "
          "now() - interval '7 days' -- cell " +
          std::to_string(cell);
      c.execution_time_ms = 12 + cell;
      scratchpad.cells.push_back(std::move(c));
    }
    workspace.scratchpads.push_back(std::move(scratchpad));
    size = zevrindb::core::json::to_compact(workspace).size();
  }
  return workspace;
}

void BM_CompactSerialise(benchmark::State& state) {
  const Workspace& workspace = workspace_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string text;
    text.reserve(128);
    zevrindb::core::json::append_compact(text, workspace);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_CompactSerialise)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_SaveWorkspaceCached(benchmark::State& state) {
  const Workspace& workspace = workspace_of(static_cast<int>(state.range(0)));
  StorageRepository repo(std::make_shared<zevrindb::storage::InMemoryStorage>());
  for (auto _ : state) {
    state.PauseTiming();
    Workspace copy = workspace;  // the caller's document, handed over
    state.ResumeTiming();
    if (!repo.save_workspace_cached("ns", "w1", std::move(copy))) state.SkipWithError("save refused");
  }
}
BENCHMARK(BM_SaveWorkspaceCached)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

Profile profile_of(int index, int round) {
  Profile profile;
  profile.settings.theme = "theme-" + std::to_string(round);
  for (int c = 0; c < 5; ++c) {
    zevrindb::core::SavedConnection connection;
    connection.id = "conn-" + std::to_string(index) + "-" + std::to_string(c);
    connection.name = "Connection " + std::to_string(c);
    connection.database_type = "postgres";
    connection.host = "db" + std::to_string(c) + ".example.com";
    connection.port = 5432;
    connection.database = "app";
    connection.username = "app_user";
    connection.created_at = connection.updated_at = "2025-01-02T03:04:05+00:00";
    profile.saved_connections.push_back(std::move(connection));
  }
  return profile;
}

void BM_FlushNowProfiles(benchmark::State& state) {
  zevrindb::testing::TempDir dir;
  auto storage = zevrindb::storage::FilesystemStorage::create(dir.path().string()).value();
  StorageRepository repo(storage);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (int i = 0; i < kProfiles; ++i) repo.save_profile_cached("ns" + std::to_string(i), profile_of(i, round));
    state.ResumeTiming();
    if (!run_sync(repo.flush_now())) state.SkipWithError("flush failed");
  }
}
BENCHMARK(BM_FlushNowProfiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the durable write of one document costs at least: the bytes, a sync
// of the file, the rename and a sync of the folder.
bool write_sync_rename(const fs::path& folder, const std::string& text) {
  const fs::path temp = folder / ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written || ::rename(temp.c_str(), (folder / "profile.json").c_str()) != 0) return false;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const bool synced = ::fsync(dir) == 0;
  ::close(dir);
  return synced;
}

void BM_WriteAndRenameLoop(benchmark::State& state) {
  zevrindb::testing::TempDir dir;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    std::vector<std::string> texts;
    texts.reserve(kProfiles);
    for (int i = 0; i < kProfiles; ++i) texts.push_back(zevrindb::core::json::to_pretty(profile_of(i, round)));
    state.ResumeTiming();
    for (int i = 0; i < kProfiles; ++i) {
      const fs::path folder = dir.path() / ("ns" + std::to_string(i));
      fs::create_directories(folder);
      if (!write_sync_rename(folder, texts[i])) state.SkipWithError("write failed");
    }
  }
}
BENCHMARK(BM_WriteAndRenameLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// A filesystem repository in `dir` holding the profile "ns".
std::unique_ptr<StorageRepository> settings_repo(const zevrindb::testing::TempDir& dir) {
  auto repo =
      std::make_unique<StorageRepository>(zevrindb::storage::FilesystemStorage::create(dir.path().string()).value());
  repo->save_profile_cached("ns", profile_of(0, 0));
  return repo;
}

// The settings route's save: a one-member change of a profile with five
// saved connections, acknowledged once update_profile returns.
void BM_SettingsSaveAcknowledged(benchmark::State& state) {
  zevrindb::testing::TempDir dir;
  const auto repo = settings_repo(dir);
  int round = 0;
  for (auto _ : state) {
    auto change = [size = static_cast<std::uint32_t>(++round)](
                      Profile& profile) -> std::expected<void, zevrindb::core::ZevrinDbError> {
      profile.settings.page_size = size;
      return {};
    };
    if (!run_sync(repo->update_profile("ns", change))) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SettingsSaveAcknowledged)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same change only cached, as it was acknowledged before.
void BM_SettingsSaveCachedOnly(benchmark::State& state) {
  zevrindb::testing::TempDir dir;
  const auto repo = settings_repo(dir);
  std::uint32_t round = 0;
  for (auto _ : state) {
    auto profile = run_sync(repo->load_profile("ns"));
    if (!profile) state.SkipWithError("load failed");
    profile->settings.page_size = ++round;
    repo->save_profile_cached("ns", std::move(*profile));
  }
}
BENCHMARK(BM_SettingsSaveCachedOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneDocumentWriteSyncRename(benchmark::State& state) {
  zevrindb::testing::TempDir dir;
  const std::string text = zevrindb::core::json::to_pretty(profile_of(0, 0));
  for (auto _ : state) {
    if (!write_sync_rename(dir.path(), text)) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_OneDocumentWriteSyncRename)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio_of("BM_SaveWorkspaceCached/1", "BM_CompactSerialise/1");
  reporter.print_ratio_of("BM_SaveWorkspaceCached/10", "BM_CompactSerialise/10");
  reporter.print_ratio_of("BM_FlushNowProfiles/real_time", "BM_WriteAndRenameLoop/real_time");
  reporter.print_ratio_of("BM_SettingsSaveAcknowledged/real_time", "BM_OneDocumentWriteSyncRename/real_time");
  reporter.print_ratio_of("BM_SettingsSaveAcknowledged/real_time", "BM_SettingsSaveCachedOnly/real_time");
  benchmark::Shutdown();
  return 0;
}
