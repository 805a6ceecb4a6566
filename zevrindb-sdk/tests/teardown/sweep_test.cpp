// The expiry sweep: which sessions it tears down, what it leaves in the
// engine, and how it settles their storage and Entra borrowers.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/repo_fixture.hpp"
#include "teardown/common.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/storage/memory_storage.hpp"

namespace zevrindb::sdk::teardown_tests {
namespace {

using sdk::testing::workspace_with;
namespace logging = core::logging;

// Memory storage whose listing fails while asked to.
class ListFailing final : public core::StorageBackend {
 public:
  // Starts true, so listing fails from construction until a test clears it. Reads, writes and
  // deletes still reach `inner_`, which lets a test seed keys while listing is broken. Atomic,
  // because the test thread may flip it while a storage coroutine reads it on another thread.
  std::atomic<bool> fail_list{true};

  Result<std::optional<core::StorageBytes>> read(std::string key) override { return inner_.read(std::move(key)); }
  Result<void> write(std::string key, core::StorageBytes data) override {
    return inner_.write(std::move(key), std::move(data));
  }
  Result<void> delete_(std::string key) override { return inner_.delete_(std::move(key)); }
  Result<std::vector<std::string>> list(std::string prefix) override {
    // The failure is a returned error, not an exception, so the caller takes its ordinary error
    // path. The scripted text never reaches the log line checked below, which shows only "Internal
    // error".
    if (fail_list) co_return std::unexpected(core::ZevrinDbError::internal("scripted list failure"));
    co_return co_await inner_.list(std::move(prefix));
  }
  std::string_view backend_name() const override { return "memory"; }
  std::string backend_location() const override { return "test"; }

 private:
  storage::InMemoryStorage inner_;
};

class Sweep : public ::testing::Test {
 protected:
  std::shared_ptr<DriverLog> drivers = std::make_shared<DriverLog>();
  std::shared_ptr<storage::InMemoryStorage> memory = std::make_shared<storage::InMemoryStorage>();
  // Members initialise in declaration order: the rig takes `drivers` and `memory`, and `engine`
  // refers into the rig, so these lines cannot be reordered.
  EngineRig rig{recording_rig(drivers, memory)};
  ZevrinDb& engine = *rig.engine;

