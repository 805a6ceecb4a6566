// Statements a pinned session runs in the caller's reactor: the same answers
// as the blocking run, cancel and cut answers handled the same, and no wait
// lost on a run time of several threads.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_future.hpp>

#include "kept_wire.hpp"
#include "pg_test_support.hpp"
#include "zevrindb/core/traits/awaited_statements.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/driver_postgres/session.hpp"
#include "zevrindb/testing/test_env.hpp"
#include "zevrindb/testing/two_thread_run_time.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::driver_postgres {
namespace {

namespace asio = boost::asio;
using core::CellValue;
using test::eventually;
using namespace std::chrono_literals;

using Outcome = core::DbResult<core::ExecutionResult>;

// Whether two descriptors are the same socket (a duplicate's number differs).
bool same_socket(int a, int b) {
  struct stat first{};
  struct stat second{};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The process's open sockets (run times' own descriptors left out).
int open_sockets() {
  int sockets = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    if (std::filesystem::read_symlink(entry.path(), ignored).native().starts_with("socket:")) ++sockets;
  }
  return sockets;
}

// The process's open sockets once they come to `expected`, or after 10 s:
// a connection ended on one thread may close its descriptors on another.
int sockets_settled_at(int expected) {
  zevrindb::testing::wait_until([expected] { return open_sockets() == expected; }, std::chrono::seconds(10));
  return open_sockets();
}

// Every descriptor number taken while it lives, so that the next dup fails
// with EMFILE; the limit and the numbers are given back at its end.
class NoDescriptorLeft {
 public:
  NoDescriptorLeft() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 1;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY)) taken_.push_back(fd);
  }
  ~NoDescriptorLeft() {
    for (const int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  NoDescriptorLeft(const NoDescriptorLeft&) = delete;
  NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

std::string cell_text(const CellValue& cell) {
  return cell.visit([](const auto& value) -> std::string {
    using V = std::decay_t<decltype(value)>;
    if constexpr (std::is_same_v<V, std::monostate>)
      return "null";
    else if constexpr (std::is_same_v<V, std::string_view>)
      return '"' + std::string(value) + '"';
    else if constexpr (std::is_arithmetic_v<V>)
      return fmt::format("{}", value);
    else
      return "<value>";
  });
}

// What a comparison looks at: the error's words, or the cells and cut marks.
std::string shown(const Outcome& outcome) {
  if (!outcome) return "error: " + outcome.error().message();
  if (const auto* counted = std::get_if<core::StatementResult>(&outcome->value)) {
    return fmt::format("affected {}", counted->affected_rows);
  }
  const auto& rows = std::get<core::QueryResult>(outcome->value);
  std::string text = fmt::format("{} rows{}{}:", rows.rows.size(), rows.truncated ? " truncated" : "",
                                 rows.affected_rows ? fmt::format(" changed {}", *rows.affected_rows) : "");
  for (const auto& row : rows.rows) {
    for (const auto& cell : row) text += " " + cell_text(cell);
    text += ";";
  }
  return text;
}

class AwaitedSessions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv("LC_MESSAGES", "C", 1); }

  void SetUp() override { test::give_own_schema(admin_, role_); }

  std::unique_ptr<PostgresDriver> build(bool read_only) {
    auto info = role_.info();
    info.advanced_options = test::pg_options(std::nullopt, std::nullopt);
    auto made = PostgresDriverFactory::build(info, read_only);
    EXPECT_TRUE(made) << made.error().message();
    return made ? std::move(*made) : nullptr;
  }

  static std::shared_ptr<const core::DbSession> open(const PostgresDriver& driver) {
    auto session = driver.open_session();
    if (!session) throw std::runtime_error(session.error().message());
    return std::shared_ptr<const core::DbSession>(std::move(*session));
  }

  static std::optional<asio::awaitable<Outcome>> start(const std::shared_ptr<const core::DbSession>& session,
                                                       std::string sql, std::uint32_t max_rows = 1000,
                                                       std::optional<std::uint64_t> budget = std::nullopt) {
    // Asked as the query engine asks: a session that does not hand the
    // ability out runs every statement blocking.
    const core::AwaitedStatements* awaited = session->awaited_statements();
    if (awaited == nullptr) return std::nullopt;
    return awaited->start_awaited(session, std::move(sql), max_rows, budget);
  }

  // As the query engine runs a statement: awaited, or blocking where the
  // session cannot start it at once (counted in `blocking_runs_`).
  Outcome awaited(const std::shared_ptr<const core::DbSession>& session, std::string sql, std::uint32_t max_rows = 1000,
                  std::optional<std::uint64_t> budget = std::nullopt) {
    auto started = start(session, sql, max_rows, budget);
    if (!started) {
      ++blocking_runs_;
      return session->execute_with_limits(sql, max_rows, budget);
    }
    auto done = reactor_.spawn(std::move(*started));
    if (done.wait_for(60s) != std::future_status::ready) {
      return std::unexpected(core::ZevrinDbError::internal("the statement never ended"));
    }
    return done.get();
  }

  std::string count_and_sum() {
    return admin_.scalar(fmt::format("SELECT count(*) || ':' || coalesce(sum(id), 0) FROM {}.items", role_.name()));
  }

  // The role's backends running a statement like `pattern` now.
  std::string active(std::string_view pattern) {
    return admin_.scalar(fmt::format(
        "SELECT count(*) FROM pg_stat_activity WHERE usename = '{}' AND state = 'active' AND query LIKE '{}'",
        role_.name(), pattern));
  }

  test::TestRole role_;
  test::Admin admin_;
  zevrindb::testing::TwoThreadRunTime reactor_;
  int blocking_runs_ = 0;
};

