// POST /api/ai/generate-sql, POST /api/ai/chat and GET /api/ai/providers
// over SQLite sessions, with the scripted AI peer behind keyless "custom"
// providers and the settings and secrets in a temporary data directory.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/ai_world.hpp"
#include "peers/ai_peer.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/ops/ai/scope_validator.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/secret_keys.hpp"

namespace zevrindb::server::testing {
namespace {

using ai::testing::AiPeer;
using nlohmann::json;

// Compared with whole response bodies as text, so the order of the JSON keys counts as well as
// their values.
constexpr std::string_view kNoProvider =
    R"({"error":{"code":"AI_SERVICE_ERROR","message":"No AI provider configured. Set ZEVRINDB_AI_API_KEY environment variable","reason":"No AI provider configured","action":"Set ZEVRINDB_AI_API_KEY environment variable","status":502}})";
constexpr std::string_view kInternal = R"({"error":{"code":"INTERNAL_ERROR","message":"Internal error","status":500}})";

// The model is fixed to "asked-model", which differs from the registry's "default-model" and from
// the "served-…" names in the replies, so an assertion can tell which of the three a route used.
std::string chat_body(std::string_view provider, const json& messages) {
  return json{{"provider", provider}, {"model", "asked-model"}, {"messages", messages}, {"schema", "main"}}.dump();
}

// The messages the peer received, without the system prompt in front.
json client_messages(const json& request) {
  // The peer's record holds the request body as a string, hence the second parse. Dropping the
  // checked system message leaves what the client sent: an empty conversation gives an empty
  // array.
  json messages = json::parse(request["body"].get<std::string>())["messages"];
  EXPECT_EQ(messages[0]["role"], "system");
  messages.erase(messages.begin());
  return messages;
}

TEST(AiRoutes, AnswersCarryTheProvidersReplyAsItWasSent) {
  // The two scripted replies are used up in order, the first by generate-sql and the second by
  // chat.
  AiPeer peer(json::array(
      {whole_reply("SELECT title FROM tracks;", "served-1"), whole_reply("```python\nprint('hi')\n```", "served-2")}));
  WorldOptions options;
  options.ai_registry = custom_registry(peer.base() + "/v1", "default-model");
  AiWorld env(std::move(options));
  const std::string token = env.connect();

  // The request asks for "m1" while the peer names "served-1", so the model asserted below has to
  // come from the reply and not from the request.
  const json sql =
      data_of(env.post("/api/ai/generate-sql", token,
                       R"({"provider":"custom","model":"m1","question":"all titles","schema":"main","database":"x"})"));
  EXPECT_EQ(sql["sql"], "SELECT title FROM tracks;");
  EXPECT_TRUE(sql["truncation_warning"].is_null());
  EXPECT_EQ(sql["tokens_used"], (json{{"prompt_tokens", 3}, {"completion_tokens", 2}, {"total_tokens", 5}}));
  EXPECT_EQ(sql["model"], "served-1");
  EXPECT_EQ(sql["provider"], "custom");
  EXPECT_FALSE(sql["schema_summary"].get<std::string>().empty());
  const json asked = peer.request();
  // The question travels in the last message, after whatever the route puts in front of it. The
  // search covers both the question and the closing "SQL:" cue.
  const std::string prompt = json::parse(asked["body"].get<std::string>())["messages"].back()["content"];
  EXPECT_NE(prompt.find("Question: all titles\n\nSQL:"), std::string::npos) << prompt;

  // An off-topic reply comes back as the refusal; the rest stays the peer's.
  core::logging::LogCapture logs;
  // The capture starts after the generate-sql call, so only events of this chat request are
  // counted below.
  const json reply = data_of(
      env.post("/api/ai/chat", token, chat_body("custom", json::array({{{"role", "user"}, {"content", "hi"}}}))));
  // The peer answered with Python code, which is replaced by the refusal for the session's SQLite
  // engine. Model, provider and token total are still taken from the peer's reply, so "served-2"
  // and 5 remain.
  EXPECT_EQ(reply["response"], ops::ai::canned_refusal("SQLite"));
  EXPECT_EQ(reply["model"], "served-2");
  EXPECT_EQ(reply["provider"], "custom");
  EXPECT_EQ(reply["tokens_used"]["total_tokens"], 5);
  const auto blocked = logs.events("zevrinai.scope");
  ASSERT_EQ(blocked.size(), 1u);
  // The log names the model the client asked for, whereas the answer above names the one that
  // served it.
  EXPECT_NE(blocked[0].message.find("provider=custom, model=asked-model"), std::string::npos) << blocked[0].message;
  (void)peer.request();
  // Both requests have been taken from the peer by now, so being idle means that the blocked reply
  // did not lead to another call.
  EXPECT_TRUE(peer.idle());
}

TEST(AiRoutes, RolesAreCheckedBeforeTheProviderAndAnEmptyConversationReachesThePeer) {
  AiPeer peer(json::array({whole_reply("Ask me about your tables.")}));
  WorldOptions options;
  options.ai_registry = custom_registry(peer.base() + "/v1", "default-model");
  AiWorld env(std::move(options));
  const std::string token = env.connect();

  // Both the role and the provider are wrong here. Only the role is reported, which shows that
  // roles are checked first.
  const auto role =
      env.post("/api/ai/chat", token, chat_body("nobody", json::array({{{"role", "system"}, {"content", "x"}}})));
  EXPECT_EQ(role.status, 502u);
  EXPECT_EQ(json::parse(role.body)["error"]["reason"], "Invalid message role: 'system'");

  // An empty message list has no role to reject, so the same unknown provider now becomes the
  // error.
  const auto unknown = env.post("/api/ai/chat", token, chat_body("nobody", json::array()));
  EXPECT_EQ(unknown.status, 502u);
  EXPECT_EQ(json::parse(unknown.body)["error"]["reason"], "AI provider 'nobody' not found");

  // The peer has a single scripted reply, and this call gets it, so neither failed request above
  // reached the peer.
  const json reply = data_of(env.post("/api/ai/chat", token, chat_body("custom", json::array())));
  EXPECT_EQ(reply["response"], "Ask me about your tables.");
  EXPECT_EQ(client_messages(peer.request()), json::array());
}

TEST(AiRoutes, BodiesAreReadWholeUpToOneMebibyteAndMustBeCompleteRecords) {
  AiWorld env;  // no registry: a readable record then meets the provider check
  const std::string token = env.connect();
  // A complete record with every required field. Without a registry, reaching the "no provider"
  // answer proves that the body was read and decoded.
  const std::string record = R"({"provider":"p","model":"m","question":"q","schema":"s"})";
  // Trailing spaces are legal JSON whitespace, so the record keeps its meaning at any length.
  // `size` must not be below the record's own length, or the unsigned subtraction wraps round.
  const auto padded = [&](std::size_t size) { return record + std::string(size - record.size(), ' '); };
  struct Case {
    std::string name;
    std::string body;
    unsigned status;
    std::string_view answer;
  };
  // The limit is inclusive: 1024 * 1024 = 1048576 bytes pass and 1048577 are refused with 413. The
  // columns point at where decoding stopped: 41 is the closing brace of the record without
  // `question`, and 25 is the digit 1 given for `model`. The positional form is an array of the
  // values in the order provider, model, question, schema, and counts as a complete record.
  const std::vector<Case> cases = {
      {"exactly 1 MiB", padded(1'048'576), 502, kNoProvider},
      {"one byte more", padded(1'048'577), 413,
       R"({"error":{"code":"REQUEST_TOO_LARGE","message":"Request body too large: 1048577 bytes, max 1048576 bytes","status":413}})"},
      {"a missing field", R"({"provider":"p","model":"m","schema":"s"})", 400,
       R"({"error":{"code":"BAD_REQUEST","message":"Invalid request: missing field `question` at line 1 column 41","status":400}})"},
      {"a wrong type", R"({"provider":"p","model":1,"question":"q","schema":"s"})", 400,
       R"({"error":{"code":"BAD_REQUEST","message":"Invalid request: invalid type: integer `1`, expected a string at line 1 column 25","status":400}})"},
      {"the positional form", R"(["p","m","q","s"])", 502, kNoProvider},
  };
  for (const Case& c : cases) {
    const auto answer = env.post("/api/ai/generate-sql", token, c.body);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.body, c.answer) << c.name;
  }
}

// Follows one empty registry slot through its states: nothing selected, unknown provider, locked,
// filled, then emptied again. The steps build on each other, since the settings saved in one are
// still there in the next, so they cannot be reordered.
TEST(AiRoutes, ProviderListingRebuildsFromTheCallersSettingsOnlyWhenNothingIsActive) {
  AiPeer peer(json::array({whole_reply("Hello from the saved provider.")}));
  AiWorld env;
  const std::string token = env.connect();
  const std::string ns = env.namespace_of(token);

  // Nothing selected: nothing installed, and the POST routes say so.
  EXPECT_EQ(data_of(env.get("/api/ai/providers", token)), json({{"enabled", false}}));
  // A listing that finds no selection must leave the slot null; otherwise the chat below would
  // meet an empty registry instead of the "no provider" answer.
  EXPECT_EQ(env.engine().ai().ai_registry(), nullptr);
  EXPECT_EQ(env.post("/api/ai/chat", token, chat_body("custom", json::array())).body, kNoProvider);

  // An id no factory knows: one warning per request.
  {
    sdk::AISettingsUpdate update;
    update.provider = "no-such-ai";
    update.model = "m";
    ASSERT_TRUE(env.world().run(env.engine().ai().update_ai_settings(ns, std::move(update))));
    // Opened after the save, so that only the warnings of the listing request are counted.
    core::logging::LogCapture logs;
    EXPECT_EQ(data_of(env.get("/api/ai/providers", token)), json({{"enabled", false}, {"error", "Unknown provider"}}));
    std::size_t warnings = 0;
    // Adds one for each event whose message matches exactly, whatever its target. Two would mean
    // that a single request tried the rebuild twice.
    for (const auto& event : logs.events()) warnings += event.message == "Unknown AI provider";
    EXPECT_EQ(warnings, 1u);
  }

  // Locked: the gate answers before the route; after unlocking the saved
  // provider is built with its saved model.
  env.save_custom(ns, peer.base() + "/v1", "saved-model");
  // The failed rebuild above left the slot empty, so the listing after unlocking has to build from
  // the settings saved just before this lock.
  ASSERT_EQ(env.world().send("POST", "/api/lock", env.world().approved()).status, 200u);
  EXPECT_EQ(env.get("/api/ai/providers", token).status, 423u);
  ASSERT_EQ(env.world().send("POST", "/api/lock/unlock", env.world().approved()).status, 200u);
  EXPECT_EQ(
      data_of(env.get("/api/ai/providers", token)),
      json::parse(
          R"({"enabled":true,"providers":[{"provider_type":"custom","display_name":"Custom","models":["saved-model"]}]})"));
  // The POST route reads no settings for this: it uses the registry the listing has just
  // installed.
  const json reply = data_of(env.post("/api/ai/chat", token, chat_body("custom", json::array())));
  EXPECT_EQ(reply["response"], "Hello from the saved provider.");

  // Active now: the settings are not read again, so a header list that
  // would fail a rebuild changes nothing.
  ASSERT_TRUE(env.world().secrets().set_secret(sdk::ai_secret_key(ns, "custom", "headers"), core::SecretString("{")));
  // "enabled" stays true although the stored header list can no longer be decoded, which shows
  // that the active registry was used as it was.
  EXPECT_EQ(data_of(env.get("/api/ai/providers", token))["enabled"], true);
  // Without a registry the same list is an internal error that installs nothing.
  env.engine().ai().set_ai_registry(nullptr);
  // With the slot empty the listing must rebuild, and now it does read the broken header list. The
  // body is the generic internal error and says nothing about the headers.
  const auto broken = env.get("/api/ai/providers", token);
  EXPECT_EQ(broken.status, 500u);
  EXPECT_EQ(broken.body, kInternal);
  EXPECT_EQ(env.engine().ai().ai_registry(), nullptr);
}

// Two users save keyless providers on two peers; a third saved nothing.
struct TwoUsers {
  // Each peer answers with its own text, so a reply shows which registry served it. Tests declare
  // this struct before the world, so the peers are destroyed after the engine that calls them.
  AiPeer first{json::array({whole_reply("first peer"), whole_reply("first peer again")})};
  AiPeer second{json::array({whole_reply("second peer")})};
  AiPeer startup{json::array({whole_reply("start-up peer")})};
};

TEST(AiRoutes, InServerModeEachNamespaceGetsTheRegistryOfItsOwnSettings) {
  TwoUsers peers;
  WorldOptions options;
  options.standalone = false;
  options.ai_registry_per_namespace = true;
  // This registry serves a namespace whose own slot is empty, as carol's is below.
  options.ai_registry = custom_registry(peers.startup.base() + "/v1", "startup-model");
  AiWorld env(std::move(options));
  const std::string alice = env.connect("alice");
  const std::string bob = env.connect("bob");
  const std::string carol = env.connect("carol");
  // The test means nothing if both users share a namespace: the second save would then replace the
  // first.
  ASSERT_NE(env.namespace_of(alice), env.namespace_of(bob));
  env.save_custom(env.namespace_of(alice), peers.first.base() + "/v1", "alice-model");
  env.save_custom(env.namespace_of(bob), peers.second.base() + "/v1", "bob-model");

  // With the start-up registry serving every namespace, the listing would
  // report it; the caller's own slot decides instead, and is filled here.
  for (const auto& [token, model] : {std::pair{alice, "alice-model"}, std::pair{bob, "bob-model"}}) {
    // These listings also do the work of filling alice's and bob's slots, so they have to come
    // before the chats below.
    EXPECT_EQ(data_of(env.get("/api/ai/providers", token))["providers"][0]["models"][0], model);
  }
  EXPECT_EQ(data_of(env.post("/api/ai/chat", alice, chat_body("custom", json::array())))["response"], "first peer");
  EXPECT_EQ(data_of(env.post("/api/ai/chat", bob, chat_body("custom", json::array())))["response"], "second peer");
  // Carol has saved nothing, so her chat falls back to the start-up registry, and the listing
  // after it reports that registry's model.
  EXPECT_EQ(data_of(env.post("/api/ai/chat", carol, chat_body("custom", json::array())))["response"], "start-up peer");
  EXPECT_EQ(data_of(env.get("/api/ai/providers", carol))["providers"][0]["models"][0], "startup-model");
  (void)peers.first.request();
  // Exactly one request was taken from this peer, so neither bob's nor carol's chat came here.
  EXPECT_TRUE(peers.first.idle());
  (void)peers.second.request();
  EXPECT_TRUE(peers.second.idle());
}

TEST(AiRoutes, OnTheDesktopTheFirstRebuildServesEveryCaller) {
  TwoUsers peers;
  // The default options give no start-up registry, so the first listing has something to build.
  AiWorld env;
  const std::string alice = env.connect("alice");
  const std::string bob = env.connect("bob");
  env.save_custom(env.namespace_of(alice), peers.first.base() + "/v1", "alice-model");
  env.save_custom(env.namespace_of(bob), peers.second.base() + "/v1", "bob-model");

  // Alice must list first: whoever does fills the slot for everybody, and the assertions below
  // expect her model.
  EXPECT_EQ(data_of(env.get("/api/ai/providers", alice))["providers"][0]["models"][0], "alice-model");
  // One engine-wide slot: bob's listing finds alice's registry active and
  // reads none of bob's settings.
  EXPECT_EQ(data_of(env.get("/api/ai/providers", bob))["providers"][0]["models"][0], "alice-model");
  // Bob's chat reaches alice's peer, so the shared slot decides the route as well as the listing.
  EXPECT_EQ(data_of(env.post("/api/ai/chat", bob, chat_body("custom", json::array())))["response"], "first peer");
  (void)peers.first.request();
  // Bob's saved provider was never contacted, neither by his listing nor by his chat.
  EXPECT_TRUE(peers.second.idle());
}

}  // namespace
}  // namespace zevrindb::server::testing
