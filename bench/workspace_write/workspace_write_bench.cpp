// One editor-text save through the whole router (layers, session lookup,
// workspace lock, load, change, cached save) on a workspace that holds 5 MiB
// of scratchpads, against what any save of that document must pay: its
// compact serialisation and content hash. Prints the ratio after the table.
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "middleware/engine_auth_view.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/bench/ratio_reporter.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/storage_repo.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/server/router.hpp"
#include "zevrindb/storage/filesystem_storage.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace {

namespace asio = boost::asio;
namespace server = zevrindb::server;
using zevrindb::core::Workspace;

// 5 × 1,048,576 = 5,242,880 bytes, measured as compact JSON.
constexpr std::size_t kWorkspaceBytes = 5u << 20;

// Adds notebooks of 50 cells until their serialised sizes reach the target. The extra 1 per
// notebook stands for the comma between array elements. The last notebook is added whole, so the
// document ends up over the target by less than one notebook.
Workspace five_mebibytes() {
  Workspace workspace;
  std::size_t size = 0;
  for (int pad = 0; size < kWorkspaceBytes; ++pad) {
    zevrindb::core::Scratchpad scratchpad;
    scratchpad.id = "pad-" + std::to_string(pad);
    scratchpad.title = "Notebook " + std::to_string(pad);
    scratchpad.created_at = scratchpad.updated_at = "2025-01-02T03:04:05+00:00";
    for (int cell = 0; cell < 50; ++cell) {
      zevrindb::core::ScratchpadCell c;
      c.id = scratchpad.id + "-" + std::to_string(cell);
      c.content =
          "SELECT o.id, c.name, o.total FROM orders o JOIN customers c ON c.id = o.customer_id "
          "WHERE o.placed_at > now() - interval '7 days' -- cell " +
          std::to_string(cell);
      scratchpad.cells.push_back(std::move(c));
    }
    size += zevrindb::core::json::to_compact(scratchpad).size() + 1;
    workspace.scratchpads.push_back(std::move(scratchpad));
  }
  return workspace;
}

// An engine over a temporary data directory whose session "w" workspace
// holds the 5 MiB document, and the router in front of it.
struct World {
  // The order of the members matters: they are built from top to bottom, and the thread starts
  // running `io` as soon as `runner` is initialised, so `io` and `work` must come before it.
  // `document` is filled before the constructor's body saves it.
  zevrindb::testing::TempDir dir;
  asio::io_context io;
  // Keeps io.run() from returning while nothing is queued; otherwise the thread could end before
  // the first coroutine is posted.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread runner{[this] { io.run(); }};
  std::shared_ptr<zevrindb::sdk::ZevrinDb> engine;
  std::shared_ptr<const server::Router> router;
  std::string cookie;
  Workspace document = five_mebibytes();

  World() {
    // The flush interval of an hour keeps the periodic flush from falling due during a short run.
    engine = zevrindb::sdk::ZevrinDb::builder()
                 .storage(zevrindb::storage::FilesystemStorage::create(dir.path().string()).value())
                 .flush_interval_secs(3600)
                 .build(io.get_executor());
    // The namespace "shared" and hash "w" are the same pair the document is saved under below,
    // which ties the cookie's session to the large workspace.
    auto token = run(engine->session_manager()->create_session_with_ttl(
        zevrindb::core::json::JsonObject{{"storage_namespace", "shared"}, {"conn_hash", "w"}}, 3600));
    cookie = "zevrindb_session=" + token->value();
    if (!engine->storage_repo()->save_workspace_cached("shared", "w", document)) std::abort();
    server::AppState state;
    state.standalone = true;
    state.desktop_app = true;
    state.engine = engine;
    state.auth_engine = std::make_shared<server::EngineAuthView>(engine);
    router = server::build_router(std::move(state));
  }
  // The router and the engine are released while the context still exists. The thread must be
  // joined before the members are destroyed, since destroying a joinable std::thread terminates
  // the program.
  ~World() {
    router.reset();
    engine.reset();
    work.reset();
    io.stop();  // the repository's flush task runs as long as the run time does
    runner.join();
  }

  // Runs a coroutine on the runner thread and blocks the caller until it is done; an exception in
  // it is rethrown by get(). Calling this from the runner thread itself would deadlock, as that
  // thread is the one that has to finish the work.
  template <typename T>
  T run(asio::awaitable<T> work_item) {
    return asio::co_spawn(io, std::move(work_item), asio::use_future).get();
  }

  // `content` is pasted into the JSON as it is, so it must hold no quotes, backslashes or control
  // characters; texts such as "select 1" qualify.
  unsigned post_editor(std::string_view content) {
    server::Request request(server::Method::Post, "/api/state/query-editor");
    request.headers.add("host", "127.0.0.1");
    request.headers.add("cookie", cookie);
    request.headers.add("content-type", "application/json");
    request.peer = {"127.0.0.1", 50000};
    request.set_body("{\"content\":\"" + std::string(content) + "\"}");
    return run(router->handle(request)).status;
  }
};

// Built on first use and shared by both benchmarks, which call it ahead of their loops, so the
// set-up is not timed.
World& world() {
  static World instance;
  return instance;
}

void BM_PostQueryEditor(benchmark::State& state) {
  World& w = world();
  int round = 0;
  for (auto _ : state) {
    // A new text each time, so every save changes the document.
    if (w.post_editor("select " + std::to_string(++round)) != 200) state.SkipWithError("the save was refused");
  }
}
// Wall time is needed because the request is handled on the runner thread while the benchmark's
// own thread only waits; its CPU time would miss the work.
BENCHMARK(BM_PostQueryEditor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SerialiseAndHash(benchmark::State& state) {
  const Workspace& document = world().document;
  for (auto _ : state) benchmark::DoNotOptimize(zevrindb::sdk::content_hash(document));
}
BENCHMARK(BM_SerialiseAndHash)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // UseRealTime adds "/real_time" to a benchmark's name, so these strings must change along with
  // the registrations above.
  reporter.print_ratio_of("BM_PostQueryEditor/real_time", "BM_SerialiseAndHash/real_time");
  benchmark::Shutdown();
  return 0;
}
