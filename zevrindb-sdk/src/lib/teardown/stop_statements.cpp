#include "lib/teardown/settle.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/ops/query/running_statements.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk::teardown {

boost::asio::awaitable<void> stop_statements(const ZevrinDb& engine, std::string token) {
  if (auto active = engine.teardown().session_active_flag(token)) (*active)->store(false);
  auto cancelling = core::run_blocking(
      [token = std::move(token)] { (void)ops::query::RunningStatements::process().cancel_owned_by(token); });
  co_await std::move(cancelling);
}

}  // namespace zevrindb::sdk::teardown