TEST_F(AwaitedSessions, AnswerAsTheBlockingRunDoes) {
  struct Case {
    const char* sql;
    std::uint32_t max_rows;
    std::optional<std::uint64_t> budget;
  };
  // Each text runs on two sessions of the same driver, one blocking and one
  // awaited; their answers and what the table holds afterwards must agree.
  const Case cases[] = {
      {"SELECT 1", 10, {}},
      {"SELECT g, md5(g::text) FROM generate_series(1, 20000) AS g", 30000, {}},
      // Rows too large to wait in the server's send buffer, 20 ms apart: the
      // answer is still coming once the reactor's turn is over, and its rest
      // is read on the blocking pool, to its end or to the row cap.
      {"SELECT g, repeat('x', 20000), pg_sleep(0.02) FROM generate_series(1, 5) AS g", 10, {}},
      {"SELECT g, repeat('x', 20000), pg_sleep(0.02) FROM generate_series(1, 5) AS g", 3, {}},
      // An answer later than the short wait on the socket is waited for in the reactor.
      {"SELECT pg_sleep(0.01)::text || 'late'", 10, {}},
      {"SELECT 1 AS a; SELECT 2 AS a", 10, {}},
      {"INSERT INTO items VALUES (1), (2)", 10, {}},
      {"INSERT INTO items VALUES (3) RETURNING id", 10, {}},
      {"UPDATE items SET id = id + 10; DELETE FROM items WHERE id > 12", 10, {}},
      {"SELECT generate_series(1, 500)", 7, {}},
      {"SELECT repeat('x', 100) FROM generate_series(1, 50)", 100, 350},
      {"SELECT 1/0", 10, {}},
      {"SELEC 1", 10, {}},
      {"", 10, {}},
      {"BEGIN", 10, {}},
      {"SELECT generate_series(1, 100000)", 3, {}},
      {"SELECT count(*) FROM items", 10, {}},
      {"COMMIT", 10, {}},
  };
  for (const bool read_only : {false, true}) {
    admin_.exec(fmt::format("TRUNCATE {}.items", role_.name()));
    const auto blocking_driver = build(read_only);
    const auto blocking = open(*blocking_driver);
    std::vector<std::string> expected;
    for (const Case& c : cases) expected.push_back(shown(blocking->execute_with_limits(c.sql, c.max_rows, c.budget)));
    const std::string table_after = count_and_sum();

    admin_.exec(fmt::format("TRUNCATE {}.items", role_.name()));
    const auto awaited_driver = build(read_only);
    const auto session = open(*awaited_driver);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      EXPECT_EQ(shown(awaited(session, c.sql, c.max_rows, c.budget)), expected[i])
          << c.sql << (read_only ? " (read-only)" : "");
    }
    EXPECT_EQ(count_and_sum(), table_after) << (read_only ? "read-only" : "read-write");
    EXPECT_TRUE(session->is_alive());
  }
  // Only the statement after the answer cut inside the user's transaction
  // waited for the rest of it to be read.
  EXPECT_EQ(blocking_runs_, 1);
}

