#include "middleware/engine_auth_view.hpp"

#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::server {

EngineAuthView::EngineAuthView(std::shared_ptr<sdk::ZevrinDb> engine) : engine_(std::move(engine)) {}

bool EngineAuthView::is_locked() const { return engine_->master_key().is_locked(); }

AuthEngineView::Result<core::json::JsonValue> EngineAuthView::get_session(core::SessionToken token) {
  co_return co_await engine_->teardown().get_session(token.value());
}

AuthEngineView::Result<core::SessionToken> EngineAuthView::resolve_connection(core::SessionToken token,
                                                                              std::string connection_id) {
  auto resolved = engine_->connection_groups().resolve_connection(token.value(), connection_id);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  co_return core::SessionToken(std::move(*resolved));
}

}  // namespace zevrindb::server
