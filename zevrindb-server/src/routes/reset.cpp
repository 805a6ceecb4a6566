/*
 * Runs the desktop program's factory reset and its exit on request from the page. Both handlers
 * let unless_standalone refuse first and take what the desktop shell supplies from
 * state.desktop_hooks, which may be null. The reset is awaited and its report becomes the answer,
 * while the exit is left to a detached coroutine so that the answer goes out first.
 */
#include "routes/reset.hpp"

#include <csignal>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "routes/answers.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/app_reset.hpp"
#include "zevrindb/sdk/factory_reset.hpp"
#include "zevrindb/server/desktop_hooks.hpp"

namespace zevrindb::server::routes::reset {

namespace asio = boost::asio;
namespace logging = core::logging;

namespace {

constexpr std::string_view kTarget = "zevrindb_server::routes::reset";
// Long enough for the answer to reach the page before the exit starts.
constexpr auto kQuitDelay = std::chrono::milliseconds(100);

// The exit leaves every stored secret and the master key in place and runs
// the program's orderly exit (flush, discovery file, server shutdown).
asio::awaitable<void> quit_later(std::function<void()> quit) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(kQuitDelay);
  co_await timer.async_wait(asio::use_awaitable);
  logging::info(kTarget, "Quit requested via /api/quit \u2014 exiting");
  // An empty function would throw if called, so without a hook the process signals itself with
  // SIGTERM instead.
  if (quit) {
    quit();
  } else {
    std::raise(SIGTERM);
  }
}

}  // namespace

asio::awaitable<Response> factory_reset(const AppState& state, Request&, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/reset/factory")) co_return std::move(*refused);
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  // Without hooks the scope keeps its default members.
  sdk::FactoryResetScope scope;
  if (state.desktop_hooks) {
    scope.data_dir_entries = state.desktop_hooks->reset_data_entries;
    scope.delete_keychain_items = state.desktop_hooks->delete_keychain_items;
  }
  auto report = co_await sdk::service_of<sdk::AppReset>(**engine).factory_reset(std::move(scope));
  co_return data_answer_of(report);
}

asio::awaitable<Response> quit_app(const AppState& state, Request&, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/quit")) co_return std::move(*refused);
  // Copied out of the state, since the coroutine that calls it outlives this handler.
  std::function<void()> quit;
  if (state.desktop_hooks) quit = state.desktop_hooks->quit;
  // Detached rather than awaited: awaiting it would run the exit before the answer below is
  // returned.
  asio::co_spawn(co_await asio::this_coro::executor, quit_later(std::move(quit)), asio::detached);
  co_return data_answer(R"({"quitting":true})");
}

}  // namespace zevrindb::server::routes::reset
