// The engine's AI operations over real SQLite sessions: when an AI engine
// exists, what it is built from, the user's table limit, the status answer,
// and which registry serves which storage namespace in server and desktop
// mode.

#include <gtest/gtest.h>

#include "engine/support/engine_harness.hpp"
#include "scripted_provider.hpp"
#include "support/scripted_backend.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/storage_namespace.hpp"
#include "zevrindb/driver_sqlite/factory.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/storage/memory_storage.hpp"

namespace zevrindb::sdk::testing {
namespace {

using ops::ai::AIProviderRegistry;
using ops::ai::testing::reply;
using ops::ai::testing::Script;
using ops::ai::testing::scripted_registry;

// Renders a JSON value as text, so that a test can compare a whole status answer with one literal,
// member order included.
std::string compact(const core::json::JsonValue& value) {
  std::string out;
  core::json::TextWriter writer(out);
  write_json(writer, value);
  return out;
}

// Fixture for an engine over one in-memory store wrapped in a ScriptedBackend, through which a
// test can make reads of a chosen key fail. The class builds no engine by itself: a test calls
// start before it touches engine.
class AIEngineOpsTest : public EngineHarness {
 protected:
  std::shared_ptr<storage::InMemoryStorage> memory = std::make_shared<storage::InMemoryStorage>();
  std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>(memory);

  // per_namespace chooses between a registry for each storage namespace (server mode) and a single
  // one for the whole engine (desktop mode). With startup left null the engine begins without an
  // AI registry.
  void start(bool per_namespace, ZevrinDb::AIRegistry startup = nullptr) {
    drivers::DriverRegistry registry;
    registry.register_(std::make_unique<driver_sqlite::SqliteDriverFactory>());
    build(ZevrinDb::builder()
              .registry(std::move(registry))
              .storage(backend)
              .ai_registry(std::move(startup))
              .ai_registry_per_namespace(per_namespace));
  }
  // The user id also settles the session's storage namespace, sha12 of the id, which is how the
  // tests know where a session will look for its registry. A failed connect throws, because
  // gtest's ASSERT macros cannot be used in a function that returns a value.
  std::string open_for(const std::string& user) {
    auto token = connect(sqlite_record(sqlite_file(user + ".db")), ConnectContext{.user_id = user});
    if (!token) throw std::runtime_error(token.error().message());
    return *token;
  }
  // Three outcomes have to be told apart: an error such as an unknown token, a success that holds
  // nothing because AI is off for the session, and a success that holds an engine. That is why
  // callers check the expected first and the optional inside it second.
  std::expected<std::optional<ops::ai::AIQueryEngine>, core::ZevrinDbError> ai(const std::string& token) {
    return run(engine->ai().ai_engine(token));
  }
  // The registry the token's AI engine was built from; null for none.
  const AIProviderRegistry* registry_of(const std::string& token) {
    auto built = ai(token);
    if (!built) throw std::runtime_error(built.error().message());
    // The AI engine in built is destroyed on return, so the raw pointer serves for comparing
    // identity; the fixture's own shared pointers keep the registries alive.
    return *built ? (*built)->registry().get() : nullptr;
  }
  // Asks the token's AI engine and says who answered.
  std::string ask(const std::string& token) {
    auto built = ai(token);
    // Failures come back in angle brackets, so they can never be mistaken for the scripted reply
    // "answer".
    if (!built || !*built) return "<no engine>";
    // Takes the first provider listed, which is the only one in each scripted registry here.
    auto answer = run((*built)->chat((*built)->list_providers().at(0).provider_type, "m", {{"user", "hi"}}, "main",
                                     std::nullopt, std::nullopt));
    return answer ? answer->response.content : "<" + answer.error().message() + ">";
  }
};

TEST_F(AIEngineOpsTest, NoRegistryMeansNoEngineEvenForAnUnknownToken) {
  start(false);
  const auto none = ai("no-such-token");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(compact(engine->ai().ai_status("shared")), R"({"enabled":false,"providers":[]})");

  // An empty registry still counts as enabled: its presence decides, not the number of providers.
  // From here on the token must name a session, so the call that succeeded with nothing above now
  // fails with SessionNotFound.
  engine->ai().set_ai_registry(std::make_shared<AIProviderRegistry>());
  const auto unknown = ai("no-such-token");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is<core::errors::SessionNotFound>());
  EXPECT_EQ(compact(engine->ai().ai_status("shared")), R"({"enabled":true,"providers":[]})");