TEST_F(AwaitedSessions, ACutLoneReadStopsOnTheServerAndACancelStopsARunningStatement) {
  const auto driver = build(false);
  const auto session = open(*driver);
  const auto capped = awaited(session, "SELECT generate_series(1, 2000000000)", 100);
  ASSERT_TRUE(capped) << capped.error().message();
  EXPECT_TRUE(std::get<core::QueryResult>(capped->value).truncated);
  // Stopped before the answer came back: nothing of it is left running.
  EXPECT_EQ(active("%generate_series%"), "0");

  auto handle = session->cancel_handle();
  auto started = start(session, "SELECT pg_sleep(60)");
  ASSERT_TRUE(started);
  auto sleeping = reactor_.spawn(std::move(*started));
  ASSERT_TRUE(eventually([&] { return active("%pg_sleep%") == "1"; }));
  // The session is busy: another statement is not started beside it.
  EXPECT_FALSE(start(session, "SELECT 1"));
  handle->cancel();
  ASSERT_EQ(sleeping.wait_for(30s), std::future_status::ready);
  const auto cancelled = sleeping.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "Query failed: canceling statement due to user request");
  EXPECT_EQ(shown(awaited(session, "SELECT 'after'")), R"(1 rows: "after";)");
}

TEST_F(AwaitedSessions, TextsTheReactorCannotWaitForAreLeftToTheBlockingRun) {
  const auto driver = build(false);
  const auto session = open(*driver);
  for (const std::string& sql :
       {std::string("COPY (SELECT 1) TO STDOUT"), "SELECT '" + std::string(20 * 1024, 'x') + "'"}) {
    EXPECT_FALSE(start(session, sql)) << sql.substr(0, 30);
    ASSERT_TRUE(session->execute_with_limits(sql, 10, std::nullopt)) << sql.substr(0, 30);
  }
  // Only the session itself may be named as the statement's owner.
  const auto other = open(*driver);
  const auto* awaited = dynamic_cast<const core::AwaitedStatements*>(session.get());
  ASSERT_NE(awaited, nullptr);
  EXPECT_FALSE(awaited->start_awaited(other, "SELECT 1", 10, std::nullopt));
}

