/*
 * Keeps one process-wide hook, read and replaced under a mutex, and tells whether a failed step
 * had lost its session.
 */
#include "routes/mcp/tool_session.hpp"
#include "zevrindb/sdk/session_services.hpp"

#include <mutex>

namespace zevrindb::server::routes::mcp {

namespace {

std::mutex hook_mutex;
SessionFoundHook& hook_slot() {
  static SessionFoundHook hook;
  return hook;
}

}  // namespace

void set_session_found_hook(SessionFoundHook hook) {
  std::lock_guard lock(hook_mutex);
  hook_slot() = std::move(hook);
}

boost::asio::awaitable<void> session_found(const std::string& token) {
  SessionFoundHook hook;
  {
    std::lock_guard lock(hook_mutex);
    // Copied out so that the lock is released before the co_await below; the hook can be replaced
    // while this copy still runs.
    hook = hook_slot();
  }
  // With no hook set the await ends here at once.
  if (!hook) co_return;
  auto running = hook(token);
  co_await std::move(running);
}

bool session_lost(sdk::ZevrinDb& engine, const std::string& token, const core::ZevrinDbError& error) {
  if (error.is<core::errors::SessionNotFound>()) return true;
  // A switch on a vanished session reports its missing credentials instead.
  return !sdk::service_of<sdk::SessionServices>(engine).session_handles(token).has_value();
}

}  // namespace zevrindb::server::routes::mcp