  engine->ai().set_ai_registry(scripted_registry({{"scripted", std::make_shared<Script>()}}));
  EXPECT_EQ(
      compact(engine->ai().ai_status("shared")),
      R"({"enabled":true,"providers":[{"provider_type":"scripted","display_name":"scripted","models":["scripted-model"]}]})");
}

TEST_F(AIEngineOpsTest, TheEngineIsBuiltFromTheSessionAndTheEngineLimits) {
  start(false);
  const auto registry = scripted_registry({{"scripted", std::make_shared<Script>()}});
  engine->ai().set_ai_registry(registry);
  const std::string token = open_for("alice");
  auto built = ai(token);
  ASSERT_TRUE(built && *built);
  // The first dereference opens the expected, the second the optional. The reference points into
  // built, which therefore has to stay in scope for all the checks below.
  const ops::ai::AIQueryEngine& ai_engine = **built;
  const ActiveSession session = *engine->sessions().get(token);
  EXPECT_EQ(ai_engine.registry(), registry);
  // The AI engine must work on the session's own driver, not on a second connection to the same
  // database.
  EXPECT_EQ(ai_engine.driver(), session.driver);
  EXPECT_EQ(ai_engine.history(), session.history);
  EXPECT_EQ(ai_engine.schema_cache(), session.schema_cache);
  EXPECT_EQ(ai_engine.audit(), engine->audit());
  EXPECT_EQ(ai_engine.session_id(), token);
  ASSERT_TRUE(ai_engine.query_settings());
  EXPECT_EQ(ai_engine.query_settings()->timeout, engine->query_limits().timeout);
  // Nothing was saved in alice's profile, so the default of 200 tables applies.
  EXPECT_EQ(ai_engine.max_tables(), 200u);
}

TEST_F(AIEngineOpsTest, TheUsersTableLimitApplies) {
  start(false);
  engine->ai().set_ai_registry(std::make_shared<AIProviderRegistry>());
  struct Case {
    const char* user;
    std::optional<std::uint64_t> saved;
    bool unreadable;
    std::uint64_t limit;
  };
  // A saved 0 is raised to 1 and a saved 7 is taken as it is. A profile without the setting and a
  // profile that cannot be read both end at the default of 200, so a storage fault does not turn
  // AI off.
  const Case cases[] = {
      {"zero", 0, false, 1},
      {"seven", 7, false, 7},
      {"unset", std::nullopt, false, 200},
      {"broken", std::nullopt, true, 200},
  };
  for (const Case& c : cases) {
    const std::string ns = core::sha12(c.user);
    if (c.saved) {
      auto change = [&](core::Profile& p) -> std::expected<void, core::ZevrinDbError> {
        p.ai.max_tables = c.saved;
        return {};
      };
      ASSERT_TRUE(run(engine->storage_repo()->update_profile(ns, change)));
    }
    // Nothing of the namespace is cached yet, so its profile must be read.
    if (c.unreadable) backend->fail_reads(ns + "/profile.json");
    const std::string token = open_for(c.user);
    if (c.unreadable) {
      // Proves that the read failure is in force. Without this check the limit of 200 could just
      // as well come from a readable profile that has no setting.
      ASSERT_FALSE(run(engine->ai().get_ai_settings(ns))) << "the profile must be unreadable";
    }
    auto built = run(engine->ai().ai_engine_for_user(token));
    // Lifts the scripted failure once the engine is built, so that it covers this one case.
    backend->fail_reads(std::nullopt);
    ASSERT_TRUE(built && *built) << c.user;
    EXPECT_EQ((*built)->max_tables(), c.limit) << c.user;
  }
}

// Namespaces A and B install registries of their own; C has none.
class AIRegistrySlotsTest : public AIEngineOpsTest {
 protected:
  std::shared_ptr<Script> startup_script = std::make_shared<Script>();
  std::shared_ptr<Script> a_script = std::make_shared<Script>();
  std::shared_ptr<Script> b_script = std::make_shared<Script>();
  ZevrinDb::AIRegistry startup = scripted_registry({{"startup", startup_script}});
  ZevrinDb::AIRegistry a_registry = scripted_registry({{"a-provider", a_script}});
  ZevrinDb::AIRegistry b_registry = scripted_registry({{"b-provider", b_script}});
  const std::string a_ns = core::sha12("ann");
  const std::string b_ns = core::sha12("bob");