  bool live(const std::string& token) { return engine.teardown().session_active_flag(token).has_value(); }
  std::uint64_t sweep() { return rig.run(engine.teardown().cleanup_expired_drivers()); }
  std::string conn_hash(const std::string& token) {
    // The lambda dereferences the session pointer, so the token must still name a stored session:
    // call this before a sweep removes it. The deduced return type drops the reference, so a copy
    // of the text leaves the callback.
    return engine.sessions().shared(
        token, [](const ActiveSession* session) { return session->info.as_object().find("conn_hash")->as_string(); });
  }
};

TEST_F(Sweep, ExpiredSessionLeavesEveryMapAndItsDriverCloses) {
  const std::string token = rig.connect(postgres_record());
  engine.connection_groups().register_connection_group(token);
  // Fetched before the sweep, because afterwards the engine no longer hands out a flag for this
  // token. The held handle shows that the flag itself went false, as code still holding it would
  // see.
  const auto flag = engine.teardown().session_active_flag(token).value();
  rig.lapse();

  logging::LogCapture capture;
  EXPECT_EQ(sweep(), 1u);
  EXPECT_FALSE(flag->load());
  EXPECT_FALSE(live(token));
  EXPECT_FALSE(engine.session_secrets().contains(token));
  EXPECT_FALSE(engine.connection_groups().connections().group_of(token));
  // A driver's close may finish after the sweep has returned its count, so it is polled instead of
  // checked at once.
  EXPECT_TRUE(eventually([&] { return drivers->closed == 1; }));
  const auto reaped = with_message(capture, "Reaped driver pool for expired session");
  ASSERT_EQ(reaped.size(), 1u);
  EXPECT_EQ(reaped[0].level, logging::Level::Info);
  EXPECT_EQ(reaped[0].field("token"), core::SessionToken(token).masked());
  // No audit entry and no second count.
  EXPECT_TRUE(rig.audit->entries(core::AuditAction::Disconnect).empty());
  EXPECT_EQ(sweep(), 0u);
}

TEST_F(Sweep, LiveSessionIsLeftAlone) {
  const std::string token = rig.connect(postgres_record());
  // Half a second has to stay within the session's lifetime; `lapse` is what takes the clock
  // beyond it.
  rig.clock->advance(std::chrono::milliseconds(500));
  EXPECT_EQ(sweep(), 0u);
  EXPECT_TRUE(live(token));
  EXPECT_TRUE(engine.session_secrets().contains(token));
  EXPECT_EQ(drivers->closed, 0);
}

TEST_F(Sweep, SessionDisconnectedWhileTheSweepWaitsIsNotCounted) {
  const std::string token = rig.connect(postgres_record());
  const auto guard = engine.query_execution().database_execution_guard(token).value();
  // The read lock keeps the disconnect and the sweep waiting, so the test can fix their order
  // before either one touches the session.
  auto reading = guard->try_read().value();
  rig.lapse();

  auto ending = rig.start(engine.teardown().disconnect(token));
  // `try_read` shares with the read lock held above until the disconnect queues for the guard, so
  // its first refusal proves the disconnect is in line. A probe that succeeds is released at the
  // end of the expression.
  ASSERT_TRUE(eventually([&] { return !guard->try_read().has_value(); }));
  auto sweeping = rig.start(engine.teardown().cleanup_expired_drivers());
  // The sweep queues behind the disconnect.
  ASSERT_TRUE(eventually([&] { return guard->waiting() == 2; }));
  // Releasing the lock lets the disconnect go first. The sweep then finds the session already gone
  // and must count 0, although it had picked it as expired.
  reading.unlock();

  ASSERT_TRUE(ending.get());
  EXPECT_EQ(sweeping.get(), 0u);
  EXPECT_TRUE(eventually([&] { return drivers->closed == 1; }));
  // Waiting for the background closes before the exact check means a late second close of the same
  // driver would be caught, which polling for 1 alone would miss.
  ASSERT_TRUE(background_closes_done());
  EXPECT_EQ(drivers->closed, 1);
}

TEST_F(Sweep, SharedSlotIsFlushedWhileOneSessionLivesThenEvicted) {
  const std::string first = rig.connect(postgres_record());
  const std::string second = rig.connect(postgres_record());
  // Every session here connects with the same record, so they share one connection hash and with
  // it one workspace slot.
  const std::string key = conn_hash(first);
  ASSERT_TRUE(engine.storage_repo()->save_workspace_cached("shared", key, workspace_with({"pad"})));
  rig.lapse();
  // Both lapsed; a third session on the same target keeps the slot in use.
  const std::string kept = rig.connect(postgres_record());

  // Only the first two are past their lifetime; the third connected after the clock moved. That
  // makes 2 here, and 1 once the clock lapses again.
  EXPECT_EQ(sweep(), 2u);
  // `kept` still uses the slot: written, and still cached.
  EXPECT_TRUE(rig.run(memory->read(workspace_key("shared", key))).value());
  EXPECT_TRUE(engine.storage_repo()->cached_workspace("shared", key));

  rig.lapse();
  EXPECT_EQ(sweep(), 1u);
  // With the last user of the slot gone there is no reason to keep it cached, so this time it is
  // evicted as well.
  EXPECT_FALSE(engine.storage_repo()->cached_workspace("shared", key));
}

TEST_F(Sweep, ExpiredIncognitoSessionLosesItsNamespace) {
  ConnectContext context;
  context.session_persistence = core::PersistenceMode::Incognito;
  const std::string token = rig.connect(postgres_record(), context);
  // The namespace is read while the session is live, since its info goes away with it.
  const std::string ns = engine.sessions().shared(token, [](const ActiveSession* session) {
    return session->info.as_object().find("storage_namespace")->as_string();
  });
  // Written straight to the backend, past the repository's cache, so only a real deletion in
  // storage can make it disappear.
  ASSERT_TRUE(rig.run(memory->write(ns + "/profile.json", core::StorageBytes{'{', '}'})));
  rig.lapse();
  EXPECT_EQ(sweep(), 1u);
  EXPECT_TRUE(rig.run(memory->list("")).value().empty());
}

TEST(SweepWithoutRepository, TearsDownAndCounts) {
  auto drivers = std::make_shared<DriverLog>();
  // No storage is passed to the rig, so the sweep has nothing to flush or wipe and must still
  // close both drivers and count both sessions.
  EngineRig rig{recording_rig(drivers)};
  const std::string first = rig.connect(postgres_record());
  const std::string second = rig.connect(postgres_record());
  rig.lapse();
  EXPECT_EQ(rig.run(rig.engine->teardown().cleanup_expired_drivers()), 2u);
  EXPECT_TRUE(eventually([&] { return drivers->closed == 2; }));
}

TEST(SweepListingFails, DebugLineAndTheLenderChecksStillRun) {
  auto drivers = std::make_shared<DriverLog>();
  auto backend = std::make_shared<ListFailing>();
  EngineRig rig{recording_rig(drivers, backend)};
  ASSERT_TRUE(rig.run(backend->write("_i_0123456789ab", {'x'})));
  ConnectContext lending;
  lending.may_lend_entra = true;
  rig.connect(entra_record("sql.example.com", std::nullopt), lending);
  // The clock lapses between the two connects, so the lender is expired and the borrower is not.
  // The lender names no port and the borrower names 1433; they must still be matched as the same
  // server.
  rig.lapse();
  ConnectContext borrowing;
  borrowing.entra_borrowed = true;
  const std::string borrower = rig.connect(entra_record("sql.example.com", 1433), borrowing);

  logging::LogCapture capture;
  // The count covers the expired lender alone. The borrower is closed too, as the next checks
  // show, but is not added to the result.
  EXPECT_EQ(rig.run(rig.engine->teardown().cleanup_expired_drivers()), 1u);
  const auto listed = with_message(capture, "orphan sweep: list failed: Internal error");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].level, logging::Level::Debug);
  EXPECT_FALSE(rig.engine->teardown().session_active_flag(borrower));
  EXPECT_EQ(with_message(capture, "Closed MCP sessions borrowing an ended desktop Entra sign-in").size(), 1u);
  // Nothing was wiped without a listing.
  backend->fail_list = false;
  // Listing works again only so the test can look: the seeded key must have survived the sweep
  // that could not list it.
  EXPECT_EQ(rig.run(backend->list("")).value(), std::vector<std::string>{"_i_0123456789ab"});
}

}  // namespace
}  // namespace zevrindb::sdk::teardown_tests
