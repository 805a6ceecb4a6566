/*
 * Locks the vault on scope exit, after a time-limited step in which MCP may still read the
 * passwords it keeps. The outcome of that step decides whether the credentials are marked as kept
 * or dropped.
 */
#include <exception>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/lock_on_drop.hpp"
#include "zevrindb/core/spawned_task.hpp"

namespace zevrindb::sdk {

namespace asio = boost::asio;
namespace logging = core::logging;

namespace {

constexpr std::string_view kLockLogTarget = "zevrindb_sdk";

}  // namespace

// An exception leaving a destructor would end the program, so a failure is logged here instead.
LockOnDrop::~LockOnDrop() {
  try {
    vault_.lock();
  } catch (const std::exception& failure) {
    // A poisoned vault refuses every call, locking included.
    logging::error(kLockLogTarget, "Secrets vault could not be locked", {logging::field("error", failure.what())});
  }
}

asio::awaitable<void> lock_vault(std::optional<core::LockableVault> vault, LockCredentialSteps steps,
                                 std::chrono::nanoseconds limit) {
  if (!vault) co_return;
  // Made before the checks and steps below, so each exit from here on, by return or exception,
  // locks the vault.
  LockOnDrop guard(*vault);
  try {
    if (vault->is_locked()) co_return;
  } catch (const core::VaultLockPoisoned&) {
    co_return;  // the guard reports it
  }

  // Three states: true marks the credentials as kept, false drops them, and empty, when the limit
  // ran out, warns and then drops. Without a retain step it stays false, so no warning is logged.
  std::optional<bool> kept = false;
  if (steps.retain) {
    auto executor = co_await asio::this_coro::executor;
    auto retain = steps.retain();
    kept = co_await core::run_until(std::move(executor), std::move(retain), std::chrono::steady_clock::now() + limit);
  }
  if (!kept) {
    logging::warn(kLockLogTarget, "Saved connections not read in time at lock; MCP keeps no passwords while locked");
  }
  if (kept.value_or(false)) {
    if (steps.mark_kept) steps.mark_kept();
  } else if (steps.drop) {
    steps.drop();
  }
}

}  // namespace zevrindb::sdk