  // A's registry goes in before B's, and the order matters in desktop mode, where both calls fill
  // the same single slot and the later one wins.
  void install(bool per_namespace) {
    start(per_namespace, startup);
    engine->ai().set_ai_registry_for(a_ns, a_registry);
    engine->ai().set_ai_registry_for(b_ns, b_registry);
    for (auto* script : {startup_script.get(), a_script.get(), b_script.get()}) {
      for (int i = 0; i < 4; ++i) script->add(reply({"answer"}));
    }
  }
};

TEST_F(AIRegistrySlotsTest, ServerModeKeepsEachNamespaceToItsOwnRegistry) {
  install(true);
  const std::string a = open_for("ann");
  const std::string b = open_for("bob");
  const std::string c = open_for("cy");
  EXPECT_EQ(registry_of(a), a_registry.get());
  EXPECT_EQ(registry_of(b), b_registry.get());
  // No registry was installed for cy's namespace, so the lookup falls back to the startup
  // registry.
  EXPECT_EQ(registry_of(c), startup.get());
  EXPECT_EQ(ask(a), "answer");
  EXPECT_EQ(ask(b), "answer");
  // The scripts all give the same text, so the answer alone does not say who gave it. The
  // conversation counts do: one for A, one for B and none for startup.
  EXPECT_EQ(a_script->conversations().size(), 1u);
  EXPECT_EQ(b_script->conversations().size(), 1u);
  EXPECT_TRUE(startup_script->conversations().empty());
  EXPECT_EQ(
      compact(engine->ai().ai_status(a_ns)),
      R"({"enabled":true,"providers":[{"provider_type":"a-provider","display_name":"a-provider","models":["scripted-model"]}]})");

  // A's clear-all turns AI off for A alone.
  ASSERT_TRUE(run(engine->ai().clear_all_ai_settings(a_ns)));
  // A cleared namespace differs from one that never had a registry: A now gets none at all, while
  // C still falls back to startup.
  EXPECT_EQ(registry_of(a), nullptr);
  EXPECT_EQ(compact(engine->ai().ai_status(a_ns)), R"({"enabled":false,"providers":[]})");
  EXPECT_EQ(registry_of(b), b_registry.get());
  EXPECT_EQ(registry_of(c), startup.get());
  EXPECT_EQ(engine->ai().ai_registry(), startup);

  // Once A's last session has ended, the next sweep drops A's slot.
  engine->ai().set_ai_registry_for(a_ns, a_registry);
  ASSERT_TRUE(run(engine->teardown().disconnect(a)));
  EXPECT_EQ(engine->ai().ai_registry_for(a_ns), a_registry);
  // Disconnecting alone leaves the slot in place, as the check above shows. The sweep drops it,
  // and A's lookups fall back to startup again; B still has a session open, so its slot survives
  // the same sweep.
  run(engine->teardown().cleanup_expired_drivers());
  EXPECT_EQ(engine->ai().ai_registry_for(a_ns), startup);
  EXPECT_EQ(engine->ai().ai_registry_for(b_ns), b_registry);
}

TEST_F(AIRegistrySlotsTest, ServerModeWithoutAStartupRegistryServesOnlyNamespacesWithTheirOwn) {
  start(true);
  engine->ai().set_ai_registry_for(a_ns, a_registry);
  const std::string a = open_for("ann");
  const std::string c = open_for("cy");
  EXPECT_EQ(registry_of(a), a_registry.get());
  EXPECT_EQ(registry_of(c), nullptr);
  // In server mode an unknown token is an error even though the engine has no startup registry,
  // because the choice of registry depends on the session's namespace. In desktop mode without a
  // registry the same call succeeds with nothing.
  const auto unknown = ai("no-such-token");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is<core::errors::SessionNotFound>());
}

TEST_F(AIRegistrySlotsTest, DesktopModeHasOneEngineWideRegistry) {
  install(false);
  const std::string a = open_for("ann");
  const std::string b = open_for("bob");
  EXPECT_EQ(engine->ai().ai_registry(), b_registry);  // the last one installed
  EXPECT_EQ(registry_of(a), b_registry.get());
  EXPECT_EQ(registry_of(b), b_registry.get());
  // Clearing by A's namespace empties the one shared slot, so B loses AI as well, and an unknown
  // token is back to an empty success.
  ASSERT_TRUE(run(engine->ai().clear_all_ai_settings(a_ns)));
  EXPECT_EQ(engine->ai().ai_registry(), nullptr);
  EXPECT_EQ(registry_of(b), nullptr);
  const auto none = ai("no-such-token");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace zevrindb::sdk::testing
