// 100,000 rows of 8 columns (4 NUMBER, 4 VARCHAR2) served by the stand-in
// client library: the thick driver's run_query_blocking against a bare loop
// of the same client calls (describe, fetch, read each value as text). The
// driver adds type texts, typed reads and cells. The two are timed side by
// side (vs_bare is their ratio).
// goal: vs_bare <= 1.5
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "zevrindb/bench/paired.hpp"
#include "zevrindb/driver_oracle/driver.hpp"
#include "zevrindb/driver_oracle/oci/client.hpp"

namespace {

namespace oci = zevrindb::driver_oracle::oci;

constexpr std::uint32_t kRows = 100000;
constexpr const char* kSql = "SELECT * FROM wide";

std::unique_ptr<oci::Client> g_client;
std::unique_ptr<oci::Connection> g_conn;

std::string scenario() {
  std::string text = fmt::format("query {} result wide\n", kSql);
  for (int c = 0; c < 4; ++c) text += fmt::format("column wide N{} number 22 10 0 0 0\n", c);
  for (int c = 0; c < 4; ++c) text += fmt::format("column wide T{} varchar2 40 0 0 0 0\n", c);
  // Ten distinct rows served over and over.
  for (int r = 0; r < 10; ++r) {
    text += fmt::format("row wide {}|{}|{}|{}|row {} text 0|row {} text 1|row {} text 2|row {} text 3\n", r * 10,
                        r * 10 + 1, r * 10 + 2, r * 10 + 3, r, r, r, r);
  }
  return text + fmt::format("repeat wide {}\n", kRows / 10);
}

// The bare loop: describe, fetch, read each value as text.
bool bare_loop() {
  auto rows = g_conn->query(kSql);
  if (!rows) return false;
  const auto width = static_cast<std::uint32_t>((*rows)->columns().size());
  std::uint32_t count = 0;
  for (auto fetched = (*rows)->fetch(); fetched && *fetched; fetched = (*rows)->fetch()) {
    for (std::uint32_t i = 0; i < width; ++i) benchmark::DoNotOptimize((*rows)->column_text(i));
    ++count;
  }
  return count == kRows;
}

bool driver_query() {
  auto result = zevrindb::driver_oracle::run_query_blocking(*g_conn, kSql, kRows);
  benchmark::DoNotOptimize(result);
  return result.has_value();
}

void BM_RunQueryVsBareLoop(benchmark::State& state) {
  const auto ours = [&] {
    if (driver_query()) return true;
    state.SkipWithError("run_query_blocking failed");
    return false;
  };
  const auto bare = [&] {
    if (bare_loop()) return true;
    state.SkipWithError("the bare loop did not see every row");
    return false;
  };
  zevrindb::bench::run_paired(state, {"driver_ms", "bare_ms", "vs_bare"}, ours, bare);
}

BENCHMARK(BM_RunQueryVsBareLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("zevrindb-thick-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "scenario") << scenario();
  ::setenv("ZEVRINDB_OIC_FAKE_SCENARIO", (dir / "scenario").c_str(), 1);
  ::unsetenv("ZEVRINDB_OIC_FAKE_RECORD");
  g_client = oci::load_client(ZEVRINDB_OIC_STUB_LIBRARY);
  auto conn = g_client->connect("scott", "tiger", "bench");
  if (!conn) {
    fmt::print(stderr, "the stand-in client did not connect: {}\n", conn.error().display());
    std::filesystem::remove_all(dir);
    return 1;
  }
  g_conn = std::move(*conn);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  g_conn.reset();
  benchmark::Shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}
