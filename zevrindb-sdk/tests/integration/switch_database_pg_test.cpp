// Database switching against the PostgreSQL test server: the next statement
// runs in the other database, the old driver's connections close, a
// read-only session stays read-only, and a server that stops answering
// times out without touching the session.

#include <fmt/format.h>

#include <string>

#include <gtest/gtest.h>

#include "teardown/pg_server.hpp"
#include "teardown/support/silent_listener.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/teardown.hpp"

namespace zevrindb::sdk::teardown_tests {
namespace {

// Moves live sessions from the fixture's database to freshly created ones and checks what each
// session sees on both sides of the move. The token from rig.connect stands for the session
// throughout, so the same token is queried before and after switch_database, and SELECT
// current_database() tells which database answered. The cases also look at what hangs on the
// session: connections left on the old database, the cached schema, the read-only flag and the
// generation counter. The last case lets the server fall silent and expects the session to stay as
// it was.
TEST_F(PgEngineTest, SwitchRunsTheNextStatementInTheNewDatabase) {
  const std::string target = server.create_database();
  const std::string token = rig.connect(pg_test_record(database));
  ASSERT_EQ(scalar(token, "SELECT current_database()"), database);

  // The name goes in with blanks and a newline around it, while the checks below use the bare
  // name, so the switch has to trim its argument.
  ASSERT_TRUE(rig.run(engine.teardown().switch_database(token, "  " + target + "\n")));
  EXPECT_EQ(scalar(token, "SELECT current_database()"), target);
  EXPECT_TRUE(closes(database));
  EXPECT_EQ(rig.audit->entries(core::AuditAction::Connect).back().details, "Switched to database '" + target + "'");
}

TEST_F(PgEngineTest, SwitchEmptiesTheSchemaContextTheAIEngineCached) {
  const std::string target = server.create_database();
  server.execute_in(database, "CREATE TABLE before_switch (id integer)");
  server.execute_in(target, "CREATE TABLE after_switch (id integer)");
  engine.ai().set_ai_registry(std::make_shared<ops::ai::AIProviderRegistry>());
  const std::string token = rig.connect(pg_test_record(database));
  const auto context = [&]() -> std::string {
    auto built = rig.run(engine.ai().ai_engine(token));
    if (!built || !*built) return "no AI engine";
    auto made = rig.run((*built)->build_schema_context("public", std::nullopt));
    return made ? (*made)->text : made.error().message();
  };
  EXPECT_NE(context().find("## before_switch"), std::string::npos);
  // Holds on to the cache object across the switch: a size of 0 afterwards shows that this object
  // was emptied, not that the session was given another one.
  const auto cache = engine.sessions().get(token)->schema_cache;
  EXPECT_EQ(cache->size(), 1u);

  ASSERT_TRUE(rig.run(engine.teardown().switch_database(token, target)));
  EXPECT_EQ(cache->size(), 0u);
  const std::string after = context();
  EXPECT_NE(after.find("## after_switch"), std::string::npos) << after;
  EXPECT_EQ(after.find("before_switch"), std::string::npos);
}

TEST_F(PgEngineTest, ReadOnlySessionIsStillReadOnlyAfterASwitch) {
  const std::string target = server.create_database();
  server.execute_in(target, "CREATE TABLE notes (body text)");

  ConnectContext context;
  context.read_only = true;
  const std::string token = rig.connect(pg_test_record(database), context);
  ASSERT_TRUE(rig.run(engine.teardown().switch_database(token, target)));
  ASSERT_EQ(scalar(token, "SELECT current_database()"), target);
  // Straight to the session's driver: the server itself must refuse.
  const auto driver = engine.session_services().session_handles(token).value().driver;
  auto inserted = driver->execute("INSERT INTO notes VALUES ('x')");
  ASSERT_FALSE(inserted);
  // The text tells a read-only refusal from other failures, such as a missing table.
  EXPECT_NE(inserted.error().message().find("read-only"), std::string::npos) << inserted.error().message();
}

TEST_F(PgEngineTest, ServerThatStopsAnsweringTimesOutAndTheOldDatabaseKeepsWorking) {
  const core::ConnectionInfo direct = pg_test_record(database);
  // The session reaches the server through this relay, so silence can be switched on for it
  // without stopping the server.
  SilentListener relay(direct.host, *direct.port);
  core::ConnectionInfo through_relay = direct;
  through_relay.host = "127.0.0.1";
  through_relay.port = relay.port();
  const std::string token = rig.connect(through_relay);
  ASSERT_EQ(scalar(token, "SELECT current_database()"), database);

  relay.go_silent();
  // Short limits keep the wait small and give the "1s" in the message expected below.
  engine.teardown().set_switch_limits({std::chrono::seconds(1), std::chrono::seconds(1), std::chrono::seconds(1)});
  auto switched = rig.run(engine.teardown().switch_database(token, server.create_database()));
  ASSERT_FALSE(switched);
  const auto* timeout = switched.error().get_if<core::errors::ConnectTimeout>();
  ASSERT_NE(timeout, nullptr) << switched.error().debug();
  EXPECT_EQ(switched.error().message(), fmt::format("Connection to 127.0.0.1:{} timed out after 1s", relay.port()));
  // The relay is already silent here, so this answer has to come over a connection that was open
  // before.
  EXPECT_EQ(scalar(token, "SELECT current_database()"), database);
  EXPECT_EQ(engine.session_services().database_generation(token).value()->load(), 0u);
}

}  // namespace
}  // namespace zevrindb::sdk::teardown_tests
