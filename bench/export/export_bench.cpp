// Table export's whole path through the real server over loopback HTTP,
// against psql's own CSV copy of the same rows (ZEVRINDB_TEST_PG_*):
//
// BM_ExportMillionRows: one interleaved round per iteration of GET
// /api/export/download of 1,000,000 rows (bigint, numeric, text, timestamp,
// boolean) as CSV, read and dropped by a plain socket client, then `psql -c
// "\copy (SELECT ...) TO '/dev/null' CSV HEADER"` of the same rows in the
// same (key) order. The server runs in this process, so the resident memory
// read from /proc/self/status is the server's: the peak (VmHWM, reset before
// each export) and what stays resident afterwards, both above the size
// before the export.
// goal: vs_psql <= 1.3
// goal: peak_mb_above_idle <= 64
// goal: after_mb_above_idle <= 32
//
// BM_ExportRoute / BM_PsqlCopy: 100,000 mixed rows (int8, text, numeric,
// timestamp, JSON) through the route and psql; the ratio is printed at the end.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "support/http_client.hpp"
#include "zevrindb/bench/ratio_reporter.hpp"
#include "zevrindb/bench/route_server.hpp"
#include "zevrindb/bench/test_servers.hpp"
#include "zevrindb/testing/guarded_main.hpp"

namespace {

constexpr std::uint32_t kRows = 100'000;
constexpr const char* kTable = "zevrindb_bench_export";
constexpr std::uint32_t kMillion = 1'000'000;
constexpr const char* kMillionTable = "zevrindb_bench_export_1m";

std::uint16_t g_port = 0;
std::string g_cookie;
std::string g_target;
std::string g_client;
std::string g_million_target;
std::string g_million_client;

using Clock = std::chrono::steady_clock;

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
double status_mb(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
    }
  }
  return 0;
}

// CPU seconds of every thread of this process (the server and the reading
// client), not of psql: steadier than the wall time on a busy machine.
double process_cpu_s() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The peak resident size starts again from the present one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One GET on a fresh connection, the answer read to its end and dropped; its
// size, or 0 when the status was not 200.
std::uint64_t fetch_and_drop(const std::string& target, Clock::time_point* first_byte = nullptr) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), g_port});
  const std::string request = fmt::format(
      "GET {} HTTP/1.1\r\nhost: 127.0.0.1:{}\r\ncookie: {}\r\nconnection: close\r\n\r\n", target, g_port, g_cookie);
  asio::write(socket, asio::buffer(request));
  std::array<char, 64 * 1024> buffer;
  std::uint64_t total = 0;
  bool ok = false;
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
    if (total == 0 && n >= 12) {
      ok = std::string_view(buffer.data(), 12) == "HTTP/1.1 200";
      if (first_byte != nullptr) *first_byte = Clock::now();
    }
    total += n;
    if (ec) break;
  }
  return ok ? total : 0;
}

void BM_ExportMillionRows(benchmark::State& state) {
  const std::string psql = g_million_client;
  for (auto _ : state) {
    const double idle = status_mb("VmRSS");
    reset_peak();
    const double cpu_before = process_cpu_s();
    const auto start = Clock::now();
    Clock::time_point first_byte;
    const std::uint64_t bytes = fetch_and_drop(g_million_target, &first_byte);
    const double ours = std::chrono::duration<double>(Clock::now() - start).count();
    const double ours_cpu = process_cpu_s() - cpu_before;
    const double peak = status_mb("VmHWM");
    const double after = status_mb("VmRSS");
    if (bytes < kMillion * 40ull) {
      state.SkipWithError("the route failed");
      return;
    }
    const auto psql_start = Clock::now();
    if (std::system(psql.c_str()) != 0) {
      state.SkipWithError("psql failed");
      return;
    }
    const double theirs = std::chrono::duration<double>(Clock::now() - psql_start).count();
    state.counters["ours_s"] = ours;
    state.counters["psql_s"] = theirs;
    state.counters["ours_cpu_s"] = ours_cpu;
    // The export is spooled before its answer starts: the rendering and the sending apart.
    state.counters["first_byte_s"] = std::chrono::duration<double>(first_byte - start).count();
    state.counters["vs_psql"] = ours / theirs;
    state.counters["idle_mb"] = idle;
    state.counters["peak_mb_above_idle"] = peak - idle;
    state.counters["after_mb_above_idle"] = after - idle;
    state.counters["file_mb"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  }
}

void BM_ExportRoute(benchmark::State& state) {
  zevrindb::server::testing::HttpClient client(g_port);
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

// One iteration (a round takes seconds); rounds come from --benchmark_repetitions.
BENCHMARK(BM_ExportMillionRows)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExportRoute)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();
BENCHMARK(BM_PsqlCopy)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

int run(int argc, char** argv) {
  zevrindb::bench::RouteServer server;
  const auto pg = zevrindb::bench::test_server_info("PG", zevrindb::core::DatabaseType::Postgres);
  const auto cookie = server.session(
      pg, {fmt::format("CREATE UNLOGGED TABLE IF NOT EXISTS {} AS SELECT g::int8 AS id, md5(g::text) AS label, "
                       "(g * 1.25)::numeric(14,2) AS amount, timestamptz '2024-01-01 00:00:00+00' + g * interval "
                       "'1 second' AS at, jsonb_build_object('n', g, 'tag', 'tag-' || (g % 10)) AS doc "
                       "FROM generate_series(1, {}) g",
                       kTable, kRows),
           fmt::format("CREATE UNLOGGED TABLE IF NOT EXISTS {} (id int8 PRIMARY KEY, amount numeric(20,6), "
                       "label text, at timestamp, flag boolean)",
                       kMillionTable),
           fmt::format("INSERT INTO {0} SELECT g, g * 1.000001 - 500000, md5(g::text), timestamp '2024-01-01' + "
                       "g * interval '1 second', g % 3 = 0 FROM generate_series(1, {1}) g "
                       "WHERE NOT EXISTS (SELECT 1 FROM {0})",
                       kMillionTable, kMillion),
           fmt::format("VACUUM ANALYZE {}", kMillionTable)});
  if (!cookie) return 1;
  g_cookie = *cookie;
  g_target = fmt::format("/api/export/download?schema=public&table={}&format=csv&max_rows={}", kTable, kRows);
  g_client = zevrindb::bench::psql_command(pg) +
             fmt::format(" -c '\\copy (SELECT id, label, amount, at, doc FROM {}) TO STDOUT WITH CSV HEADER'", kTable);
  g_million_target =
      fmt::format("/api/export/download?schema=public&table={}&format=csv&max_rows={}", kMillionTable, kMillion);
  // The export reads the table in key order: the reference copies it in the same order.
  g_million_client = zevrindb::bench::psql_command(pg) +
                     fmt::format(
                         " -c \"\\copy (SELECT id, amount, label, at, flag FROM {} ORDER BY id) TO "
                         "'/dev/null' CSV HEADER\"",
                         kMillionTable);
  g_port = server.serve();

  benchmark::Initialize(&argc, argv);
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("GET /api/export/download CSV / psql \\copy CSV, 100,000 mixed rows", "BM_ExportRoute",
                       "BM_PsqlCopy");
  benchmark::Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return zevrindb::testing::guarded_main(run, argc, argv); }
