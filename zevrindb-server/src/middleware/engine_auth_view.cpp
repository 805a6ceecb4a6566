#include "middleware/engine_auth_view.hpp"

#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::server {

EngineAuthView::EngineAuthView(std::shared_ptr<sdk::ZevrinDb> engine) : engine_(std::move(engine)) {}

bool EngineAuthView::is_locked() const { return engine_->is_locked(); }

AuthEngineView::Result<core::json::JsonValue> EngineAuthView::get_session(core::SessionToken token) {
  co_return co_await engine_->get_session(token.value());
}

AuthEngineView::Result<core::SessionToken> EngineAuthView::resolve_connection(core::SessionToken token,
                                                                              std::string connection_id) {
  auto resolved = engine_->resolve_connection(token.value(), connection_id);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  co_return core::SessionToken(std::move(*resolved));
}

}  // namespace zevrindb::server
