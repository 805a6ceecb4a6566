// ZevrinDb::test_connection with drivers that answer, fail or never answer
// at each step: the outcome, the time limits, and that every driver it made
// is released and no session is left behind.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/inert_driver.hpp"
#include "zevrindb/core/traits/driver_factory.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/sharded_map.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::sdk {
namespace {

using namespace std::chrono_literals;
using zevrindb::testing::run_sync;

// Runs a connection test against a scripted MySQL driver and checks the result for each case in a
// table. A Script says whether opening, testing and reading the version answer, fail or block; the
// factory obeys the first and hands the Script on to the driver it creates, and both share one
// Stage. Stalled steps wait on that Stage's gate while the caller runs out of time, so the test
// must read its result first, then open the gate, then wait for the counters to fall to zero.
enum class Step { Answers, Fails, Stalls };

struct Script {
  // Read by the factory; the other two steps are read by the driver. A case names just the step
  // that misbehaves and the defaults let the rest answer.
  Step create = Step::Answers;
  Step test = Step::Answers;
  Step version = Step::Answers;
};

// What the factory and its drivers share with the test: the gate every
// stalled step waits on, how many drivers are still alive and how many
// opens are still running (they hold the factory).
struct Stage {
  std::promise<void> release;
  // Built from release, so release has to be declared first. It is a shared_future since more than
  // one thread may wait on it, and a wait that starts after set_value returns at once.
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> alive{0};
  std::atomic<int> opening{0};

  bool settled() const { return alive.load() == 0 && opening.load() == 0; }
};

class ScriptedDriver final : public testing::InertDriver {
 public:
  // Counted from construction to destruction, so a driver abandoned by a timed-out caller still
  // shows in alive until it is really destroyed.
  ScriptedDriver(Script script, std::shared_ptr<Stage> stage) : script_(script), stage_(std::move(stage)) {
    stage_->alive.fetch_add(1);
  }
  ~ScriptedDriver() override { stage_->alive.fetch_sub(1); }

  core::DatabaseType database_type() const override { return core::DatabaseType::Mysql; }
  core::DbResult<void> test_connection() const override {
    // A stall only delays: once the gate opens the call goes on and succeeds, after its time limit
    // has passed.
    if (script_.test == Step::Stalls) stage_->gate.wait();
    if (script_.test == Step::Fails) return std::unexpected(core::ZevrinDbError::connection("scripted test failure"));
    return {};
  }
  std::optional<std::string> server_version() const override {
    if (script_.version == Step::Stalls) stage_->gate.wait();
    if (script_.version == Step::Fails) return std::nullopt;
    return "8.0.36-scripted";
  }
  std::optional<std::string_view> driver_variant() const override { return "thin"; }
  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view, std::uint32_t) const override {
    return std::unexpected(core::ZevrinDbError::not_supported("statements"));
  }
  core::DbResult<core::QueryResult> get_rows(std::string_view, std::string_view,
                                             const core::RowQueryOptions&) const override {
    return std::unexpected(core::ZevrinDbError::not_supported("rows"));
  }
  std::string_view default_schema() const override { return ""; }

 private:
  Script script_;
  std::shared_ptr<Stage> stage_;
};

class ScriptedFactory final : public core::DriverFactory {
 public:
  ScriptedFactory(Script script, std::shared_ptr<Stage> stage) : script_(script), stage_(std::move(stage)) {}

  core::DatabaseType database_type() const override { return core::DatabaseType::Mysql; }
  std::string_view display_name() const override { return "Scripted"; }
  std::optional<std::uint16_t> default_port() const override { return 3306; }
  core::DbResult<std::unique_ptr<core::DatabaseDriver>> create(const core::ConnectionInfo&) const override {
    stage_->opening.fetch_add(1);
    // The stalled open still makes a driver once the gate opens, for a caller that has already
    // reported a timeout; that late driver has to be destroyed as well.
    if (script_.create == Step::Stalls) stage_->gate.wait();
    core::DbResult<std::unique_ptr<core::DatabaseDriver>> made;
    if (script_.create == Step::Fails) {
      made = std::unexpected(core::errors::InvalidCredentials{});
    } else {
      made = std::make_unique<ScriptedDriver>(script_, stage_);
    }
    // Dropped after the new driver has added itself to alive, so the two counters overlap during
    // the hand-over.
    stage_->opening.fetch_sub(1);
    return made;
  }

 private:
  Script script_;
  std::shared_ptr<Stage> stage_;
};

struct Outcome {
  bool ok;
  std::string error;                          // when not ok
  std::optional<std::string> server_version;  // when ok
};

TEST(TestConnection, EachStepAnswersFailsOrRunsOutOfTime) {
  struct Case {
    const char* name;
    Script script;
    Outcome expected;
  };
  const Case cases[] = {
      {"all answer", {}, {true, "", "8.0.36-scripted"}},
      {"open refused", {.create = Step::Fails}, {false, "Invalid username or password", {}}},
      {"open never ends",
       {.create = Step::Stalls},
       {false, "Connection failed: Connection test timed out after 1 seconds", {}}},
      {"test fails", {.test = Step::Fails}, {false, "Connection failed: scripted test failure", {}}},
      {"test never ends",
       {.test = Step::Stalls},
       {false, "Connection failed: Connection test timed out after 1 seconds", {}}},
      {"no version", {.version = Step::Fails}, {true, "", std::nullopt}},
      {"version never comes", {.version = Step::Stalls}, {true, "", std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Stage for each case, because a promise can be fulfilled only once.
    const auto stage = std::make_shared<Stage>();
    drivers::DriverRegistry registry;
    registry.register_(std::make_unique<ScriptedFactory>(c.script, stage));
    ZevrinDb engine(ZevrinDb::Parts{nullptr, nullptr, nullptr, nullptr, std::move(registry)});
    // 300 ms keeps the stalling cases short; the expected message still says 1 seconds, so the
    // text does not show the raw limit.
    engine.connector().set_test_connection_limits_for_testing({.open = 300ms, .test = 300ms, .version = 300ms});

    core::ConnectionInfo info;
    // Matches the type the scripted factory reports. The host has no effect on the driver, since
    // the scripted create ignores the ConnectionInfo.
    info.database_type = core::DatabaseType::Mysql;
    info.host = "db.example.com";
    auto result = run_sync(engine.connector().test_connection(info));

    ASSERT_EQ(result.has_value(), c.expected.ok) << (result ? "" : result.error().message());
    if (result) {
      EXPECT_EQ(result->server_version, c.expected.server_version);
      // The variant is reported even in the cases where the version fails or stalls.
      EXPECT_EQ(result->driver_mode, "thin");
    } else {
      EXPECT_EQ(result.error().message(), c.expected.error);
    }
    EXPECT_EQ(engine.sessions().size(), 0u);

    // Once the stalled step ends, the driver it held goes with it (the
    // engine, which owns the factory, stays until then).
    stage->release.set_value();
    zevrindb::testing::wait_until([&] { return stage->settled(); }, 5s);
    EXPECT_TRUE(stage->settled()) << stage->alive.load() << " drivers alive, " << stage->opening.load() << " opening";
  }
}

}  // namespace
}  // namespace zevrindb::sdk
