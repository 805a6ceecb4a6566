// Locking the vault: the bounded credential step before it, and the guard
// that locks on every path.
#include "zevrindb/sdk/lock_on_drop.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>

#include <boost/asio/this_coro.hpp>

#include "support/run_sync.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/spawned_task.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::sdk {
namespace {

using namespace std::chrono_literals;
using core::logging::LogCapture;
using testing::run_sync;

// Expected for a step that throws as well as for one that overruns its limit; the table below
// makes no difference between the two.
constexpr std::string_view kNotInTime =
    "Saved connections not read in time at lock; MCP keeps no passwords while locked";

// Opens a vault with a fixed key on a file inside dir. It uses EXPECT because the ASSERT macros
// need a function returning void.
core::LockableVault unlocked_vault(const std::filesystem::path& dir) {
  core::LockableVault vault;
  std::array<std::uint8_t, 32> key{};
  key.fill(7);
  EXPECT_TRUE(vault.unlock(dir / "secrets.enc", core::MasterKeyBytes(key)).has_value());
  return vault;
}

enum class Retain { Keeps, KeepsNothing, Hangs, Throws };

// What the steps saw, shared with the coroutines that run them.
struct StepLog {
  core::LockableVault vault;
  std::atomic<int> retains{0};
  std::atomic<int> drops{0};
  std::atomic<int> marks{0};
  std::atomic<bool> unlocked_during_retain{false};
  core::TaskSignal retain_started;
  // No step raises this signal, so waiting on it lasts until the waiting coroutine is cancelled.
  core::TaskSignal never;
};

// Stands in for the step that reads passwords before the lock. It records the call and the lock
// state first and raises retain_started afterwards, so whoever waits for that signal finds both
// already set.
boost::asio::awaitable<bool> retain_step(std::shared_ptr<StepLog> log, Retain how) {
  ++log->retains;
  log->unlocked_during_retain = !log->vault.is_locked();
  log->retain_started.raise();
  if (how == Retain::Hangs) {
    auto hung = log->never.wait();
    co_await std::move(hung);
  }
  if (how == Retain::Throws) throw std::runtime_error("keychain exploded");
  co_return how == Retain::Keeps;
}

// The three callables are retain, drop and mark, in that order. Each holds its own shared pointer
// to the log, so the log outlives a step that is cut off.
LockCredentialSteps steps_for(const std::shared_ptr<StepLog>& log, Retain how) {
  return {[log, how] { return retain_step(log, how); }, [log] { ++log->drops; }, [log] { ++log->marks; }};
}

// The vault ends up locked in every row. Kept credentials are marked and not dropped; the other
// three outcomes drop once and mark nothing.
TEST(LockVaultTest, CredentialStepRunsBeforeTheVaultLocks) {
  struct Case {
    std::string name;
    Retain retain;
    int drops;
    int marks;
    bool warns;
  };
  const std::vector<Case> cases = {
      {"kept", Retain::Keeps, 0, 1, false},
      {"nothing kept", Retain::KeepsNothing, 1, 0, false},
      {"not in time", Retain::Hangs, 1, 0, true},
      {"step failed", Retain::Throws, 1, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zevrindb::testing::TempDir dir;
    auto log = std::make_shared<StepLog>();
    log->vault = unlocked_vault(dir.path());
    LogCapture capture;
    // The 50ms limit is what ends the hanging row; the other steps finish by themselves.
    run_sync(lock_vault(log->vault, steps_for(log, c.retain), 50ms));
    EXPECT_TRUE(log->vault.is_locked());
    EXPECT_EQ(log->retains, 1);
    EXPECT_TRUE(log->unlocked_during_retain) << "the step reads passwords through the vault";
    EXPECT_EQ(log->drops, c.drops);
    EXPECT_EQ(log->marks, c.marks);
    const auto warned = capture.events("zevrindb_sdk");
    ASSERT_EQ(warned.size(), c.warns ? 1u : 0u);
    if (c.warns) {
      EXPECT_EQ(warned[0].message, kNotInTime);
      EXPECT_EQ(warned[0].level, core::logging::Level::Warn);
    }
  }
}

// Locking again must not run any step: a drop here would wipe the credentials kept by the first
// lock.
TEST(LockVaultTest, LockedVaultKeepsItsKeptCredentials) {
  auto log = std::make_shared<StepLog>();  // a new vault is locked
  run_sync(lock_vault(log->vault, steps_for(log, Retain::Keeps)));
  EXPECT_TRUE(log->vault.is_locked());
  EXPECT_EQ(log->retains, 0);
  EXPECT_EQ(log->drops, 0);
  EXPECT_EQ(log->marks, 0);
}

TEST(LockVaultTest, WithoutVaultNothingHappens) {
  auto log = std::make_shared<StepLog>();
  run_sync(lock_vault(std::nullopt, steps_for(log, Retain::Keeps)));
  EXPECT_EQ(log->retains, 0);
}

// The steps are optional. With none given the vault still locks, and their absence is not logged
// as a warning.
TEST(LockVaultTest, EmptyStepsStillLock) {
  zevrindb::testing::TempDir dir;
  auto vault = unlocked_vault(dir.path());
  LogCapture capture;
  run_sync(lock_vault(vault, {}));
  EXPECT_TRUE(vault.is_locked());
  EXPECT_TRUE(capture.events("zevrindb_sdk").empty());
}

// Aborts a lock while its credential step is running. The one-hour limit rules out a timeout as
// the cause of the lock, and waiting for retain_started makes sure the abort does not come before
// the step.
boost::asio::awaitable<void> abandon_mid_step(std::shared_ptr<StepLog> log) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto locking = core::SpawnedTask<>::spawn(executor, lock_vault(log->vault, steps_for(log, Retain::Hangs), 1h));
  auto started = log->retain_started.wait();
  co_await std::move(started);
  locking.abort();
  // Waits without a deadline for the aborted task to finish, so the caller checks the vault only
  // after the unwinding.
  auto ended = locking.wait_until(std::nullopt);
  co_await std::move(ended);
}

TEST(LockVaultTest, AbandonedLockStillLocks) {
  zevrindb::testing::TempDir dir;
  auto log = std::make_shared<StepLog>();
  log->vault = unlocked_vault(dir.path());
  run_sync(abandon_mid_step(log));
  EXPECT_TRUE(log->vault.is_locked());
  EXPECT_EQ(log->marks, 0);
}

}  // namespace
}  // namespace zevrindb::sdk
