// Decoding speed of the TDS client: one 100,000-row, 10-column result read from
// the scripted peer (which sends a pre-built response, so it is not the
// bottleneck), against FreeTDS db-lib reading the same rows from the same peer.
#include <benchmark/benchmark.h>
#include <sybdb.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "tds/client.hpp"
#include "zevrindb/testing/scripted_peer.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace {

constexpr int kRows = 100000;
constexpr const char* kQuery = "select big";

std::unique_ptr<zevrindb::testing::ScriptedPeer> g_peer;

void BM_TdsClient(benchmark::State& state) {
  tds::Config config;
  config.host = "127.0.0.1";
  config.port = g_peer->port();
  config.encryption = tds::Encryption::None;
  config.auth = tds::SqlLogin{"bench", tds::Secret("bench")};
  auto client = tds::Client::connect(config);
  if (!client) {
    state.SkipWithError(client.error().display().c_str());
    return;
  }
  for (auto _ : state) {
    auto stream = client->simple_query(kQuery);
    auto results = stream ? stream->into_results() : std::unexpected(stream.error());
    if (!results || results->result_sets.at(0).rows.size() != kRows) {
      state.SkipWithError("the TDS client did not read every row");
      return;
    }
    benchmark::DoNotOptimize(results->result_sets[0].rows.back().value(9));
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

int ignore_error(DBPROCESS*, int, int, int, char*, char*) { return INT_CANCEL; }
int ignore_message(DBPROCESS*, DBINT, int, int, char*, char*, char*, int) { return 0; }

void BM_FreeTdsDbLib(benchmark::State& state) {
  dbinit();
  dberrhandle(ignore_error);
  dbmsghandle(ignore_message);
  LOGINREC* login = dblogin();
  DBSETLUSER(login, "bench");
  DBSETLPWD(login, "bench");
  DBSETLVERSION(login, DBVERSION_74);
  DBPROCESS* db = dbopen(login, "peer");  // resolved through the FREETDSCONF written by main
  if (db == nullptr) {
    state.SkipWithError("db-lib could not connect to the peer");
    dbloginfree(login);
    return;
  }
  for (auto _ : state) {
    dbcmd(db, kQuery);
    if (dbsqlexec(db) != SUCCEED || dbresults(db) != SUCCEED) {
      state.SkipWithError("db-lib could not run the query");
      break;
    }
    const int columns = dbnumcols(db);
    long rows = 0;
    std::size_t bytes = 0;
    while (dbnextrow(db) != NO_MORE_ROWS) {
      for (int c = 1; c <= columns; ++c) {
        benchmark::DoNotOptimize(dbdata(db, c));
        bytes += static_cast<std::size_t>(dbdatlen(db, c));
      }
      ++rows;
    }
    while (dbresults(db) != NO_MORE_RESULTS) {
    }
    if (rows != kRows) {
      state.SkipWithError("db-lib did not read every row");
      break;
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  dbclose(db);
  dbloginfree(login);
  dbexit();
}

BENCHMARK(BM_TdsClient)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FreeTdsDbLib)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's time per iteration so that the ratio can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto ours = times_.find("BM_TdsClient/min_time:2.000");
    const auto theirs = times_.find("BM_FreeTdsDbLib/min_time:2.000");
    if (ours != times_.end() && theirs != times_.end() && theirs->second > 0) {
      fmt::print("tds client time / FreeTDS db-lib time: {:.2f}\n", ours->second / theirs->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  g_peer = std::make_unique<zevrindb::testing::ScriptedPeer>(
      std::vector<std::string>{zevrindb::testing::python_interpreter(),
                               (zevrindb::testing::source_root() / "tds/tests/peer/tds_peer.py").string(),
                               "--encryption", "not-sup", "--big-rows", std::to_string(kRows)},
      120000);
  zevrindb::testing::TempDir dir;
  const auto conf = dir.path() / "freetds.conf";
  std::ofstream(conf) << "[global]\n  tds version = 7.4\n[peer]\n  host = 127.0.0.1\n  port = " << g_peer->port()
                      << "\n  encryption = off\n";
  ::setenv("FREETDSCONF", conf.c_str(), 1);

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  g_peer.reset();
  return 0;
}
