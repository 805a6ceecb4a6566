// The pinned-session step on its own, over the event-logging fake driver:
// what is opened, cancelled, closed and run, in which order, for each state
// the slot and the two flags can be in.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query_execution/fake_driver.hpp"
#include "support/run_sync.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {
namespace {

using ::testing::ElementsAreArray;
using testing::FakeBackend;
using testing::FakeDriver;
using testing::FakeSession;
using testing::run_sync;

// What the slot holds before the call: nothing, a usable session, or one that was killed while
// still in the slot.
enum class Slot { Empty, Alive, Dead };

// Everything ensure_pinned works on, made anew for each case, so session numbers start at 1 and no
// flag carries over.
struct Pinning {
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<const core::DatabaseDriver> driver = std::make_shared<FakeDriver>(backend);
  std::shared_ptr<CurrentSchema> schema = std::make_shared<CurrentSchema>();
  std::shared_ptr<std::atomic<bool>> dirty = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> pending = std::make_shared<std::atomic<bool>>(false);
  PinnedSessionSlot slot;

  std::expected<void, core::ZevrinDbError> ensure() {
    return run_sync(QueryExecution::ensure_pinned(driver, schema, dirty, pending, slot));
  }
  // The number of the session in the slot; 0 when it is empty.
  int pinned() const {
    // The cast of a null pointer gives null, so an empty slot needs no check of its own.
    const auto* session = dynamic_cast<const FakeSession*>(slot.session.get());
    return session ? session->number() : 0;
  }
};

// An empty slot opens a session and applies the chosen schema even when `pending` is false, since
// a new session knows nothing of it. A live session gets the schema just when `pending` is set. A
// dirty or dead one is cancelled, if it has a cancel handle, and closed before its replacement is
// opened. When dirty and pending are both set, the schema statement runs once, on the new session.
TEST(EnsurePinnedTest, OpensReusesOrReplacesBySlotAndFlags) {
  const struct {
    const char* name;
    Slot slot;
    bool dirty;
    bool pending;
    std::optional<std::string> schema;
    int open_failures;
    bool cancel_handle;
    std::vector<std::string> events;
    bool ok;
    int pinned_after;
  } cases[] = {
      {"first statement applies the chosen schema",
       Slot::Empty,
       false,
       false,
       "sales",
       0,
       true,
       {"open#1", "exec#1 USE sales rows=1"},
       true,
       1},
      {"first statement without a schema", Slot::Empty, false, false, std::nullopt, 0, true, {"open#1"}, true, 1},
      {"driver has no schema statement", Slot::Empty, false, false, "no_statement", 0, true, {"open#1"}, true, 1},
      {"live clean session is reused untouched", Slot::Alive, false, false, "sales", 0, true, {}, true, 1},
      {"pending schema is applied on the live session",
       Slot::Alive,
       false,
       true,
       "sales",
       0,
       true,
       {"exec#1 USE sales rows=1"},
       true,
       1},
      {"dirty session is cancelled, closed, replaced",
       Slot::Alive,
       true,
       true,
       "sales",
       0,
       true,
       {"cancel#1", "close#1", "open#2", "exec#2 USE sales rows=1"},
       true,
       2},
      {"dead session is replaced",
       Slot::Dead,
       false,
       false,
       std::nullopt,
       0,
       true,
       {"cancel#1", "close#1", "open#2"},
       true,
       2},
      {"dead session without cancel handle",
       Slot::Dead,
       false,
       false,
       std::nullopt,
       0,
       false,
       {"close#1", "open#2"},
       true,
       2},
      {"failed open leaves the slot empty", Slot::Empty, false, false, "sales", 1, true, {"open failed"}, false, 0},
      {"failed replacement leaves the slot empty",
       Slot::Alive,
       true,
       true,
       "sales",
       1,
       true,
       {"cancel#1", "close#1", "open failed"},
       false,
       0},
      {"failing schema statement is ignored",
       Slot::Empty,
       false,
       false,
       "fail_schema",
       0,
       true,
       {"open#1", "exec#1 fail_schema rows=1"},
       true,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pinning p;
    if (c.slot != Slot::Empty) {
      // This open takes number 1, which is why a replacement shows up as open#2 in the table.
      p.slot.session = std::shared_ptr<const core::DbSession>(p.driver->open_session().value());
      if (c.slot == Slot::Dead) static_cast<const FakeSession&>(*p.slot.session).kill();
      // Drops the event of the preparing open, so that the comparison sees what ensure_pinned did
      // and nothing else.
      p.backend->take_events();
    }
    p.dirty->store(c.dirty);
    p.pending->store(c.pending);
    p.schema->set(c.schema);
    // Set after the slot is filled; set earlier, the failure would hit the preparing open instead
    // of the one under test.
    p.backend->open_failures = c.open_failures;
    p.backend->with_cancel_handle = c.cancel_handle;

    const auto result = p.ensure();
    EXPECT_EQ(result.has_value(), c.ok);
    EXPECT_THAT(p.backend->take_events(), ElementsAreArray(c.events));
    EXPECT_EQ(p.pinned(), c.pinned_after);
    // Both flags end lowered even when the open failed. Nothing is lost by that: the slot is then
    // empty, so the next call opens a session and applies the schema anyway.
    EXPECT_FALSE(p.dirty->load());
    EXPECT_FALSE(p.pending->load());
  }
}

TEST(EnsurePinnedTest, AFailedOpenIsReturnedAndTheNextCallOpensAgain) {
  Pinning p;
  // The first open uses up the one scripted failure. The second succeeds and becomes open#1, as a
  // failed open takes no number.
  p.backend->open_failures = 1;
  const auto failed = p.ensure();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Connection failed: too many clients already");
  EXPECT_EQ(p.pinned(), 0);

  ASSERT_TRUE(p.ensure().has_value());
  EXPECT_EQ(p.pinned(), 1);
  EXPECT_THAT(p.backend->take_events(), ElementsAreArray({"open failed", "open#1"}));
}

// The wait limit covers opening the session as well as running a statement, and running into it is
// reported as a query timeout, not as a failed connection. The limit of one second is passed in,
// so the test runs on the real clock and needs no long wait.
TEST(EnsurePinnedTest, AnOpenThatOutlastsTheWaitLimitIsTheQueryTimeOut) {
  Pinning p;
  p.backend->open_stalls = true;
  const auto started = std::chrono::steady_clock::now();
  const auto failed =
      run_sync(QueryExecution::ensure_pinned(p.driver, p.schema, p.dirty, p.pending, p.slot, std::chrono::seconds(1)));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<core::errors::QueryTimeout>()) << failed.error().message();
  EXPECT_EQ(failed.error().message(), "Query exceeded 1s timeout");
  // The stalled open's own fallback is 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // The slot must stay empty after the timeout, so that the next call starts with an open of its
  // own.
  EXPECT_EQ(p.pinned(), 0);
}

TEST(PinDirtyOnDropTest, OnlyAGuardDroppedArmedRaisesTheFlag) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    // Disarming takes the guard over and ends it without raising the flag, the path of a statement
    // that ran to its end.
    PinDirtyOnDrop::disarm(PinDirtyOnDrop(flag));
  }
  EXPECT_FALSE(flag->load());

  {
    // Two guard objects exist here but one duty: the move hands it to `moved`, and disarming that
    // one must be enough. If `armed` still counted, its destructor would raise the flag at the end
    // of the scope.
    PinDirtyOnDrop armed(flag);
    PinDirtyOnDrop moved(std::move(armed));  // the moved-from guard must not count twice or at all
    PinDirtyOnDrop::disarm(std::move(moved));
  }
  EXPECT_FALSE(flag->load());

  {
    // Leaving the scope without disarming stands for a coroutine dropped in the middle of a
    // statement: the destructor raises the flag, and the next ensure_pinned replaces the session.
    PinDirtyOnDrop dropped(flag);
  }
  EXPECT_TRUE(flag->load());

  // Disarming leaves a raised flag as it is: only ensure_pinned clears it.
  PinDirtyOnDrop::disarm(PinDirtyOnDrop(flag));
  EXPECT_TRUE(flag->load());
}

}  // namespace
}  // namespace zevrindb::sdk
