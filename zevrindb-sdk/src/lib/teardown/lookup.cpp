#include "lib/engine_state.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

Teardown::Result<core::json::JsonValue> Teardown::get_session(std::string token) {
  const std::shared_ptr<auth::SessionManager> manager = s_.session_manager;
  if (!manager) co_return std::unexpected(core::errors::SessionNotFound{});
  co_return co_await manager->get_session(core::SessionToken(std::move(token)));
}

boost::asio::awaitable<bool> Teardown::session_exists(std::string token) {
  const std::shared_ptr<auth::SessionManager> manager = s_.session_manager;
  if (!manager) co_return false;
  co_return co_await manager->session_exists(core::SessionToken(std::move(token)));
}

std::expected<std::shared_ptr<std::atomic<bool>>, core::ZevrinDbError> Teardown::session_active_flag(
    std::string_view token) const {
  return s_.sessions.shared(
      token,
      [](const ActiveSession* session) -> std::expected<std::shared_ptr<std::atomic<bool>>, core::ZevrinDbError> {
        if (session == nullptr) return std::unexpected(core::errors::SessionNotFound{});
        return session->active;
      });
}

}  // namespace zevrindb::sdk