TEST_F(AwaitedSessions, ManyStatementsOnSeveralSessionsAllEnd) {
  const auto driver = build(false);
  std::vector<std::shared_ptr<const core::DbSession>> sessions;
  for (int i = 0; i < 4; ++i) sessions.push_back(open(*driver));
  // Each session runs its statements one after another inside one coroutine;
  // the four run at once on the two threads.
  auto chain = [](std::shared_ptr<const core::DbSession> session, int base) -> asio::awaitable<std::string> {
    const auto* awaited = dynamic_cast<const core::AwaitedStatements*>(session.get());
    for (int i = 0; i < 300; ++i) {
      const int expected = base + i;
      const std::string sql = i % 50 == 0 ? fmt::format("SELECT {} FROM generate_series(1, 5000)", expected)
                                          : fmt::format("SELECT {}", expected);
      auto started = awaited->start_awaited(session, sql, 10'000, std::nullopt);
      if (!started) co_return fmt::format("statement {} not started", expected);
      const auto outcome = co_await std::move(*started);
      if (!outcome) co_return outcome.error().message();
      const auto& rows = std::get<core::QueryResult>(outcome->value).rows;
      if (rows.empty() || rows[0][0] != CellValue::integer(expected)) co_return fmt::format("wrong answer to {}", sql);
    }
    co_return "";
  };
  std::vector<std::future<std::string>> runs;
  for (int i = 0; i < 4; ++i) runs.push_back(reactor_.spawn(chain(sessions[i], i * 1000)));
  for (auto& run : runs) {
    ASSERT_EQ(run.wait_for(120s), std::future_status::ready) << "a statement's answer was never noticed";
    EXPECT_EQ(run.get(), "");
  }
}

TEST_F(AwaitedSessions, ALostConnectionPoisonsTheSession) {
  const auto driver = build(false);
  const auto session = open(*driver);
  const auto answer = awaited(session, "SELECT pg_backend_pid()");
  ASSERT_TRUE(answer) << answer.error().message();
  const auto pid = std::get<core::QueryResult>(answer->value).rows.at(0).at(0).as_int();
  auto started = start(session, "SELECT pg_sleep(60)");
  ASSERT_TRUE(started);
  auto sleeping = reactor_.spawn(std::move(*started));
  ASSERT_TRUE(eventually([&] { return active("%pg_sleep%") == "1"; }));
  admin_.scalar(fmt::format("SELECT pg_terminate_backend({})", pid));
  ASSERT_EQ(sleeping.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(sleeping.get());
  EXPECT_FALSE(session->is_alive());
}

TEST(KeptWire, FollowsLibpqsSocketAcrossResetsAndRunTimes) {
  const std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(zevrindb::testing::postgres_conninfo().c_str()),
                                                          &PQfinish);
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  const auto sockets_before = open_sockets();
  // The answer to a statement sent on libpq's socket is seen through the kept
  // descriptor, waited for in `io` (a deadline, not a pause).
  auto answer_seen = [&](asio::io_context& io, asio::posix::stream_descriptor& socket) {
    if (PQsendQuery(conn.get(), "SELECT 1") != 1) return false;
    auto waited = socket.async_wait(asio::posix::descriptor_base::wait_read, asio::use_future);
    io.restart();
    io.run_for(30s);
    if (waited.wait_for(0s) != std::future_status::ready) return false;
    waited.get();
    while (PGresult* result = PQgetResult(conn.get())) PQclear(result);
    return PQstatus(conn.get()) == CONNECTION_OK;
  };
  auto context_of = [](asio::posix::stream_descriptor& socket) {
    return &asio::query(socket.get_executor(), asio::execution::context);
  };
  {
    asio::io_context first;
    auto second = std::make_unique<asio::io_context>();
    driver::KeptWire wire;
    auto* kept = &wire.take(conn.get(), first.get_executor());
    const int number = kept->native_handle();
    EXPECT_TRUE(same_socket(number, PQsocket(conn.get())));
    EXPECT_TRUE(answer_seen(first, *kept));
    // Nothing changed: the same registration serves the next statement.
    kept = &wire.take(conn.get(), first.get_executor());
    EXPECT_EQ(kept->native_handle(), number);
    EXPECT_TRUE(answer_seen(first, *kept));

    // A reset gives libpq a new socket, often under the number the old one had.
    PQreset(conn.get());
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    kept = &wire.take(conn.get(), first.get_executor());
    EXPECT_TRUE(same_socket(kept->native_handle(), PQsocket(conn.get())));
    EXPECT_TRUE(answer_seen(first, *kept));

    // Another run time gets its own registration; its end closes it, and the
    // next statement in the first run time registers there again.
    kept = &wire.take(conn.get(), second->get_executor());
    EXPECT_EQ(context_of(*kept), second.get());
    EXPECT_TRUE(answer_seen(*second, *kept));
    second.reset();
    EXPECT_EQ(open_sockets(), sockets_before);
    kept = &wire.take(conn.get(), first.get_executor());
    EXPECT_EQ(context_of(*kept), &first);
    EXPECT_TRUE(answer_seen(first, *kept));
  }
  // The first run time ended before the wire was dropped: nothing stays open.
  EXPECT_EQ(sockets_settled_at(sockets_before), sockets_before);
}

TEST_F(AwaitedSessions, ASessionMovesBetweenRunTimesAndOutlivesThem) {
  const auto driver = build(false);
  int sockets_open = 0;  // the session's own connection among them
  {
    const auto session = open(*driver);
    sockets_open = open_sockets();
    auto select = [&](int value) {
      auto started = start(session, fmt::format("SELECT {}", value));
      return started ? std::move(*started) : throw std::runtime_error("the statement was not started");
    };
    // A run time on this thread alone, ended before the session's next statement.
    {
      asio::io_context own;
      auto done = asio::co_spawn(own, select(7), asio::use_future);
      own.run_for(30s);
      ASSERT_EQ(done.wait_for(0s), std::future_status::ready);
      EXPECT_EQ(shown(done.get()), "1 rows: 7;");
    }
    auto other = std::make_unique<zevrindb::testing::TwoThreadRunTime>();
    for (int round = 0; round < 3; ++round) {
      // The statement before the other run time ends is its own.
      for (auto* runner : {&reactor_, other.get()}) {
        auto done = runner->spawn(select(round));
        ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(shown(done.get()), fmt::format("1 rows: {};", round));
      }
    }
    other.reset();
    EXPECT_EQ(shown(awaited(session, "SELECT 8")), "1 rows: 8;");
    EXPECT_TRUE(session->is_alive());
    // One duplicate of the connection's socket, for the run time in use.
    EXPECT_EQ(open_sockets(), sockets_open + 1);
  }
  EXPECT_EQ(sockets_settled_at(sockets_open - 1), sockets_open - 1);
}

TEST_F(AwaitedSessions, ABackendKilledBetweenStatementsFailsTheNextAndLeavesNothingOpen) {
  const auto driver = build(false);
  const auto session = open(*driver);
  const int sockets_open = open_sockets();
  const auto answer = awaited(session, "SELECT pg_backend_pid()");
  ASSERT_TRUE(answer) << answer.error().message();
  const auto pid = std::get<core::QueryResult>(answer->value).rows.at(0).at(0).as_int();
  admin_.scalar(fmt::format("SELECT pg_terminate_backend({})", pid));
  ASSERT_TRUE(eventually([&] { return role_.backends() == 0; }));
  const auto after = awaited(session, "SELECT 1");
  ASSERT_FALSE(after);
  EXPECT_FALSE(session->is_alive());
  // libpq closed its socket, and the kept duplicate went with it.
  EXPECT_EQ(sockets_settled_at(sockets_open - 1), sockets_open - 1);
  EXPECT_EQ(blocking_runs_, 0);
}

// With no descriptor left to register the socket, nothing has been sent: the
// statement runs blocking and the session, its temporary table with it, lives on.
TEST_F(AwaitedSessions, AStatementWhoseSocketCannotBeRegisteredRunsBlockingAndKeepsTheSession) {
  const auto driver = build(false);
  const auto session = open(*driver);
  {
    const NoDescriptorLeft exhausted;
    ASSERT_LT(::dup(0), 0);
    const auto made = awaited(session, "CREATE TEMP TABLE kept AS SELECT 7 AS x");
    ASSERT_TRUE(made) << made.error().message();
  }
  EXPECT_TRUE(session->is_alive());
  EXPECT_EQ(shown(awaited(session, "SELECT x FROM kept")), "1 rows: 7;");
  EXPECT_EQ(blocking_runs_, 0);
}

}  // namespace
}  // namespace zevrindb::driver_postgres
