// A Data tab page of Chinook's track table (3,503 rows, 50 a page) through
// the whole server over loopback HTTP (GET /api/data/{schema}/{table}, with
// skip_count as the page sends once it knows the total), against the
// database's own client running the same SELECT in one long-lived session:
// psql (ZEVRINDB_TEST_PG_*), the mariadb client (ZEVRINDB_TEST_MYSQL_*) and
// the sqlite3 shell. The first page, a middle page and a filtered page go
// through the route; the route has no sort parameter, so a sorted, filtered
// page is read through the session's data manager in-process. Chinook is
// loaded from ../shared/corpora/chinook into databases of the bench's own.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "middleware/engine_auth_view.hpp"
#include "middleware/rate_limit.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"
#include "zevrindb/bench/ratio_reporter.hpp"
#include "zevrindb/bench/route_server.hpp"
#include "zevrindb/bench/test_servers.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/ops/data/data_manager.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/testing/chinook.hpp"
#include "zevrindb/testing/guarded_main.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace {

namespace server = zevrindb::server;
namespace core = zevrindb::core;

// Also the number of rows bench_engine demands, so each page it reads has to be a full one.
constexpr std::uint32_t kPageSize = 50;
constexpr std::uint32_t kMiddlePage = 36;  // rows 1,751 to 1,800
constexpr const char* kDatabase = "zevrindb_bench_chinook";
// Must not be text that a page's rows could end a line with, or ClientSession::run would take it
// for the end of the answer.
constexpr const char* kEnd = "zevrindb-bench-end";

