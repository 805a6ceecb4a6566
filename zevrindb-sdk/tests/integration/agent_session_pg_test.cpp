// The AI agent on a real PostgreSQL session of the engine: its statements
// run on the session's pinned connection with the chosen schema, and a
// teardown or database switch that queues for the execution guard while the
// agent holds it waits for the statement instead of deadlocking with it.

#include <chrono>
#include <future>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "agent_socket.hpp"
#include "scripted_provider.hpp"
#include "teardown/pg_server.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/teardown.hpp"

namespace zevrindb::sdk::teardown_tests {
namespace {

using ops::ai::AgentEvent;
using ops::ai::testing::reply;
using ops::ai::testing::run_agent;
using ops::ai::testing::Script;
using ops::ai::testing::SocketScript;

// Before the first statement goes to the session, starts `teardown` and
// waits until it queues for the guard's write side behind the agent's read
// side. Taking the read side again from here on would deadlock. Once the
// statement has ended, and while the agent still holds the guard, calls
// `after_statement`.
class WriterQueuedFirst final : public ops::ai::AgentStatementRunner {
 public:
  WriterQueuedFirst(std::shared_ptr<const ops::ai::AgentStatementRunner> inner, std::shared_ptr<AsyncRwLock> gate,
                    std::function<void()> teardown, std::function<void()> after_statement)
      : inner_(std::move(inner)),
        gate_(std::move(gate)),
        teardown_(std::move(teardown)),
        after_statement_(std::move(after_statement)) {}

  ops::query::QueryEngine::Outcome run(const core::AsyncRwLock::ReadGuard& held, Statement statement) const override {
    if (teardown_) {
      std::exchange(teardown_, nullptr)();
      while (auto probe = gate_->try_read()) {
        probe->unlock();
        auto executor = co_await boost::asio::this_coro::executor;
        co_await boost::asio::post(executor, boost::asio::use_awaitable);
      }
    }
    auto running = inner_->run(held, std::move(statement));
    auto result = co_await std::move(running);
    after_statement_();
    co_return result;
  }

 private:
  std::shared_ptr<const ops::ai::AgentStatementRunner> inner_;
  std::shared_ptr<AsyncRwLock> gate_;
  mutable std::function<void()> teardown_;
  std::function<void()> after_statement_;
};

class AgentSessionTest : public PgEngineTest {
 protected:
  AgentSessionTest() {
    auto registry = std::make_shared<ops::ai::AIProviderRegistry>();
    registry->register_provider(std::make_unique<ops::ai::testing::ScriptedProvider>("scripted", script));
    engine.ai().set_ai_registry(std::move(registry));
    token = rig.connect(pg_test_record(database));
  }

  ops::ai::AIQueryEngine ai() {
    auto built = rig.run(engine.ai().ai_engine(token));
    if (!built || !*built) throw std::runtime_error("no AI engine for the session");
    return std::move(**built);
  }
  ops::ai::testing::AgentOutcome run(ops::ai::AgentConfig config, SocketScript socket = {}) {
    return run_agent(ai(), "scripted", {{"user", "q"}}, std::move(config), std::move(socket), "public");
  }

  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::string token;
};

std::string sql_block(const std::string& sql) { return "```sql\n" + sql + "\n```"; }

TEST_F(AgentSessionTest, TeardownQueuedBehindTheAgentWaitsForItsStatement) {
  struct Case {
    const char* name;
    std::function<std::future<std::expected<void, core::ZevrinDbError>>()> teardown;
    bool statement_runs;  // a disconnect stops the session's statements before it queues
  };
  const std::vector<Case> cases = {
      {"disconnect", [this] { return rig.start(engine.teardown().disconnect(token)); }, false},
      {"switch database",
       [this] { return rig.start(engine.teardown().switch_database(token, server.create_database())); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    token = rig.connect(pg_test_record(database));
    script->add(reply({sql_block("SELECT current_database()")}));
    script->add(reply({"Done."}));
    auto config = engine.query_execution().agent_config(token);
    ASSERT_TRUE(config) << config.error().message();
    std::future<std::expected<void, core::ZevrinDbError>> teardown;
    // Checked from the runner, not from the socket's events: those reach the
    // socket after the agent may already have let the guard go.
    std::optional<bool> teardown_done_after_statement;
    config->runner = std::make_shared<WriterQueuedFirst>(
        config->runner, config->execution_gate, [&] { teardown = c.teardown(); },
        [&] {
          teardown_done_after_statement = teardown.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
    const auto outcome = run(std::move(*config));
    ASSERT_TRUE(outcome.result && *outcome.result) << "the agent run did not end";
    const auto results = outcome.all<AgentEvent::QueryResult>();
    if (c.statement_runs) {
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(std::string(results[0].rows.at(0).at(0).text()), database);
    } else {
      EXPECT_TRUE(results.empty());
      ASSERT_EQ(outcome.all<AgentEvent::QueryError>().size(), 1u);
    }
    EXPECT_EQ(teardown_done_after_statement, false);
    ASSERT_EQ(teardown.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the teardown never ran";
    EXPECT_TRUE(teardown.get());
  }
}

TEST_F(AgentSessionTest, AgentStatementsRunOnThePinnedSessionWithTheChosenSchema) {
  server.execute_in(database, "CREATE SCHEMA agent_s");
  ASSERT_TRUE(rig.run(engine.query_execution().set_schema(token, "agent_s")));
  const std::string pid = scalar(token, "SELECT pg_backend_pid()::text");
  script->add(reply({sql_block("SELECT current_schema()::text AS s, pg_backend_pid()::text AS pid")}));
  script->add(reply({"Done."}));
  auto config = engine.query_execution().agent_config(token);
  ASSERT_TRUE(config);
  const auto outcome = run(std::move(*config));
  ASSERT_TRUE(outcome.result && *outcome.result);
  const auto results = outcome.all<AgentEvent::QueryResult>();
  ASSERT_EQ(results.size(), 1u);
  const auto& row = results[0].rows.at(0);
  EXPECT_EQ(std::string(row.at(0).text()), "agent_s");
  EXPECT_EQ(std::string(row.at(1).text()), pid);
}

}  // namespace
}  // namespace zevrindb::sdk::teardown_tests
