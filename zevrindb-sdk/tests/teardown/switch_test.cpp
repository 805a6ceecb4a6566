// Switching a session's database with drivers that connect nowhere: what the
// switch changes and keeps, and the refusals before any driver is built.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "teardown/common.hpp"
#include "zevrindb/ops/ai/schema_context.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/teardown.hpp"

namespace zevrindb::sdk::teardown_tests {
namespace {

class Switch : public ::testing::Test {
 protected:
  std::shared_ptr<DriverLog> drivers = std::make_shared<DriverLog>();
  EngineRig rig{recording_rig(drivers)};
  ZevrinDb& engine = *rig.engine;

  core::json::JsonValue info(const std::string& token) {
    return engine.sessions().shared(token, [](const ActiveSession* session) { return session->info; });
  }
  std::string member(const std::string& token, std::string_view key) {
    const core::json::JsonValue whole = info(token);
    const auto* value = whole.as_object().find(key);
    return value && value->is_string() ? value->as_string() : "<none>";
  }
  std::string driver_database(const std::string& token) {
    const auto handles = engine.session_services().session_handles(token).value();
    // The cast is to a reference, so a driver of another type throws `std::bad_cast` and fails the
    // test instead of yielding a null pointer.
    return dynamic_cast<const RecordingDriver&>(*handles.driver).database();
  }
  // An internal error shows only "Internal error" as its message, so the detail is taken from the
  // variant itself. Other kinds fall back to their debug text.
  std::string internal_detail(const core::ZevrinDbError& error) {
    const auto* internal = error.get_if<core::errors::Internal>();
    return internal ? internal->message : error.debug();
  }
};

TEST_F(Switch, MovesTheSessionToFreshStateOnTheNewDatabase) {
  const std::string anchor = rig.connect(postgres_record("DB.example.com", "app"));
  // The anchor is attached first and then named when attaching `token`, which puts both in one
  // group. That gives the group check after the switch something to compare with.
  ASSERT_TRUE(rig.run(engine.teardown().attach_session(std::nullopt, anchor, false, true)));
  const std::string token = rig.connect(postgres_record("DB.example.com", "app"));
  ASSERT_TRUE(rig.run(engine.teardown().attach_session(anchor, token, true, true)));
  // A precondition for the later check: the session starts on an instance key, so finding the
  // plain connection hash there proves the switch replaced it.
  ASSERT_TRUE(member(token, "workspace_key").starts_with("inst_"));

  const SessionHandles before = engine.session_services().session_handles(token).value();
  // The schema, the generation handle and the cache entry are set up before the switch, so that
  // the values afterwards (no schema, 1 and 0) are changes and not just defaults.
  before.current_schema->set("reporting");
  const auto generation = engine.session_services().database_generation(token).value();
  const auto cache = engine.sessions().shared(token, [](const ActiveSession* s) { return s->schema_cache; });
  cache->insert(ops::ai::SchemaCacheKey("public", std::nullopt), nullptr);
  const auto created = drivers->created.load();

  // The padding is trimmed and the case is kept: "  Other\t" becomes "Other" for the driver and
  // the session info, while the hash is taken over the lower-cased target.
  ASSERT_TRUE(rig.run(engine.teardown().switch_database(token, "  Other\t")));

  EXPECT_EQ(driver_database(token), "Other");
  EXPECT_EQ(drivers->created, created + 1);
  // Both sessions were on "app", so a single entry shows that the anchor's driver stayed open.
  EXPECT_EQ(drivers->closed_list(), std::vector<std::string>{"app"});
  EXPECT_EQ(member(token, "database"), "Other");
  // sha256("db.example.com:5432/other"), first 12 digits.
  EXPECT_EQ(member(token, "conn_hash"), "e56cc75d656f");
  EXPECT_EQ(member(token, "workspace_key"), "e56cc75d656f");
  // The handle was taken before the switch and reads 1 now, so the counter is bumped in place and
  // older holders can notice that the database changed.
  EXPECT_EQ(generation->load(), 1u);
  EXPECT_EQ(cache->size(), 0u);

  const SessionHandles after = engine.session_services().session_handles(token).value();
  // These compare handles, not contents: the new driver gets new objects, and work begun on the
  // old database keeps the old ones.
  EXPECT_NE(after.pinned_session, before.pinned_session);
  EXPECT_NE(after.pin_dirty, before.pin_dirty);
  EXPECT_NE(after.schema_pending, before.schema_pending);
  EXPECT_FALSE(after.current_schema->get());
  // The guard alone must stay the same object, so that operations from before and after the switch
  // still wait on one lock.
  EXPECT_EQ(after.execution_guard, before.execution_guard);
  // A guard still holding the old flag cannot mark the new pinned session.
  before.pin_dirty->store(true);
  EXPECT_FALSE(after.pin_dirty->load());

  // Kept: the storage namespace, the group, the secrets, the token.
  EXPECT_EQ(member(token, "storage_namespace"), "shared");
  EXPECT_EQ(engine.connection_groups().connections().group_of(token),
            engine.connection_groups().connections().group_of(anchor));
  EXPECT_TRUE(engine.session_secrets().contains(token));
  EXPECT_EQ(rig.run(engine.teardown().get_session(token)).value().as_object().find("database")->as_string(), "Other");

  const auto audits = rig.audit->entries(core::AuditAction::Connect);
  ASSERT_FALSE(audits.empty());
  EXPECT_EQ(audits.back().details, "Switched to database 'Other'");
  EXPECT_EQ(audits.back().session_id, token);
  EXPECT_EQ(audits.back().duration_ms, 0u);
  EXPECT_TRUE(audits.back().success);
}

TEST_F(Switch, SameDatabaseStillReplacesTheDriverAndKeepsTheHash) {
  const std::string token = rig.connect(postgres_record("db.example.com", "other"));
  const std::string hash = member(token, "conn_hash");
  // "OTHER" and "other" give the same hash because the name is lower-cased for it. The switch is
  // still carried out: the old driver, recorded as "other", is closed.
  ASSERT_TRUE(rig.run(engine.teardown().switch_database(token, "OTHER")));
  EXPECT_EQ(member(token, "conn_hash"), hash);
  EXPECT_EQ(drivers->closed_list(), std::vector<std::string>{"other"});
}

TEST_F(Switch, RefusalsBeforeAnyDriverIsBuilt) {
  const std::string token = rig.connect(postgres_record());
  core::ConnectionInfo sqlite;
  sqlite.database_type = core::DatabaseType::Sqlite;
  sqlite.host = "/home/me/app.db";
  sqlite.database = "/home/me/app.db";
  const std::string file_session = rig.connect(sqlite);
  // Counted after both connects, so an equal count at the end means no refused switch built a
  // driver.
  const auto created = drivers->created.load();

  struct Case {
    std::string token;
    std::string database;
    std::string expected;  // the Internal detail, or the shown text
  };
  // The blank name includes U+3000, the ideographic space, so trimming has to go beyond ASCII. The
  // unknown token comes with a valid name, so the missing credentials are what refuse it. The
  // three file paths each break a different rule.
  const std::vector<Case> cases = {
      {token, " \t\u3000", "switch_database: database name is empty"},
      {"no-such-session", "app", "switch_database: session has no in-memory credentials"},
      {file_session, "/etc/x.db", "Connection failed: SQLite path is not permitted under a sensitive system directory"},
      {file_session, "//server/x.db",
       "Connection failed: SQLite path must not be a UNC / network share \u2014 opening one would leak SMB "
       "credentials"},
      {file_session, "../../etc/x.db", "Connection failed: SQLite path must not contain '..' segments"},
  };
  for (const Case& c : cases) {
    auto switched = rig.run(engine.teardown().switch_database(c.token, c.database));
    ASSERT_FALSE(switched) << c.database;
    const bool internal = switched.error().is<core::errors::Internal>();
    // An internal error is compared by its hidden detail and any other by the text shown to the
    // user. The check below pins that the detail stays out of the shown message.
    EXPECT_EQ(internal ? internal_detail(switched.error()) : switched.error().message(), c.expected);
    if (internal) {
      EXPECT_EQ(switched.error().message(), "Internal error");
    }
  }
  EXPECT_EQ(drivers->created, created);
  EXPECT_EQ(member(file_session, "database"), "/home/me/app.db");
}

TEST_F(Switch, LapsedBrowserRecordChangesNothing) {
  const std::string token = rig.connect(postgres_record());
  // A copy of the whole info, so the comparison after the refusal covers every member and not only
  // the database name.
  const auto before = info(token);
  const auto generation = engine.session_services().database_generation(token).value();
  rig.lapse();

  auto switched = rig.run(engine.teardown().switch_database(token, "other"));
  ASSERT_FALSE(switched);
  EXPECT_TRUE(is_session_not_found(switched.error()));
  EXPECT_EQ(info(token), before);
  EXPECT_EQ(driver_database(token), "app");
  // The counter stays at 0, so holders of the old generation are not told of a change that did not
  // happen.
  EXPECT_EQ(generation->load(), 0u);
  EXPECT_TRUE(drivers->closed_list().empty());
  // The connect itself may have left entries under the same action, so the entries are told apart
  // by their text.
  for (const auto& entry : rig.audit->entries(core::AuditAction::Connect)) {
    EXPECT_FALSE(entry.details.starts_with("Switched")) << entry.details;
  }
}

TEST_F(Switch, ConcurrentSwitchesAgreeOnTheLastOne) {
  const std::string token = rig.connect(postgres_record());
  for (int round = 0; round < 5; ++round) {
    // Both switches are started before either result is awaited. Either may finish last, so the
    // test asks only that driver, session info and `get_session` name the same winner.
    auto to_b = rig.start(engine.teardown().switch_database(token, "b"));
    auto to_c = rig.start(engine.teardown().switch_database(token, "c"));
    ASSERT_TRUE(to_b.get());
    ASSERT_TRUE(to_c.get());
    const std::string now = driver_database(token);
    EXPECT_TRUE(now == "b" || now == "c") << now;
    EXPECT_EQ(member(token, "database"), now);
    EXPECT_EQ(rig.run(engine.teardown().get_session(token)).value().as_object().find("database")->as_string(), now);
    // Each successful switch adds one, including the one that was overtaken: 2 after the first
    // round, 10 after the fifth.
    EXPECT_EQ(engine.session_services().database_generation(token).value()->load(), 2u * (round + 1));
  }
  // Every driver but the last was closed.
  EXPECT_TRUE(eventually([&] { return drivers->closed == drivers->created - 1; }));
}

}  // namespace
}  // namespace zevrindb::sdk::teardown_tests
