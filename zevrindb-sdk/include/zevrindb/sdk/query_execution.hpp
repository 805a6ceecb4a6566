#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/entities/broadcast.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/ops/ai/engine.hpp"
#include "zevrindb/ops/data/data_manager.hpp"
#include "zevrindb/ops/data/export_engine.hpp"
#include "zevrindb/ops/data/import_engine.hpp"
#include "zevrindb/ops/query/pending_confirmations.hpp"
#include "zevrindb/ops/query/query_engine.hpp"
#include "zevrindb/ops/schema/graph.hpp"
#include "zevrindb/ops/schema/schema_explorer.hpp"
#include "zevrindb/sdk/active_session.hpp"
#include "zevrindb/sdk/async_rw_lock.hpp"
#include "zevrindb/sdk/engine_service.hpp"

namespace zevrindb::perf {
class PerformanceManager;
}  // namespace zevrindb::perf

namespace zevrindb::sdk {

class QueryExecution : public detail::EngineService {
 public:
  using EngineService::EngineService;

  // Runs one statement of the session through the query pipeline, on the
  // session's pinned server session when the driver has them. Holds the
  // session's execution guard for reading throughout, then the pinned slot.
  Result<core::ExecutionResult> execute_query(std::string token, std::string statement);
  // Changes the session's query engine for one statement (its row limit,
  // result-size cap) before the pipeline runs.
  using QueryEngineAdjust = std::function<void(ops::query::QueryEngine&)>;
  // execute_query, with `adjust` (when set) applied to the session's query engine first.
  Result<core::ExecutionResult> execute_query_with(std::string token, std::string statement, QueryEngineAdjust adjust);
  // With `slot.mutex` held: leaves a live pinned session in the slot, reusing
  // a clean live one, else cancelling and closing the old one and opening a
  // new one with the chosen schema applied. A failed open leaves it empty.
  // With `wait_limit`, the waits on the server (the check, the open, the
  // schema) end by then, and an open cut short is the query time-out error.
  static Result<void> ensure_pinned(std::shared_ptr<const core::DatabaseDriver> driver,
                                    std::shared_ptr<CurrentSchema> current_schema,
                                    std::shared_ptr<std::atomic<bool>> pin_dirty,
                                    std::shared_ptr<std::atomic<bool>> schema_pending, PinnedSessionSlot& slot,
                                    std::optional<std::chrono::nanoseconds> wait_limit = std::nullopt);
  // Whether ensure_pinned would reuse the slot's session as it is, known
  // without a wait: clean, alive, no schema to apply, no check to ask the
  // server. Changes nothing.
  static bool pinned_ready(const std::atomic<bool>& pin_dirty, const std::atomic<bool>& schema_pending,
                           const PinnedSessionSlot& slot);
  // The session's execution guard; the caller takes it for reading or writing.
  std::expected<std::shared_ptr<AsyncRwLock>, core::ZevrinDbError> database_execution_guard(
      std::string_view token) const;
  // One statement of the session while the caller holds the session's
  // execution guard for reading (`held`, checked to be this session's guard):
  // the handles looked up again, then on the pinned server session (its
  // slot held, `ensure_pinned`, marked for replacement when dropped half-way)
  // or on the driver when it has no sessions. Never takes the guard itself,
  // so a holder never queues behind a waiting writer.
  using SessionStatement = std::function<ops::query::QueryEngine::Outcome(std::shared_ptr<const core::DbSession>)>;
  Result<core::ExecutionResult> run_held(std::string token, const AsyncRwLock::ReadGuard& held,
                                         SessionStatement statement);
  // The runner through which the AI agent runs its statements on the
  // session (run_held). It refers to this engine, which must outlive it.
  std::shared_ptr<const ops::ai::AgentStatementRunner> agent_statement_runner(std::string token);
  // An agent configuration bound to the session: its database generation
  // (and the current value as the target), active flag, execution guard and
  // runner; the review-all and write-approval flags are fresh, for the
  // caller to replace with its panel's.
  std::expected<ops::ai::AgentConfig, core::ZevrinDbError> agent_config(std::string_view token);