// One interactive session of a database's own client: statements go to its
// standard input, and a page's answer is read up to the line the client
// prints for `end_command`.
class ClientSession {
 public:
  // Starts the client with its input and output on two pipes; its error output stays that of the
  // bench. argv must hold at least the program's name.
  ClientSession(const std::vector<std::string>& argv, std::string end_command) : end_command_(std::move(end_command)) {
    int in[2];
    int out[2];
    // Close-on-exec keeps pipe ends out of this client and of those started later. A stray copy of
    // the write end would stop the client from seeing the end of its input, and the destructor
    // would wait forever. The copies dup2 makes on 0 and 1 don't carry the flag, so they survive
    // execvp.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      // execvp takes an array of non-const pointers ended by a null. It doesn't write through
      // them, which is why the const_cast below is acceptable.
      std::vector<char*> args;
      args.reserve(argv.size() + 1);
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // With the child's ends closed on this side, the client's exit shows up as a read of 0 bytes,
    // which run relies on to stop.
    to_ = in[1];
    from_ = out[0];
  }
  // Closing to_ must come before waitpid: the end of its input is what tells the client to quit,
  // and waiting first would block both.
  ~ClientSession() {
    ::close(to_);
    ::close(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // The object owns a process and two descriptors; a copy would close and wait for them a second
  // time.
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  // The client's output for `sql`; none when the client ended.
  std::optional<std::string> run(const std::string& sql) {
    // The semicolon is added here, so statements come without one. The end command goes on a line
    // of its own, after the statement is complete, as \echo and .print need.
    const std::string text = sql + ";\n" + end_command_ + "\n";
    // A pipe may accept only part of the text, so the rest is sent in further writes. Nothing is
    // read meanwhile, which works because the statements are short and the previous answer was
    // read to its end.
    for (std::size_t sent = 0; sent < text.size();) {
      const ssize_t n = ::write(to_, text.data() + sent, text.size() - sent);
      if (n <= 0) return std::nullopt;
      sent += static_cast<std::size_t>(n);
    }
    const std::string marker = std::string(kEnd) + "\n";
    std::string answer;
    char buffer[65536];
    // The marker may arrive split over two reads, so the end of the whole gathered answer is
    // tested, not that of the latest piece. Stopping right after it leaves nothing behind for the
    // next statement.
    while (!answer.ends_with(marker)) {
      const ssize_t n = ::read(from_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
  }

 private:
  // Each client has its own way to print kEnd: \echo for psql, a SELECT for mariadb, .print for
  // sqlite3.
  std::string end_command_;
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

// One page: the route's query string (or, for the in-process page, the
// options) and the statement the driver sends for it, values written in.
struct Page {
  std::string query;
  core::RowQueryOptions options;
  std::string sql;
};

// One database as the three ways of reading see it: the cookie for the route, the token for the
// in-process call and the client for the reference.
struct Target {
  std::string cookie;
  // The cookie's value without its name, filled in by run once the targets exist.
  std::string token;
  std::string schema;
  std::string table;
  std::map<std::string, Page> pages;  // "first", "middle", "filtered", "sorted"
  // Held by pointer because a ClientSession can be neither copied nor moved, while a Target is
  // returned and assigned by value.
  std::unique_ptr<ClientSession> client;
};

// These are set in run before the benchmarks start. g_server points at a local variable of run and
// owns nothing.
std::uint16_t g_port = 0;
zevrindb::bench::RouteServer* g_server = nullptr;
std::map<std::string, Target> g_targets;

// Percent-encodes byte by byte for a URL: '[' becomes %5B and '>' becomes %3E. The unsigned type
// matters, as isalnum is undefined for negative values and a UTF-8 byte has to print as two hex
// digits.
std::string encoded(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// The table's names as each database spells them: (key, track name, length).
struct Names {
  std::string key;
  std::string name;
  std::string milliseconds;
};

// quote: the database's identifier quote.
std::map<std::string, Page> pages_of(const std::string& from, const Names& n, char quote) {
  // Only wraps the name, with no escaping, so names must not contain the quote character: TrackId
  // with a backtick gives `TrackId`.
  const auto q = [quote](const std::string& id) { return fmt::format("{0}{1}{0}", quote, id); };
  // The same condition is written three times, as JSON here, as SQL in `where` and as a typed
  // filter for the sorted page. They have to change together, or the two sides would read
  // different rows.
  const std::string filter = fmt::format(R"([{{"column":"{}","operator":">","value":300000}}])", n.milliseconds);
  const std::string where = fmt::format("WHERE {} > 300000", q(n.milliseconds));
  std::map<std::string, Page> pages;
  // Fills the query string and the options from the same number, so a page means the same to the
  // route and to the in-process call.
  const auto page = [&](std::uint32_t number, const std::string& query, const std::string& sql) {
    Page p;
    p.query = fmt::format("?page={}&page_size={}&skip_count=true{}", number, kPageSize, query);
    p.options.page = number;
    p.options.page_size = kPageSize;
    p.options.skip_count = true;
    p.sql = sql;
    return p;
  };
  pages["first"] =
      page(1, "", fmt::format("SELECT * FROM {} ORDER BY {} ASC LIMIT {} OFFSET 0", from, q(n.key), kPageSize));
  // Page 36 starts at offset (36 - 1) * 50 = 1,750.
  pages["middle"] = page(kMiddlePage, "",
                         fmt::format("SELECT * FROM {} ORDER BY {} ASC LIMIT {} OFFSET {}", from, q(n.key), kPageSize,
                                     (kMiddlePage - 1) * kPageSize));
  // Page 2 skips one page, so the offset equals kPageSize: the client reads matching rows 51 to
  // 100.
  pages["filtered"] = page(2, "&filters=" + encoded(filter),
                           fmt::format("SELECT * FROM {} {} ORDER BY {} ASC LIMIT {} OFFSET {}", from, where, q(n.key),
                                       kPageSize, kPageSize));
  // The query string carries neither filter nor sort, since this page is read through the options
  // set below. Ordering by the key after the name settles the order of tracks that share a name.
  Page sorted = page(2, "",
                     fmt::format("SELECT * FROM {} {} ORDER BY {} DESC, {} ASC LIMIT {} OFFSET {}", from, where,
                                 q(n.name), q(n.key), kPageSize, kPageSize));
  sorted.options.filters = {{n.milliseconds, core::FilterOperator::Gt, core::json::JsonValue(300000)}};
  sorted.options.sort = {{n.name, core::SortDirection::Desc}};
  pages["sorted"] = std::move(sorted);
  return pages;
}

// The path and the HTTP client are made once, outside the timed loop.
void bench_route(benchmark::State& state, const std::string& kind, const std::string& which) {
  const Target& target = g_targets.at(kind);
  const std::string path =
      "/api/data/" + encoded(target.schema) + "/" + encoded(target.table) + target.pages.at(which).query;
  server::testing::HttpClient client(g_port);
  for (auto _ : state) {
    const auto response = client.request("GET", path, {{"cookie", target.cookie}});
    // Looks for the start of a first row, so an empty page with status 200 counts as a failure
    // instead of a very quick answer.
    if (response.status != 200 || response.body.find(R"("rows":[[)") == std::string::npos) {
      state.SkipWithError(("the route failed: " + response.body.substr(0, 200)).c_str());
      return;
    }
    benchmark::DoNotOptimize(response.body.data());
  }
}

// Reads the page through the session's data manager, without HTTP. The manager is fetched inside
// the loop, so that cost is part of the measured time.
void bench_engine(benchmark::State& state, const std::string& kind, const std::string& which) {
  const Target& target = g_targets.at(kind);
  const core::RowQueryOptions& options = target.pages.at(which).options;
  auto& execution = zevrindb::sdk::service_of<zevrindb::sdk::QueryExecution>(g_server->engine());
  for (auto _ : state) {
    auto manager = execution.data_manager(target.token);
    if (!manager) {
      state.SkipWithError(manager.error().message().c_str());
      return;
    }
    auto page = zevrindb::testing::run_sync(manager->get_rows(target.schema, target.table, options));
    // A full second page needs at least 100 tracks that pass the filter.
    if (!page || page->rows.size() != kPageSize) {
      state.SkipWithError(page ? "the page is not full" : page.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(page);
  }
}

// The client was started when the target was made, so its start and login are not in the time;
// sending the statement and reading the printed rows are.
void bench_client(benchmark::State& state, const std::string& kind, const std::string& which) {
  Target& target = g_targets.at(kind);
  const std::string& sql = target.pages.at(which).sql;
  for (auto _ : state) {
    auto answer = target.client->run(sql);
    // At least 500 bytes, ten for each row. An empty page gives only the 19 bytes of the end line
    // and is refused.
    if (!answer || answer->size() < kPageSize * 10) {
      state.SkipWithError(("the client failed: " + answer.value_or("(ended)").substr(0, 200)).c_str());
      return;
    }
    benchmark::DoNotOptimize(answer->data());
  }
}

Target postgres_target(zevrindb::bench::RouteServer& server) {
  core::ConnectionInfo info = zevrindb::bench::test_server_info("PG", core::DatabaseType::Postgres);
  // Called for its side effect: it sets PGPASSWORD for the psql session below.
  static_cast<void>(zevrindb::bench::psql_command(info));
  zevrindb::testing::load_chinook(info, kDatabase);
  // Changed only after the load, so that the session opens on the loaded database.
  info.database = kDatabase;
  Target target;
  // Gathers the planner's statistics for the freshly loaded table, so that plans don't depend on
  // when the server would do it by itself.
  auto cookie = server.session(info, {"ANALYZE track"});
  if (!cookie) throw std::runtime_error("no PostgreSQL session");
  target.cookie = *cookie;
  target.schema = "public";
  target.table = "track";
  target.pages = pages_of("\"public\".\"track\"", {"track_id", "name", "milliseconds"}, '"');
  // The child inherits the environment, so the password has to be set before this. -X skips the
  // user's start-up file and -At prints bare rows, which keeps the output the same on each
  // machine.
  target.client = std::make_unique<ClientSession>(
      std::vector<std::string>{"psql", "-X", "-At", "-q", "-h", info.host, "-p",
                               std::to_string(info.port.value_or(5432)), "-U", info.username, "-d", kDatabase},
      fmt::format("\\echo {}", kEnd));
  return target;
}

Target mariadb_target(zevrindb::bench::RouteServer& server) {
  core::ConnectionInfo info = zevrindb::bench::test_server_info("MYSQL", core::DatabaseType::Mysql);
  // The client reads the password from the environment; the engine never does.
  ::setenv("MYSQL_PWD", std::string(info.password.expose_secret()).c_str(), 1);
  zevrindb::testing::load_chinook(info, kDatabase);
  const std::string port = std::to_string(info.port.value_or(3306));
  info.database = kDatabase;
  Target target;
  auto cookie = server.session(info, {"ANALYZE TABLE `Track`"});
  if (!cookie) throw std::runtime_error("no MariaDB session");
  target.cookie = *cookie;
  // MariaDB has no schemas apart from databases, so the route's schema is the database's name.
  target.schema = kDatabase;
  target.table = "Track";
  target.pages = pages_of(fmt::format("`{}`.`Track`", kDatabase), {"TrackId", "Name", "Milliseconds"}, '`');
  // --no-defaults has to be the first option. --unbuffered makes the client flush after each
  // query; otherwise the end line could stay in its buffer while run waits for it. -N drops the
  // column headings.
  target.client = std::make_unique<ClientSession>(
      std::vector<std::string>{"mariadb", "--no-defaults", "--batch", "--unbuffered", "-N", "-h", info.host, "-P", port,
                               "-u", info.username, kDatabase},
      fmt::format("SELECT '{}';", kEnd));
  return target;
}

// Works on a copy of the database, which the server's session and the sqlite3 shell both open.
Target sqlite_target(zevrindb::bench::RouteServer& server, const std::filesystem::path& file) {
  zevrindb::testing::copy_chinook_sqlite(file);
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Sqlite;
  info.host = file.string();
  Target target;
  auto cookie = server.session(info, {});
  if (!cookie) throw std::runtime_error("no SQLite session");
  target.cookie = *cookie;
  target.schema = "main";
  target.table = "Track";
  target.pages = pages_of("\"Track\"", {"TrackId", "Name", "Milliseconds"}, '"');
  target.client = std::make_unique<ClientSession>(std::vector<std::string>{"sqlite3", "-batch", file.string()},
                                                  fmt::format(".print {}", kEnd));
  return target;
}

// These must match the keys of g_targets, and the names below, in lower case, those of
// Target::pages; a lookup with at() throws otherwise.
const char* const kKinds[] = {"postgres", "mariadb", "sqlite"};
const char* const kWhich[] = {"First", "Middle", "Filtered", "Sorted"};

int run(int argc, char** argv) {
  zevrindb::bench::RouteServer server;
  g_server = &server;
  // The process id keeps two benches running at once from sharing a file.
  const auto sqlite_file =
      std::filesystem::temp_directory_path() / fmt::format("zevrindb_bench_chinook_{}.sqlite", ::getpid());
  g_targets["postgres"] = postgres_target(server);
  g_targets["mariadb"] = mariadb_target(server);
  g_targets["sqlite"] = sqlite_target(server, sqlite_file);
  for (auto& [kind, target] : g_targets) {
    // "zevrindb_session=abc" gives "abc". Only the first '=' counts, so one inside the token is
    // kept.
    target.token = target.cookie.substr(target.cookie.find('=') + 1);
  }
  // Served here rather than by RouteServer::serve: a page a few hundred
  // microseconds long would soon meet the general request limit.
  server::AppState state = server::testing::desktop_state();
  // Not owned: the route server keeps the engine and outlives this server.
  state.engine = std::shared_ptr<zevrindb::sdk::ZevrinDb>(std::shared_ptr<void>(), &server.engine());
  state.auth_engine = std::make_shared<server::EngineAuthView>(state.engine);
  state.general_limiter = std::make_shared<server::RateLimiter>(std::numeric_limits<std::uint32_t>::max(), 1);
  const server::testing::TestServer http(server::build_router(std::move(state)), 4);
  g_port = http.port();

  // Each route or engine benchmark is registered right before the client's for the same page, so
  // in the default order the two are measured close together. Three databases with four pages make
  // 12 pairs.
  for (const char* kind : kKinds) {
    for (const char* which : kWhich) {
      std::string page = which;
      for (char& c : page) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::string suffix = std::string(which) + "/" + kind;
      if (page == "sorted") {
        benchmark::RegisterBenchmark(
            ("BM_EngineSorted/" + std::string(kind)).c_str(),
            [kind = std::string(kind)](benchmark::State& s) { bench_engine(s, kind, "sorted"); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0)
            ->UseRealTime();
      } else {
        benchmark::RegisterBenchmark(
            ("BM_Route" + suffix).c_str(),
            [kind = std::string(kind), page](benchmark::State& s) { bench_route(s, kind, page); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0)
            ->UseRealTime();
      }
      // Real time is used because the client works in another process, whose processor time this
      // thread's would not include. The captures are copies, as the lambda runs after the loop has
      // ended.
      benchmark::RegisterBenchmark(
          ("BM_Client" + suffix).c_str(),
          [kind = std::string(kind), page](benchmark::State& s) { bench_client(s, kind, page); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(2.0)
          ->UseRealTime();
    }
  }

  benchmark::Initialize(&argc, argv);
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A pair left out by a filter or ended by an error prints no line.
  for (const char* kind : kKinds) {
    for (const char* which : kWhich) {
      const std::string ours =
          std::string(which) == "Sorted" ? "BM_EngineSorted/" : "BM_Route" + std::string(which) + "/";
      // Found by the registered name, such as BM_RouteFirst/sqlite, without the suffixes the
      // library adds to the full name.
      reporter.print_ratio(fmt::format("{} page / own client session, {}", which, kind), ours + kind,
                           fmt::format("BM_Client{}/{}", which, kind));
    }
  }
  benchmark::Shutdown();
  // Ends the client processes, so the sqlite3 shell has let go of the file before it is removed.
  g_targets.clear();
  std::filesystem::remove(sqlite_file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return zevrindb::testing::guarded_main(run, argc, argv); }
