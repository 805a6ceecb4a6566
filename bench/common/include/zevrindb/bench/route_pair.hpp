#pragma once

// A write route timed against the database's own client doing the same work:
// each iteration undoes what the last one wrote (untimed), sends the request
// through the real server, then runs the client's command right after it, so
// the ratio pairs neighbours in time. Header-only: it needs the server's test
// client, which only the route benchmarks link.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/http_client.hpp"
#include "zevrindb/bench/paired.hpp"

namespace zevrindb::bench {

struct RoutePair {
  std::string cookie;     // the session's cookie
  std::string body;       // the request's body
  std::string reference;  // the client's shell command doing the same work
  std::string reset;      // a shell command undoing both, untimed
};

// POST `path` with `pair.body` against `pair.reference`. `accepted(response)`
// tells an answer that did the whole work. The route's time is the
// iteration's (UseManualTime); `items` is the work of one iteration.
template <class Accepted>
void run_route_pair(benchmark::State& state, std::uint16_t port, std::string_view path, const RoutePair& pair,
                    const PairedCounters& names, std::int64_t items, Accepted&& accepted) {
  using Clock = std::chrono::steady_clock;
  const auto seconds_since = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  server::testing::HttpClient client(port);
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    if (std::system(pair.reset.c_str()) != 0) {
      state.SkipWithError("undoing the last iteration's writes failed");
      return;
    }
    const auto start = Clock::now();
    const auto response = client.request("POST", path, {{"cookie", pair.cookie}}, pair.body);
    const double ours_now = seconds_since(start);
    if (!accepted(response)) {
      state.SkipWithError(("the route failed: " + response.body.substr(0, 300)).c_str());
      return;
    }
    const auto reference_start = Clock::now();
    if (std::system(pair.reference.c_str()) != 0) {
      state.SkipWithError("the reference client failed");
      return;
    }
    theirs += seconds_since(reference_start);
    ours += ours_now;
    state.SetIterationTime(ours_now);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters[names.ours] = ours * 1000 / n;
  state.counters[names.reference] = theirs * 1000 / n;
  state.counters[names.ratio] = theirs > 0 ? ours / theirs : 0;
  state.SetItemsProcessed(state.iterations() * items);
}

// A text as one shell word.
inline std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Statements making `first` and `second` afresh, empty, of the same columns:
// `create` is "CREATE TABLE" or the like, `columns` the rest of the statement.
inline std::vector<std::string> fresh_tables(std::string_view create, std::string_view columns, std::string_view first,
                                             std::string_view second) {
  std::vector<std::string> out;
  for (const std::string_view table : {first, second}) out.push_back("DROP TABLE IF EXISTS " + std::string(table));
  for (const std::string_view table : {first, second}) {
    out.push_back(std::string(create) + " " + std::string(table) + " " + std::string(columns));
  }
  return out;
}

}  // namespace zevrindb::bench
