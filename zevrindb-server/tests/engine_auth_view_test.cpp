// The gate's view over a real engine: lock state, the session manager's
// records and connection groups of sessions opened on SQLite files.
#include "middleware/engine_auth_view.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "zevrindb/auth/session.hpp"
#include "zevrindb/drivers/registry.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::server {
namespace {

namespace asio = boost::asio;

// Runs the authentication gate's view against an engine built for each test, with no server in
// between. A test first calls build, which makes the engine and then the view over it, and passes
// each coroutine to run, which turns the io_context on the test's own thread until the result is
// there. The engine's executor is that same io_context, so its work moves on only inside run.
// SQLite files in a temporary folder supply real connection ids.
class EngineAuthViewTest : public ::testing::Test {
 protected:
  asio::io_context io;
  zevrindb::testing::TempDir dir;
  std::shared_ptr<sdk::ZevrinDb> engine;
  std::unique_ptr<EngineAuthView> view;

  // The view goes before the engine, and both go while the io_context and the temporary folder
  // still exist.
  ~EngineAuthViewTest() override {
    view.reset();
    engine.reset();
  }
  // May be called again within a test: it replaces the engine and then the view, so the view must
  // be read afresh afterwards.
  void build(sdk::ZevrinDbBuilder builder) {
    engine = std::move(builder).registry(drivers::with_builtin_factories()).build(io.get_executor());
    view = std::make_unique<EngineAuthView>(engine);
  }
  template <typename T>
  T run(asio::awaitable<T> work) {
    // An optional, so that T needs no default constructor.
    std::optional<T> out;
    // Captures nothing and takes all it needs as parameters, since those are kept in the
    // coroutine's frame while captures would stay in the lambda object.
    auto keep = [](asio::awaitable<T> inner, std::optional<T>* result) -> asio::awaitable<void> {
      result->emplace(co_await std::move(inner));
    };
    auto done = asio::co_spawn(io, keep(std::move(work), &out), asio::use_future);
    // Polls instead of blocking on the future: this thread is the one that runs io, so a plain
    // wait would never end.
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      // An io_context that ran out of work stays stopped, and would run nothing more until
      // restarted.
      if (io.stopped()) io.restart();
      io.run_one_for(std::chrono::milliseconds(50));
    }
    // Rethrows what the coroutine threw, before the empty result could be read.
    done.get();
    return std::move(*out);
  }
  std::string open_sqlite(const std::string& name) {
    core::ConnectionInfo info;
    info.database_type = core::DatabaseType::Sqlite;
    info.host = (dir.path() / name).string();
    // For SQLite the host field carries the file path. value() throws when the connection fails,
    // which ends the test there.
    return run(engine->connector().connect_with_context_inner(info, {})).value();
  }
};

TEST_F(EngineAuthViewTest, ReportsTheVaultsLockState) {
  build(sdk::ZevrinDb::builder());
  EXPECT_FALSE(view->is_locked());
  // A default LockableVault starts out locked, while an engine built without one reports unlocked.
  build(sdk::ZevrinDb::builder().lockable_vault(core::LockableVault()));
  EXPECT_TRUE(view->is_locked());
}

TEST_F(EngineAuthViewTest, ReadsTheSessionManagersRecord) {
  build(sdk::ZevrinDb::builder());
  core::json::JsonObject record{{"storage_namespace", "shared"}};
  auto token = run(engine->session_manager()->create_session_with_ttl(record, 60));
  ASSERT_TRUE(token);
  auto found = run(view->get_session(*token));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, core::json::JsonValue(record));
  auto missing = run(view->get_session(core::SessionToken("unknown")));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<core::errors::SessionNotFound>());
}

TEST_F(EngineAuthViewTest, ResolvesConnectionsOfTheCallersGroupOnly) {
  build(sdk::ZevrinDb::builder());
  const std::string a = open_sqlite("a.db");
  const std::string b = open_sqlite("b.db");
  const std::string loner = open_sqlite("c.db");
  // Puts a and b into one group; `loner` joins none. The ids returned here name connections within
  // the group and are what callers pass to resolve_connection.
  const std::string id_a = engine->connection_groups().register_connection_group(a);
  const std::string id_b = engine->connection_groups().add_connection_to_group(a, b).value();

  auto resolved = run(view->resolve_connection(core::SessionToken(a), id_b));
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_EQ(resolved->value(), b);
  // Works in the other direction too: the member that was added later can reach the first.
  EXPECT_EQ(run(view->resolve_connection(core::SessionToken(b), id_a))->value(), a);

  // An id that does not exist and an id of a group the caller is not in get the same message, so
  // the answer does not tell them apart.
  for (const auto& [caller, id] : {std::pair{a, std::string("c_unknown")}, std::pair{loner, id_a}}) {
    auto refused = run(view->resolve_connection(core::SessionToken(caller), id));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Session not found or expired");
  }
}

}  // namespace
}  // namespace zevrindb::server
