// 100,000 rows of 8 columns (4 NUMBER, 4 VARCHAR2) served by the stand-in
// client library: the thick driver's run_query_blocking against a bare loop
// of the same client calls (describe, fetch, read each value as text). The
// driver adds type texts, typed reads and cells; goal: under 2x the bare loop.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "zevrindb/bench/ratio_reporter.hpp"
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

void BM_BareClientLoop(benchmark::State& state) {
  for (auto _ : state) {
    auto rows = g_conn->query(kSql);
    if (!rows) {
      state.SkipWithError("the query failed");
      return;
    }
    const auto width = static_cast<std::uint32_t>((*rows)->columns().size());
    std::uint32_t count = 0;
    for (auto fetched = (*rows)->fetch(); fetched && *fetched; fetched = (*rows)->fetch()) {
      for (std::uint32_t i = 0; i < width; ++i) benchmark::DoNotOptimize((*rows)->column_text(i));
      ++count;
    }
    if (count != kRows) {
      state.SkipWithError("the loop did not see every row");
      return;
    }
  }
}

void BM_RunQueryBlocking(benchmark::State& state) {
  for (auto _ : state) {
    auto result = zevrindb::driver_oracle::run_query_blocking(*g_conn, kSql, kRows);
    if (!result) {
      state.SkipWithError("run_query_blocking failed");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
}

BENCHMARK(BM_BareClientLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunQueryBlocking)->Unit(benchmark::kMillisecond)->UseRealTime();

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
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("thick run_query_blocking / bare client loop", "BM_RunQueryBlocking", "BM_BareClientLoop");
  g_conn.reset();
  benchmark::Shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}
