// A confirmed statement of a session. It holds the session's execution guard
// for reading like every statement run, so a database switch (which holds it
// for writing while it replaces the driver) can never land it on another
// database than the one it was confirmed on.

#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

QueryExecution::Result<core::ExecutionResult> QueryExecution::execute_query_confirmed(std::string token,
                                                                                      std::string statement,
                                                                                      std::string confirmation_token) {
  QueryExecution::PipelineRun pipeline =
      [approval = ops::query::ConfirmationSource::token(std::move(confirmation_token))](
          const ops::query::QueryEngine& engine, std::shared_ptr<const core::DbSession> session,
          std::string statement) mutable {
        return engine.run_confirmed_pipeline(std::move(session), std::move(statement), std::move(approval));
      };
  // Named before it is awaited: GCC 12 may destroy a co_await's temporaries twice.
  auto running =
      run_on_session(std::move(token), std::move(statement), QueryExecution::QueryEngineAdjust(), std::move(pipeline));
  co_return co_await std::move(running);
}

}  // namespace zevrindb::sdk
