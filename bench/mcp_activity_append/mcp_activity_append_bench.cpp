// Appending to the MCP activity log against the bare cost of its file work:
// 1,000 store appends (hash the session, serialise, queue the line) and the
// flush that writes them, against writing the same lines one by one to an
// O_APPEND descriptor. Every MCP tool call pays one append.
// goal: store / raw write at most 3
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <benchmark/benchmark.h>

#include "zevrindb/auth/mcp_activity.hpp"
#include "zevrindb/bench/ratio_reporter.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace {

namespace asio = boost::asio;
constexpr int kLines = 1000;

std::filesystem::path scratch_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zevrindb-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

zevrindb::core::AuditEntry sample_entry() {
  zevrindb::core::AuditEntry e;
  e.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  e.session_id = "Qm9vdHN0cmFwIHRva2VuIGZvciB0aGUgYmVuY2htYXJrIQ";
  e.action = zevrindb::core::AuditAction::Query;
  e.details = "SELECT id, name, email FROM customers WHERE created_at > now() - interval '7 days' LIMIT 50";
  e.duration_ms = 12;
  e.success = true;
  zevrindb::core::McpAuditInfo info;
  info.client_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  info.client_name = "Claude Code";
  info.pubkey_fingerprint = "BA78-16BF-8F01-CFEA";
  info.policy_mode = zevrindb::core::McpMode::ReadOnly;
  e.mcp = info;
  return e;
}

template <typename T>
T run(asio::awaitable<T> work) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(work)); }, asio::detached);
  io.run();
  return std::move(*out);
}

asio::awaitable<int> append_many(std::shared_ptr<zevrindb::auth::McpActivityStore> store) {
  const auto entry = sample_entry();
  for (int i = 0; i < kLines; ++i) {
    auto appending = store->append(entry);
    co_await std::move(appending);
  }
  auto flushing = store->flush();
  co_await std::move(flushing);
  co_return kLines;
}

void BM_StoreAppend(benchmark::State& state) {
  auto opened = run(zevrindb::auth::McpActivityStore::open(scratch_dir() / "store.jsonl"));
  if (!opened) {
    state.SkipWithError("cannot open the store");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run(append_many(*opened)));
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_RawWrite(benchmark::State& state) {
  auto entry = sample_entry();
  const std::string line = zevrindb::core::json::to_compact(entry) + "\n";
  const int fd = ::open((scratch_dir() / "raw.jsonl").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  for (auto _ : state) {
    for (int i = 0; i < kLines; ++i) {
      if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * kLines);
}

BENCHMARK(BM_StoreAppend)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("store append / raw write of the same line (time per 1000 lines)", "BM_StoreAppend",
                       "BM_RawWrite");
  std::filesystem::remove_all(scratch_dir());
  benchmark::Shutdown();
  return 0;
}
