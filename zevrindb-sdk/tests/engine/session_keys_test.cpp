// The per-session lookups: workspace and namespace keys with their fallbacks
// to the session manager's record, and the query engine a session gets (the
// user's time-out and select limit, the read-only rail of MCP sessions).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/support/engine_harness.hpp"
#include "support/scripted_backend.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/storage/memory_storage.hpp"

namespace zevrindb::sdk::testing {
namespace {

using core::json::JsonObject;
using core::json::JsonValue;

// Both ends of the range are inclusive: 5 and 3600 come back unchanged, while 4 moves up to 5 and
// 3601 moves down to 3600. Zero has no special meaning such as "no limit"; it becomes 5 too.
TEST(ClampQueryTimeout, KeepsFiveToThreeThousandSixHundredSeconds) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 5}, {4, 5}, {5, 5}, {30, 30}, {3600, 3600}, {3601, 3600}, {UINT32_MAX, 3600}};
  for (const auto& [given, kept] : cases) EXPECT_EQ(SessionServices::clamp_query_timeout_secs(given), kept) << given;
}

// A workspace_key wins by being present, not by being usable: with conn_hash "h" and workspace_key
// 7 the result has no workspace key at all, not "h". A numeric storage_namespace gives an empty
// optional in the same way, and session info that is no JSON object gives two empty optionals
// rather than an error.
TEST(SessionCacheKey, PrefersAWorkspaceKeyEvenWhenItIsNoText) {
  struct Case {
    JsonValue info;
    std::optional<std::string> ns;
    std::optional<std::string> workspace;
  };
  const Case cases[] = {
      {JsonObject{{"storage_namespace", "ns"}, {"conn_hash", "h"}}, "ns", "h"},
      {JsonObject{{"conn_hash", "h"}, {"workspace_key", "inst_1"}}, std::nullopt, "inst_1"},
      {JsonObject{{"conn_hash", "h"}, {"workspace_key", 7}}, std::nullopt, std::nullopt},
      {JsonObject{{"storage_namespace", 3}}, std::nullopt, std::nullopt},
      {JsonValue("not an object"), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto key = SessionServices::session_cache_key(c.info);
    EXPECT_EQ(key.storage_namespace, c.ns);
    EXPECT_EQ(key.workspace_key, c.workspace);
  }
}

// The harness starts with a null engine, so a test has to call build() before connect(),
// record_only() or a lookup.
class SessionKeysTest : public EngineHarness {
 protected:
  // The factories write to this log on each create call, so it must not be null. It is held by
  // shared pointer and outlives an engine that a test replaces with a second build().
  std::shared_ptr<RecordingFactory::Log> recorded = std::make_shared<RecordingFactory::Log>();

  drivers::DriverRegistry registry() {
    drivers::DriverRegistry r;
    // The last argument makes create_read_only() open a real driver; with false it would answer
    // with a null one.
    r.register_(std::make_unique<RecordingFactory>(core::DatabaseType::Sqlite, recorded, true));
    return r;
  }
  // A session manager record with no engine session behind it.
  std::string record_only(JsonValue info) {
    // Going to the session manager directly, past the connector, is what keeps the engine from
    // having a session of its own for this token. Lookups then have just the stored JSON to go by.
    return run(engine->session_manager()->create_session_with_ttl(std::move(info), 60))->value();
  }
};

TEST_F(SessionKeysTest, NamespaceAndWorkspaceKeysFallBackToTheSessionRecord) {
  build(ZevrinDb::builder().registry(registry()));
  auto live = connect(sqlite_record(sqlite_file()), {.user_id = "alice"});
  ASSERT_TRUE(live);
  // Computed apart from the connect call, from an equal record: sqlite_file() gives the same path
  // each time, so the two hashes must agree.
  const std::string live_hash = Connector::compute_conn_hash(sqlite_record(sqlite_file()));
  // Same database as the first session but no user_id, so its namespace is "shared" where alice's
  // is a hash of her id.
  auto grouped = connect(sqlite_record(sqlite_file()));
  ASSERT_TRUE(grouped);
  // From here on the group's key takes the place of the connection hash in this session's
  // workspace lookup.
  ASSERT_TRUE(engine->session_services().set_session_info_key(*grouped, "workspace_key", "inst_0123456789ab"));

  struct Case {
    std::string name;
    std::string token;
    std::string ns;  // empty: SessionNotFound
    std::string workspace;
  };
  // The defaults come in where session_cache_key() would yield an empty optional. A workspace_key
  // of 12 still hides conn_hash "h1", so that row ends at "default" and not at "h1"; a missing
  // namespace ends at "shared".
  const Case cases[] = {
      {"live session", *live, core::sha12("alice"), live_hash},
      {"live session in a group", *grouped, "shared", "inst_0123456789ab"},
      {"record with both keys", record_only(JsonObject{{"storage_namespace", "_r_abc"}, {"conn_hash", "h1"}}), "_r_abc",
       "h1"},
      {"record with a workspace key", record_only(JsonObject{{"conn_hash", "h1"}, {"workspace_key", "w1"}}), "shared",
       "w1"},
      {"record with a numeric workspace key", record_only(JsonObject{{"conn_hash", "h1"}, {"workspace_key", 12}}),
       "shared", "default"},
      {"record without keys", record_only(JsonObject{}), "shared", "default"},
      {"unknown token", "no-such-token", "", ""},
  };
  for (const auto& c : cases) {
    auto ns = run(engine->session_services().storage_namespace(c.token));
    auto workspace = run(engine->session_services().conn_hash(c.token));
    if (c.ns.empty()) {
      ASSERT_FALSE(ns) << c.name;
      ASSERT_FALSE(workspace) << c.name;
      EXPECT_EQ(ns.error().message(), "Session not found or expired");
      continue;
    }
    ASSERT_TRUE(ns && workspace) << c.name;
    EXPECT_EQ(*ns, c.ns) << c.name;
    EXPECT_EQ(*workspace, c.workspace) << c.name;
  }
  // Setting a key needs an existing session. An unknown token is refused instead of getting a new
  // record.
  EXPECT_FALSE(engine->session_services().set_session_info_key("no-such-token", "workspace_key", "x"));
}

TEST_F(SessionKeysTest, UnknownTokensAreSessionNotFound) {
  build(ZevrinDb::builder().registry(registry()));
  EXPECT_EQ(engine->session_services().query_engine("nope").error().message(), "Session not found or expired");
  EXPECT_EQ(engine->session_services().session_handles("nope").error().message(), "Session not found or expired");
  EXPECT_EQ(engine->session_services().database_metadata("nope").error().message(), "Session not found or expired");
  EXPECT_EQ(run(engine->session_services().query_engine_for_user("nope")).error().message(),
            "Session not found or expired");
  // The outer wrapper is filled here: for an unknown token the error is already the final answer,
  // so there is no need to send the caller to the awaited form.
  EXPECT_EQ(engine->session_services().query_engine_for_user_now("nope")->error().message(),
            "Session not found or expired");
}

// The driver and the pinned session are held through pointers, so equality means the same object
// and not an equal copy. Code working through the handles therefore acts on the session's own
// state.
TEST_F(SessionKeysTest, HandlesAreTheSessionsOwn) {
  build(ZevrinDb::builder().registry(registry()));
  auto token = connect(sqlite_record(sqlite_file()));
  ASSERT_TRUE(token);
  const auto session = engine->sessions().get(*token);
  const auto handles = engine->session_services().session_handles(*token);
  ASSERT_TRUE(handles);
  EXPECT_EQ(handles->driver, session->driver);
  EXPECT_EQ(handles->pinned_session, session->pinned_session);
  EXPECT_EQ(handles->current_schema, session->current_schema);
  EXPECT_EQ(handles->pin_dirty, session->pin_dirty);
  EXPECT_EQ(handles->schema_pending, session->schema_pending);
  EXPECT_EQ(handles->execution_guard, session->execution_guard);
  EXPECT_EQ(session->pinned_session->session, nullptr);  // opened by the first statement
  EXPECT_TRUE(session->active->load());
  EXPECT_EQ(engine->session_services().database_generation(*token).value(), session->database_generation);
}

// A saved time-out goes through the clamp, so 1 becomes 5 seconds and 100000 becomes 3600, while
// the select limit is taken as saved, be it 10 or 2000. The row cap stays at 10,000 whatever the
// profile says.
TEST_F(SessionKeysTest, TheUsersTimeOutIsClampedAndAFailedLoadKeepsTheDefaults) {
  auto storage = std::make_shared<storage::InMemoryStorage>();
  build(ZevrinDb::builder().registry(registry()).storage(storage));
  auto token = connect(sqlite_record(sqlite_file()));
  ASSERT_TRUE(token);
  struct Case {
    std::uint32_t saved_timeout;
    std::uint32_t saved_select_limit;
    std::chrono::seconds timeout;
  };
  const Case cases[] = {{1, 50, std::chrono::seconds(5)},
                        {100000, 2000, std::chrono::seconds(3600)},
                        {30, 1000, std::chrono::seconds(30)},
                        {120, 10, std::chrono::seconds(120)}};
  for (const auto& c : cases) {
    core::Profile profile;
    profile.settings.query_timeout = c.saved_timeout;
    profile.settings.default_select_limit = c.saved_select_limit;
    // The session was connected without a user_id, so "shared" is the namespace its profile is
    // looked up in. A save under another namespace would not reach it.
    engine->storage_repo()->save_profile_cached("shared", profile);
    // The awaited form and the one served from the cache see the save alike.
    auto query = run(engine->session_services().query_engine_for_user(*token));
    auto now = engine->session_services().query_engine_for_user_now(*token);
    ASSERT_TRUE(now);
    // Both forms end in the same result type once the outer wrapper of the cached form is taken
    // off, so one loop body can hold them to the same limits.
    for (const auto* built : {&query, &*now}) {
      ASSERT_TRUE(*built);
      EXPECT_EQ((*built)->limits().timeout, c.timeout) << c.saved_timeout;
      EXPECT_EQ((*built)->limits().select_limit, c.saved_select_limit);
      EXPECT_EQ((*built)->limits().max_rows, 10'000u);
    }
  }

  // Without a repository, and with one whose profile does not load.
  build(ZevrinDb::builder().registry(registry()));
  // build() has put a new engine in place of the old one, so the earlier token is of no use and a
  // new session is needed.
  token = connect(sqlite_record(sqlite_file()));
  EXPECT_EQ(run(engine->session_services().query_engine_for_user(*token))->limits().timeout, std::chrono::seconds(30));
  EXPECT_EQ((*engine->session_services().query_engine_for_user_now(*token))->limits().timeout,
            std::chrono::seconds(30));

  // The storage underneath is a working one; it is the wrapper that turns reads of the profile
  // into errors.
  auto failing = std::make_shared<ScriptedBackend>(std::make_shared<storage::InMemoryStorage>());
  failing->fail_reads(std::string("profile"));
  build(ZevrinDb::builder().registry(registry()).storage(failing));
  token = connect(sqlite_record(sqlite_file()));
  // Nothing cached to build from: the awaited form must load (and fail to).
  EXPECT_FALSE(engine->session_services().query_engine_for_user_now(*token));
  // A profile that fails to load is no error for the caller: the query engine is still built, with
  // the same 30 seconds as without a repository and a select limit of 1000.
  auto query = run(engine->session_services().query_engine_for_user(*token));
  ASSERT_TRUE(query) << query.error().message();
  EXPECT_EQ(query->limits().timeout, std::chrono::seconds(30));
  EXPECT_EQ(query->limits().select_limit, 1000u);
}

TEST_F(SessionKeysTest, AnMcpSessionGetsTheReadOnlyRail) {
  build(ZevrinDb::builder().registry(registry()));
  auto token = connect(sqlite_record(sqlite_file()));
  ASSERT_TRUE(token);
  // The table is made through the driver itself, because a write sent through the query engine
  // would be held back before it ran.
  ASSERT_TRUE(engine->session_services().session_handles(*token)->driver->execute("CREATE TABLE t (x INTEGER)"));
  // Without the rail a write is only held back for confirmation.
  auto held = run(engine->session_services().query_engine(*token)->execute("INSERT INTO t VALUES (1)"));
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().is<core::errors::ConfirmationRequired>()) << held.error().message();
  EXPECT_FALSE(engine->session_services().query_engine(*token)->limits().read_only_rail);

  // The rail depends on mcp_client_id being there, not on its type: 42 raises it just as
  // "client-1" does. Ignoring a value that is no text would leave such a session able to write
  // after a confirmation.
  for (const JsonValue& client : {JsonValue("client-1"), JsonValue(42)}) {
    ASSERT_TRUE(engine->session_services().set_session_info_key(*token, "mcp_client_id", client));
    auto query = engine->session_services().query_engine(*token);
    ASSERT_TRUE(query);
    EXPECT_TRUE(query->limits().read_only_rail);
    // With the rail up the same kind of statement ends in ReadOnlyMode instead of
    // ConfirmationRequired, so there is no confirmation to give. The SELECT below shows that reads
    // still pass.
    auto refused = run(query->execute("INSERT INTO t VALUES (2)"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<core::errors::ReadOnlyMode>()) << refused.error().message();
    EXPECT_TRUE(run(query->execute("SELECT x FROM t")));
  }
}

}  // namespace
}  // namespace zevrindb::sdk::testing
