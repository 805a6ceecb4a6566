// Decoding speed of the TDS client: one 100,000-row, 10-column result read from
// the scripted peer (which sends a pre-built response, so it is not the
// bottleneck), against FreeTDS db-lib reading the same rows from the same peer,
// the two timed side by side (vs_freetds is their ratio).
// goal: vs_freetds <= 1.2
#include <benchmark/benchmark.h>
#include <sybdb.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "tds/client.hpp"
#include "zevrindb/bench/paired.hpp"
#include "zevrindb/testing/scripted_peer.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace {

// Passed to the peer as --big-rows and checked by both readers, so a partial read on either side
// is an error.
constexpr int kRows = 100000;
constexpr const char* kQuery = "select big";

// Started by main before the benchmarks run and released after them; both clients connect to its
// port.
std::unique_ptr<zevrindb::testing::ScriptedPeer> g_peer;

// INT_CANCEL makes the failing db-lib call return its failure code, so a refused connection shows
// up below as a null DBPROCESS.
int ignore_error(DBPROCESS*, int, int, int, char*, char*) { return INT_CANCEL; }
int ignore_message(DBPROCESS*, DBINT, int, int, char*, char*, char*, int) { return 0; }

// Opens both connections before the pairing starts, so connecting and logging in are not part of
// either reader's work.
void BM_TdsClientVsFreeTds(benchmark::State& state) {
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
  // db-lib needs dbinit before its other calls, and the handlers are installed before dbopen so
  // that they also cover connection errors.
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
    dbexit();
    return;
  }
  // Collects the whole result in memory before checking it. Column indexes start at 0 here, so
  // value(9) is the tenth and last column of the last row.
  const auto ours = [&] {
    auto stream = client->simple_query(kQuery);
    auto results = stream ? stream->into_results() : std::unexpected(stream.error());
    if (!results || results->result_sets.at(0).rows.size() != kRows) {
      state.SkipWithError("the TDS client did not read every row");
      return false;
    }
    benchmark::DoNotOptimize(results->result_sets[0].rows.back().value(9));
    return true;
  };
  // Walks the rows one at a time in db-lib's own row buffer, without converting or keeping them.
  // Columns count from 1 here, unlike in the client above. Summing the lengths makes the loop use
  // every value's size.
  const auto freetds = [&] {
    dbcmd(db, kQuery);
    if (dbsqlexec(db) != SUCCEED || dbresults(db) != SUCCEED) {
      state.SkipWithError("db-lib could not run the query");
      return false;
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
    // Reads past the remaining results so that the connection is free for the next round's dbcmd.
    while (dbresults(db) != NO_MORE_RESULTS) {
    }
    if (rows != kRows) {
      state.SkipWithError("db-lib did not read every row");
      return false;
    }
    benchmark::DoNotOptimize(bytes);
    return true;
  };
  zevrindb::bench::run_paired(state, {"tds_ms", "freetds_ms", "vs_freetds"}, ours, freetds);
  // One iteration counts kRows once, although both readers fetch that many.
  state.SetItemsProcessed(state.iterations() * kRows);
  // The connection is closed before its login record is freed, and dbexit comes last because it
  // shuts the library down.
  dbclose(db);
  dbloginfree(login);
  dbexit();
}

BENCHMARK(BM_TdsClientVsFreeTds)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  g_peer = std::make_unique<zevrindb::testing::ScriptedPeer>(
      std::vector<std::string>{zevrindb::testing::python_interpreter(),
                               (zevrindb::testing::source_root() / "tds/tests/peer/tds_peer.py").string(),
                               "--encryption", "not-sup", "--big-rows", std::to_string(kRows)},
      120000);
  zevrindb::testing::TempDir dir;
  const auto conf = dir.path() / "freetds.conf";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before db-lib reads it. The section name [peer] must match the server name given to dbopen.
  std::ofstream(conf) << "[global]\n  tds version = 7.4\n[peer]\n  host = 127.0.0.1\n  port = " << g_peer->port()
                      << "\n  encryption = off\n";
  ::setenv("FREETDSCONF", conf.c_str(), 1);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_peer.reset();
  return 0;
}
