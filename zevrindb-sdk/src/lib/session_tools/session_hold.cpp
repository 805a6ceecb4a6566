/*
 * Takes a session's execution guard for reading and pairs it with handles looked up under it. The
 * waiting form repeats until guard and handles belong together; the immediate form gets both from
 * one call. Callers keep the returned hold for as long as they use the handles, because releasing
 * it lets a switch or disconnect proceed.
 */
#include "lib/session_tools/session_hold.hpp"
#include "zevrindb/sdk/session_services.hpp"

#include <optional>
#include <utility>

namespace zevrindb::sdk::session_tools {

boost::asio::awaitable<std::expected<SessionHold, core::ZevrinDbError>> hold_for_reading(const ZevrinDb& engine,
                                                                                         std::string_view token) {
  std::expected<SessionHandles, core::ZevrinDbError> handles = engine.session_services().session_handles(token);
  while (handles) {
    // A copy of its own, because handles is assigned again below while this guard is held.
    const std::shared_ptr<AsyncRwLock> guard = handles->execution_guard;
    AsyncRwLock::ReadGuard held = co_await guard->read();
    // A different guard means the one just taken no longer protects this token's session, so the
    // loop waits for the new one; a lookup error ends it.
    handles = engine.session_services().session_handles(token);
    // Still the same session: the guard now keeps its driver in place.
    if (handles && handles->execution_guard == guard) {
      co_return SessionHold{std::move(held), std::move(*handles)};
    }
  }
  co_return std::unexpected(std::move(handles.error()));
}

std::optional<std::expected<SessionHold, core::ZevrinDbError>> hold_for_reading_now(const ZevrinDb& engine,
                                                                                    std::string_view token) {
  auto held = engine.session_services().session_handles_held_now(token);
  if (!held) return std::nullopt;
  if (!*held) return std::unexpected(std::move(held->error()));
  return SessionHold{std::move((*held)->first), std::move((*held)->second)};
}

}  // namespace zevrindb::sdk::session_tools