  // The caller's identifiers without repeats (exact text), first occurrences in order.
  static std::vector<std::string> broadcast_targets(std::span<const std::string> connection_ids);
  // One target: resolved within the caller's group, then execute_query.
  boost::asio::awaitable<core::BroadcastQueryResult> broadcast_member(std::string caller_token,
                                                                      std::string connection_id, std::string statement);
  // Every target at once within the calling task; results in target order.
  boost::asio::awaitable<std::vector<core::BroadcastQueryResult>> broadcast_fan_out(std::string caller_token,
                                                                                    std::vector<std::string> targets,
                                                                                    std::string statement);
  static constexpr std::size_t kBroadcastMaxTargets = 20;
  // The statement on every distinct target of the request (at most 20), all
  // of one database kind. Both checks come before anything runs; a target
  // outside the caller's group is left out of the kind check and fails alone.
  Result<std::vector<core::BroadcastQueryResult>> broadcast_query(std::string caller_token,
                                                                  core::BroadcastQueryRequest request);

  static constexpr std::chrono::seconds kSetSchemaStatementLimit{5};

  // Runs a statement that the danger check held back, once the user
  // confirmed it: the token is spent first, whatever follows; then the
  // statement runs as execute_query runs it (execution guard for reading,
  // pinned server session), without the danger check.
  Result<core::ExecutionResult> execute_query_confirmed(std::string token, std::string statement,
                                                        std::string confirmation_token);
  // Records the session's current schema once the driver accepts it, and
  // makes it current on the pinned server session without waiting for a
  // statement that holds it: at once when the session is idle, else (busy,
  // failed or past `statement_limit`) before the next statement.
  Result<void> set_schema(std::string token, std::string schema,
                          std::chrono::nanoseconds statement_limit = kSetSchemaStatementLimit);
  // The server's databases. Holds the execution guard for reading while the
  // driver lists them, so a switch or disconnect of the session waits.
  Result<std::vector<std::string>> list_databases(std::string token);
  // Row access over the session's driver. Its writes are refused where the
  // session's statements are refused them: under the read-only rail, or on
  // a driver opened read-only.
  std::expected<ops::data::DataManager, core::ZevrinDbError> data_manager(std::string_view token) const;
  // Table export over the session's shared driver: one lookup, no lock held,
  // the session's idle clock untouched.
  std::expected<ops::data::ExportEngine, core::ZevrinDbError> export_engine(std::string_view token) const;
  // Imports over the session's shared driver, refused where the data
  // manager refuses row writes.
  std::expected<ops::data::ImportEngine, core::ZevrinDbError> import_engine(std::string_view token) const;
  // Catalogue reads over the session's shared driver: one lookup, no lock
  // held, the session's idle clock untouched.
  std::expected<ops::schema::SchemaExplorer, core::ZevrinDbError> schema_explorer(std::string_view token) const;
  // The schema's graph. Holds the execution guard for reading while it is
  // built, so a switch or disconnect of the session waits and the graph is
  // of the database the build started on.
  Result<ops::schema::GraphData> build_graph(std::string token, std::string schema, std::optional<std::uint64_t> limit);
  // The performance monitor over the session's driver. Leaves the session's
  // idle clock alone: watching a server is not using the session.
  std::expected<perf::PerformanceManager, core::ZevrinDbError> performance_manager(std::string_view token) const;
  // Test seam: confirmations are issued and checked on this clock from now
  // on; tokens issued before are forgotten.
  void set_confirmation_clock_for_testing(ops::query::PendingConfirmations::Clock clock);

 private:
  // The statement's text is handed on rather than captured: a capture that
  // large costs the function object an allocation per statement.
  using PipelineRun = std::function<ops::query::QueryEngine::Outcome(
      const ops::query::QueryEngine&, std::shared_ptr<const core::DbSession>, std::string statement)>;
  // The steps every statement of a session shares: the execution guard held
  // for reading with the handles looked up again, the user's query engine
  // (adjusted), the pinned slot, and the dirty mark when the run is dropped.
  Result<core::ExecutionResult> run_on_session(std::string token, std::string statement, QueryEngineAdjust adjust,
                                               PipelineRun run);
  // run_held past its check: `handles` are those of the session whose guard
  // the caller holds; they live until the statement ends.
  // `wait_limit` bounds ensure_pinned's waits.
  Result<core::ExecutionResult> run_with_handles(std::string token, const SessionHandles& handles,
                                                 SessionStatement statement,
                                                 std::optional<std::chrono::nanoseconds> wait_limit);
};

template <>
QueryExecution& service_of<QueryExecution>(ZevrinDb& engine) noexcept;

}  // namespace zevrindb::sdk
