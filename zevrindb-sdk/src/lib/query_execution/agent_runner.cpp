// The AI agent's door to a session: its statements run where every other
// statement of the session runs, under the guard the agent already holds.

#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace {

class SessionAgentRunner final : public ops::ai::AgentStatementRunner {
 public:
  SessionAgentRunner(ZevrinDb& engine, std::string token) : engine_(engine), token_(std::move(token)) {}

  // The guard is only lent: it and this runner must stay alive until the awaitable finishes.
  // run_held refuses a guard that is not the one of the session the token names now.
  ops::query::QueryEngine::Outcome run(const core::AsyncRwLock::ReadGuard& held, Statement statement) const override {
    // The token is copied, not moved, because one runner serves many statements.
    auto running = engine_.query_execution().run_held(token_, held, std::move(statement));
    co_return co_await std::move(running);
  }

 private:
  // A plain reference, so the engine must outlive each runner handed out.
  ZevrinDb& engine_;
  std::string token_;
};

}  // namespace

std::shared_ptr<const ops::ai::AgentStatementRunner> QueryExecution::agent_statement_runner(std::string token) {
  return std::make_shared<SessionAgentRunner>(db_, std::move(token));
}

// Gathers what an agent run needs in separate lookups; a session that vanishes between them ends
// the call with that lookup's error.
std::expected<ops::ai::AgentConfig, core::ZevrinDbError> QueryExecution::agent_config(std::string_view token) {
  auto generation = db_.session_services().database_generation(token);
  if (!generation) return std::unexpected(std::move(generation.error()));
  auto alive = db_.teardown().session_active_flag(token);
  if (!alive) return std::unexpected(std::move(alive.error()));
  auto gate = database_execution_guard(token);
  if (!gate) return std::unexpected(std::move(gate.error()));
  ops::ai::AgentConfig config;
  // The number is read before the next line moves the counter away. Kept beside the live counter,
  // it lets a later change of database show.
  config.target_generation = (*generation)->load();
  config.database_generation = std::move(*generation);
  config.session_alive = std::move(*alive);
  config.execution_gate = std::move(*gate);
  config.runner = agent_statement_runner(std::string(token));
  return config;
}

}  // namespace zevrindb::sdk
