/*
 * Tests the AI settings routes over HTTP: how bodies are parsed, saving and activating providers,
 * where secrets are kept and released, connection tests, model discovery, and reloading the
 * provider registry. The fixture opens one session for user u1, and its helpers send requests with
 * that session's headers and unpack the reply. Results are checked from several sides: the HTTP
 * answer, the secret store, the engine, and the requests an AiPeer received in the provider's
 * place. Within a test the steps build on each other, as later checks rely on what earlier posts
 * stored.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "peers/ai_peer.hpp"
#include "support/settings_world.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/ai_settings_ops.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::server::testing {
namespace {

using nlohmann::json;
using zevrindb::ai::testing::AiPeer;
using zevrindb::ai::testing::answer;
using zevrindb::ai::testing::chat_reply;

// The members are public because the free function probe() calls send from outside the class. The
// world is declared before token, since token's initializer opens a session on it.
class AiSettingsRoutes : public ::testing::Test {
 public:
  SettingsWorld world;
  std::string token = world.open_session("u1");

  ClientResponse send(std::string_view method, std::string_view path, std::string_view body = {}) {
    return world.send(method, path, world.as(token), body);
  }
  // A status other than 200 is recorded as a failure but does not stop the test, and a reply
  // without a data member comes back as null.
  json data(std::string_view method, std::string_view path, std::string_view body = {}) {
    const auto got = send(method, path, body);
    EXPECT_EQ(got.status, 200u) << path << " " << got.body;
    return json::parse(got.body).value("data", json());
  }
  // Meant for error replies: a body without error.message gives a null, whose conversion to string
  // throws and fails the test.
  std::string message(const ClientResponse& got) { return json::parse(got.body)["error"]["message"]; }
  // A failed lookup and a missing secret both come back as nullopt, so a test cannot tell them
  // apart here.
  std::optional<std::string> secret(const std::string& name) {
    auto got = world.secrets().get_secret(name);
    if (!got || !*got) return std::nullopt;
    return std::string((*got)->expose_secret());
  }
};

// Each body against its route: the status and the message (a prefix when the
// reader's position follows).
TEST_F(AiSettingsRoutes, BodiesAreReadAsTheirRecords) {
  struct Case {
    std::string path;
    std::string body;
    unsigned status;
    std::string message;  // the whole message, or its start when `prefix`
    bool prefix = false;
  };
  // The first two bodies both exceed 65536 bytes. The probe is 70,032 bytes (70,000 letters and 32
  // of wrapping) and is refused, while the save of similar size is accepted, which shows that the
  // limit belongs to the route. The region body, at 20,013 bytes, passes the smaller limit of
  // 16384.
  const std::string big_probe = R"({"provider":"openai","model":")" + std::string(70'000, 'm') + R"("})";
  const std::string big_save = R"({"model":")" + std::string(70'000, 'm') + R"("})";
  const std::string big_bedrock = R"({"region":")" + std::string(20'000, 'r') + R"("})";
  // Rows answered with "Unknown AI provider 'nope'" prove that the body was parsed, since the
  // provider is checked afterwards: an extra member is ignored, a null keyless is accepted, and an
  // array of six elements is read as the record by position. The columns count characters
  // consumed, so a missing field is reported at the closing brace: column 2 for {} and column 15
  // for {"api_key":"k"}.
  const Case cases[] = {
      {"/api/settings/ai", "{}", 200, ""},
      {"/api/settings/ai/preferences", "{}", 400, "Invalid AI preferences: missing field", true},
      // Malformed text is the client's fault too, with the reader's description.
      {"/api/settings/ai", "\xef\xbb\xbf{}", 400, "Invalid AI settings: expected value", true},
      {"/api/settings/ai", R"({"model":"\ud800"})", 400, "Invalid AI settings: lone leading surrogate", true},
      {"/api/settings/ai", "{\"model\":\"\xc0\xaf\"}", 400, "Invalid AI settings: invalid unicode code point", true},
      {"/api/settings/ai", "{\"unused\":" + std::string(10'000, '[') + std::string(10'000, ']') + "}", 400,
       "Invalid AI settings: recursion limit exceeded", true},
      {"/api/settings/ai/test", "{}", 400, "Invalid test request: missing field `provider` at line 1 column 2"},
      {"/api/settings/ai/test", R"({"provider":"openai","model":"a","model":"b"})", 400,
       "Invalid test request: duplicate field `model` at line 1 column", true},
      {"/api/settings/ai/test", R"({"provider":"nope","extra":{"a":[1,{"b":null}]}})", 400,
       "Unknown AI provider 'nope'"},
      {"/api/settings/ai/test", R"(["nope",null,null,null,null,null])", 400, "Unknown AI provider 'nope'"},
      {"/api/settings/ai/test", R"(["openai"])", 400,
       "Invalid test request: invalid length 1, expected struct AiProbeRequest with 6 elements", true},
      {"/api/settings/ai/test", R"({"provider":"nope","keyless":null})", 400, "Unknown AI provider 'nope'"},
      {"/api/settings/ai/test", R"({"provider":"openai","keyless":"sk-live-secret"})", 400,
       "Invalid test request: invalid type: string", true},
      {"/api/settings/ai/test", "", 400, "Invalid test request: EOF while parsing a value", true},
      {"/api/settings/ai/test", big_probe, 413,
       "Request body too large: " + std::to_string(big_probe.size()) + " bytes, max 65536 bytes"},
      {"/api/settings/ai/models", "[1] x", 400, "Invalid test request: invalid type", true},
      {"/api/settings/ai", R"({"activate_only":null,"provider":"keyless"})", 400, "Invalid AI settings: invalid type",
       true},
      {"/api/settings/ai", big_save, 200, ""},
      {"/api/settings/ai/bedrock/models", big_bedrock, 413,
       "Request body too large: " + std::to_string(big_bedrock.size()) + " bytes, max 16384 bytes"},
      {"/api/settings/ai/bedrock/models", R"({"api_key":"k"})", 400,
       "Invalid request: missing field `region` at line 1 column 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body.substr(0, 80));
    const auto got = send("POST", c.path, c.body);
    EXPECT_EQ(got.status, c.status) << got.body;
    // A success has no error member, so message() would throw on it.
    if (c.status == 200) continue;
    // One row sends this key where a boolean belongs; the type error must not echo the value back.
    EXPECT_EQ(got.body.find("sk-live-secret"), std::string::npos);
    if (c.prefix) {
      // rfind with position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(message(got).rfind(c.message, 0), 0u) << message(got);
      EXPECT_NE(message(got).find(" at line 1 column "), std::string::npos) << message(got);
    } else {
      EXPECT_EQ(message(got), c.message);
    }
  }
}

TEST_F(AiSettingsRoutes, AFreshNamespaceReadsTheDefaults) {
  const json expected = json::parse(R"({"provider":null,"providers":{},"model":null,"base_url":null,"region":null,
      "project_id":null,"has_api_key":false,"has_credentials":false,"has_secret_store":true,
      "autonomous_default":true,"approve_every_query_default":false,"max_tables":null,"keyless":false})");
  const auto got = send("GET", "/api/settings/ai");
  ASSERT_EQ(got.status, 200u);
  // json objects compare without regard to key order, so the raw text is searched as well. The
  // expected offset 9 is the length of {"data":{, which puts the provider key first.
  EXPECT_EQ(json::parse(got.body)["data"], expected);
  EXPECT_EQ(got.body.find(R"("provider":null,"providers":{},"model":null,"base_url":null,"region":null,)"
                          R"("project_id":null,"has_api_key":false,"has_credentials":false,"has_secret_store":true,)"
                          R"("autonomous_default":true,"approve_every_query_default":false,"max_tables":null,)"
                          R"("keyless":false)"),
            9u);  // the keys in their order
  // The public read answers the "shared" namespace, whatever the caller's.
  ASSERT_EQ(send("POST", "/api/settings/ai", R"({"provider":"openai","model":"m1"})").status, 200u);
  // The save landed in the namespace of u1, while the public read below must still show no
  // provider.
  EXPECT_EQ(data("GET", "/api/settings/ai")["model"], "m1");
  const auto shared = world.send("GET", "/api/settings/ai-public", world.approved());
  ASSERT_EQ(shared.status, 200u);
  EXPECT_EQ(json::parse(shared.body)["data"]["provider"], nullptr);
}

TEST_F(AiSettingsRoutes, SavingStoresSecretsUnderTheirNamesAndChecksHeaders) {
  ASSERT_EQ(send("POST", "/api/settings/ai",
                 R"({"provider":"openai","model":"gpt-x","api_key":"sk-1",
                     "custom_headers":[{"key":" X-Team ","value":"abc\n"}]})")
                .status,
            200u);
  // Secrets are filed by user and provider, with one entry for the key and another for all custom
  // headers as a JSON array.
  EXPECT_EQ(secret("user:u1:ai:openai:api-key"), "sk-1");
  // The trimmed name and value that passed the checks are what is stored.
  EXPECT_EQ(json::parse(*secret("user:u1:ai:openai:headers")), json::parse(R"([{"key":"X-Team","value":"abc"}])"));
  const json settings = data("GET", "/api/settings/ai");
  EXPECT_EQ(settings["provider"], "openai");
  // The provider entry carries flags that say which secrets exist, never the secrets themselves.
  EXPECT_EQ(settings["providers"]["openai"], json::parse(R"({"model":"gpt-x","has_api_key":true,"has_credentials":false,
                            "has_custom_headers":true,"keyless":false})"));

  struct Refusal {
    const char* body;
    const char* message;
  };
  // Provider names are case-sensitive, and an empty one counts as none: the key is refused
  // although openai is already selected. Header names are trimmed before the reserved check, as
  // the message shows. The \n here is a JSON escape, so the value holds a line break in its
  // middle; the one at the end of abc above was merely trimmed.
  const Refusal refusals[] = {
      {R"({"provider":"OpenAI"})", "Unknown AI provider 'OpenAI'"},
      {R"({"api_key":"sk-2"})", "Cannot update AI secrets without a provider"},
      {R"({"provider":"","api_key":"sk-2"})", "Cannot update AI secrets without a provider"},
      {R"({"provider":"openai","custom_headers":[{"key":" Authorization ","value":"x"}]})",
       "Custom header name 'Authorization' is reserved — use the API Key field for Authorization"},
      {R"({"provider":"openai","custom_headers":[{"key":"X-A","value":"a\nb"}]})",
       "Invalid custom header value for 'X-A'"},
      {R"({"provider":"anthropic","activate_only":true})", "No saved configuration for 'anthropic'"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.body);
    const auto got = send("POST", "/api/settings/ai", r.body);
    EXPECT_EQ(got.status, 400u);
    EXPECT_EQ(message(got), r.message);
  }
  // The refused posts carried sk-2; the first key must have survived them.
  EXPECT_EQ(secret("user:u1:ai:openai:api-key"), "sk-1");

  // Activation ignores a base URL and headers it does not look at.
  ASSERT_EQ(send("POST", "/api/settings/ai", R"({"provider":"anthropic","model":"c"})").status, 200u);
  ASSERT_EQ(send("POST", "/api/settings/ai",
                 R"({"provider":"openai","activate_only":true,"base_url":"ftp://x",
                     "custom_headers":[{"key":"Host","value":"x"}]})")
                .status,
            200u);
  EXPECT_EQ(data("GET", "/api/settings/ai")["provider"], "openai");
  // Still null, so the ignored ftp address was not stored either.
  EXPECT_EQ(data("GET", "/api/settings/ai")["base_url"], nullptr);
  // Activating without naming a provider clears the selection.
  ASSERT_EQ(send("POST", "/api/settings/ai", R"({"activate_only":true})").status, 200u);
  EXPECT_EQ(data("GET", "/api/settings/ai")["provider"], nullptr);

  // Preferences: max_tables clamped, or cleared when absent.
  for (const auto& [body, stored] : std::vector<std::pair<std::string, json>>{
           {R"({"autonomous_default":false,"approve_every_query_default":true,"max_tables":0})", 1},
           {R"({"autonomous_default":false,"approve_every_query_default":true,"max_tables":5000})", 1000},
           {R"({"autonomous_default":true,"approve_every_query_default":false})", nullptr}}) {
    ASSERT_EQ(send("POST", "/api/settings/ai/preferences", body).status, 200u);
    // 0 is raised to 1 and 5000 is lowered to 1000. The last body comes after 1000 was stored, so
    // reading null proves that leaving the member out clears it rather than keeping it.
    EXPECT_EQ(data("GET", "/api/settings/ai")["max_tables"], stored);
  }
}

// Reading secrets back needs a session and the approval header together. A successful answer is
// marked no-store so that it is not cached, and a refusal carries no such mark.
TEST_F(AiSettingsRoutes, SecretsComeOnlyFromTheApprovedSecretsRoute) {
  ASSERT_EQ(send("POST", "/api/settings/ai",
                 R"({"provider":"openai","api_key":"sk-1","custom_headers":[{"key":"X-T","value":"v"}]})")
                .status,
            200u);
  const std::string path = "/api/settings/ai/providers/openai/secrets";
  const auto got = send("GET", path);
  ASSERT_EQ(got.status, 200u) << got.body;
  EXPECT_EQ(got.header("cache-control"), "no-store");
  EXPECT_EQ(json::parse(got.body)["data"],
            json::parse(R"({"api_key":"sk-1","credentials":null,"custom_headers":[{"key":"X-T","value":"v"}]})"));
  // Without the approval header, neither GET nor HEAD reaches the handler.
  for (const char* method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    // The cookie is written by hand because world.as is used elsewhere for fully approved
    // requests; here the session is valid and only the approval is lacking.
    const auto refused = world.send(method, path, {{"cookie", "zevrindb_session=" + token}});
    EXPECT_EQ(refused.status, 401u);
  }
  struct Case {
    const char* provider;
    const char* message;
  };
  // A name that is no provider and a known provider with nothing saved are told apart by their
  // messages, both with status 400.
  for (const Case& c :
       {Case{"OpenAI", "Unknown AI provider 'OpenAI'"}, Case{"anthropic", "No saved secrets for 'anthropic'"}}) {
    const auto refused = send("GET", std::string("/api/settings/ai/providers/") + c.provider + "/secrets");
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(message(refused), c.message);
    EXPECT_FALSE(refused.header("cache-control") == std::optional<std::string>("no-store"));
  }
  // Only the header flag set: the stored key still comes back.
  ASSERT_TRUE(world.run(world.engine().ai().set_ai_secret_flags("u1", "openai", {false, false, true})));
  // The key is looked up even though its own flag is now false, so a stale flag cannot hide a
  // stored secret.
  EXPECT_EQ(data("GET", path)["api_key"], "sk-1");
}

// Three deletions of growing reach: the bare route only deselects the provider, the provider route
// removes one configuration with its secrets, and the all route removes every one.
TEST_F(AiSettingsRoutes, DeletingTakesConfigurationsAndSecretsAway) {
  ASSERT_EQ(send("POST", "/api/settings/ai", R"({"provider":"anthropic","api_key":"sk-a"})").status, 200u);
  ASSERT_EQ(send("POST", "/api/settings/ai", R"({"provider":"openai","api_key":"sk-o"})").status, 200u);
  // The second pass finds nothing selected and must give the same answer.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(data("DELETE", "/api/settings/ai"), json::parse(R"({"disabled":true})"));
  json settings = data("GET", "/api/settings/ai");
  EXPECT_EQ(settings["provider"], nullptr);
  // Both configurations outlive the disabling, and so does the stored key checked next.
  EXPECT_EQ(settings["providers"].size(), 2u);
  EXPECT_EQ(secret("user:u1:ai:openai:api-key"), "sk-o");

  const auto unknown = send("DELETE", "/api/settings/ai/providers/OpenAI");
  EXPECT_EQ(message(unknown), "Unknown AI provider 'OpenAI'");
  // custom is a known provider with nothing saved, hence a different message than for an unknown
  // name.
  const auto missing = send("DELETE", "/api/settings/ai/providers/custom");
  EXPECT_EQ(missing.status, 400u);
  EXPECT_EQ(message(missing), "No saved configuration for provider 'custom'");
  EXPECT_EQ(data("DELETE", "/api/settings/ai/providers/anthropic"),
            json::parse(R"({"cleared":true,"provider":"anthropic"})"));
  EXPECT_EQ(secret("user:u1:ai:anthropic:api-key"), std::nullopt);
  // Removing anthropic must leave its neighbour's key alone.
  EXPECT_EQ(secret("user:u1:ai:openai:api-key"), "sk-o");
  EXPECT_EQ(data("DELETE", "/api/settings/ai/all"), json::parse(R"({"cleared":true})"));
  EXPECT_EQ(secret("user:u1:ai:openai:api-key"), std::nullopt);
  EXPECT_EQ(data("GET", "/api/settings/ai")["providers"], json::object());
  // Clearing an already empty namespace succeeds too.
  EXPECT_EQ(data("DELETE", "/api/settings/ai/all"), json::parse(R"({"cleared":true})"));
}

// Runs one connection test and returns its data. The route answers 200 even when the provider
// failed, so callers must look at the ok member for the outcome.
json probe(AiSettingsRoutes& t, const json& body) {
  const auto got = t.send("POST", "/api/settings/ai/test", body.dump());
  EXPECT_EQ(got.status, 200u) << got.body;
  return json::parse(got.body)["data"];
}

// Four probes meet four prepared answers in order: the wanted reply, a different reply, an
// overlong one, and a 401 from the provider.
TEST_F(AiSettingsRoutes, TheConnectionTestReportsTheReply) {
  AiPeer peer(json::array({answer(200, chat_reply("OK", "gpt-seen")), answer(200, chat_reply("Hello there")),
                           answer(200, chat_reply(std::string(5000, 'x'))),
                           answer(401, json{{"error", {{"message", "bad key"}}}})}));
  // The spaces around the key and the blank model are deliberate: the key must arrive trimmed and
  // the model must be replaced.
  const json base = {{"provider", "openai"}, {"base_url", peer.base()}, {"api_key", " sk-typed "}, {"model", "  "}};
  json ok = probe(*this, base);
  EXPECT_EQ(ok["ok"], true);
  EXPECT_EQ(ok["reply"], "OK");
  // On success the model is the one named in the provider's reply, here gpt-seen, although another
  // was asked for. After a failure there is no reply to read, so the requested model is reported
  // instead.
  EXPECT_EQ(ok["model"], "gpt-seen");
  EXPECT_EQ(ok["provider"], "openai");
  EXPECT_TRUE(ok["latencyMs"].is_number_unsigned());
  const json sent = peer.request();
  EXPECT_EQ(sent["headers"]["authorization"], "Bearer sk-typed");
  const json asked = json::parse(sent["body"].get<std::string>());
  EXPECT_EQ(asked["model"], "gpt-6-luna");  // a blank model falls back to the default
  EXPECT_EQ(asked["messages"][0], json::parse(R"({"role":"system","content":"Reply briefly."})"));
  EXPECT_EQ(asked["messages"][1], json::parse(R"({"role":"user","content":"Say ok."})"));

  const json greeting = probe(*this, base);
  // The provider answered, but not with the word that was asked for. That gives ok false with the
  // reply shown and no error member, unlike the failed call further down.
  EXPECT_EQ(greeting["ok"], false);
  EXPECT_EQ(greeting["reply"], "Hello there");
  EXPECT_FALSE(greeting.contains("error"));
  // The reply of 5000 characters is cut to 2000.
  EXPECT_EQ(probe(*this, base)["reply"].get<std::string>().size(), 2000u);
  const json failed = probe(*this, base);
  EXPECT_EQ(failed["ok"], false);
  EXPECT_TRUE(failed.contains("error"));
  EXPECT_EQ(failed["model"], "gpt-6-luna");
  // A failed call reports 0 rather than a measured time.
  EXPECT_EQ(failed["latencyMs"], 0);
  // The whole result is searched, so the typed key may not turn up in the error text either.
  EXPECT_EQ(failed.dump().find("sk-typed"), std::string::npos);
}

// A key saved for one endpoint goes only there, also when the test names no
// base URL.
TEST_F(AiSettingsRoutes, ASavedKeyStaysWithItsEndpoint) {
  AiPeer peer(json::array({answer(200, chat_reply("ok")), answer(200, chat_reply("ok"))}));
  // Saved with a trailing slash and probed without one below; the two must count as the same
  // endpoint or the saved key would be withheld.
  ASSERT_EQ(send("POST", "/api/settings/ai",
                 json{{"provider", "openai"}, {"base_url", peer.base() + "/"}, {"api_key", "sk-saved"}}.dump())
                .status,
            200u);
  // The null base URL stands for a test that names none; the call must then go to the saved
  // endpoint with its key.
  for (const json& base_url : {json(peer.base()), json(nullptr)}) {
    SCOPED_TRACE(base_url.dump());
    EXPECT_EQ(probe(*this, {{"provider", "openai"}, {"base_url", base_url}})["ok"], true);
    EXPECT_EQ(peer.request()["headers"]["authorization"], "Bearer sk-saved");
  }
  // No key is typed and the address differs from the saved one, so the request is refused instead
  // of sending sk-saved there.
  const auto elsewhere =
      send("POST", "/api/settings/ai/test", json{{"provider", "openai"}, {"base_url", "http://127.0.0.1:9"}}.dump());
  EXPECT_EQ(elsewhere.status, 400u);
  EXPECT_EQ(message(elsewhere), "Type the API key to test a different endpoint");

  struct Refusal {
    json body;
    const char* message;
  };
  // A missing region and a malformed one share a message. The last row also names a foreign
  // endpoint without a key, yet gets the https message, so the scheme is checked before the
  // endpoint is compared.
  const Refusal refusals[] = {
      {{{"provider", "aws-bedrock"}, {"region", "US-EAST-1"}}, "Choose a valid AWS region"},
      {{{"provider", "aws-bedrock"}}, "Choose a valid AWS region"},
      {{{"provider", "nope"}}, "Unknown AI provider 'nope'"},
      {{{"provider", "openai"}, {"base_url", "http://example.com"}},
       "AI base_url must use https (http only permitted for loopback)"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.body.dump());
    const auto got = send("POST", "/api/settings/ai/test", r.body.dump());
    EXPECT_EQ(got.status, 400u);
    EXPECT_EQ(message(got), r.message);
  }
  // Both prepared answers were used up by the loop above, and none of the refused tests may have
  // contacted the peer.
  EXPECT_TRUE(peer.idle());
}

// Unlike the connection test, discovery does not refuse an unsaved endpoint when no key is typed;
// it asks without the key.
TEST_F(AiSettingsRoutes, ModelDiscoveryAsksTheEndpoint) {
  AiPeer peer(json::array({answer(200, json{{"object", "list"}, {"data", {{{"id", "a"}}, {{"id", "b"}}}}}),
                           answer(200, json{{"object", "list"}, {"data", {{{"id", "c"}}}}})}));
  ASSERT_EQ(send("POST", "/api/settings/ai",
                 json{{"provider", "custom"}, {"base_url", "https://saved.example.com"}, {"api_key", "sk-c"}}.dump())
                .status,
            200u);
  // No key typed and another endpoint than the saved one: asked without a key.
  const json listed =
      data("POST", "/api/settings/ai/models", json{{"provider", "custom"}, {"base_url", peer.base()}}.dump());
  EXPECT_EQ(listed, json::parse(R"({"models":["a","b"]})"));
  EXPECT_FALSE(peer.request()["headers"].contains("authorization"));
  // With keyless set the saved key stays out as well. The single model c shows that the peer was
  // asked again and the first list was not reused.
  EXPECT_EQ(data("POST", "/api/settings/ai/models",
                 json{{"provider", "custom"}, {"base_url", peer.base()}, {"keyless", true}}.dump()),
            json::parse(R"({"models":["c"]})"));
  EXPECT_FALSE(peer.request()["headers"].contains("authorization"));
  const auto unknown = send("POST", "/api/settings/ai/models", R"({"provider":"nope"})");
  EXPECT_EQ(message(unknown), "Unknown AI provider 'nope'");
}

// Calls the SDK functions directly because they take the time limit as an argument: 200 ms here
// against a peer that stalls for 5000 ms.
TEST_F(AiSettingsRoutes, TimeLimitsEndTheCall) {
  AiPeer peer(json::array({json{{"status", 200}, {"body", chat_reply("ok").dump()}, {"stall_ms", 5000}},
                           json{{"status", 200}, {"body", R"({"data":[]})"}, {"stall_ms", 5000}}}));
  sdk::AiProbe probe{"openai", std::nullopt, peer.base(), core::SecretString("sk"), std::nullopt, false};
  auto timed_out = world.run(sdk::probe_ai_connection(world.engine(), "u1", probe, std::chrono::milliseconds(200)));
  ASSERT_FALSE(timed_out);
  // get_if yields null when the error is of another type, so the assertion must come before reason
  // is read.
  const auto* service = timed_out.error().get_if<core::errors::AIServiceError>();
  ASSERT_NE(service, nullptr);
  // The text names the usual limit and does not follow the 200 ms passed in.
  EXPECT_EQ(service->reason, "The provider did not reply within 60 seconds");
  probe.provider = "custom";
  auto listed = world.run(sdk::discover_ai_models(world.engine(), "u1", probe, std::chrono::milliseconds(200)));
  ASSERT_FALSE(listed);
  // message() puts the error's category in front, which the bare reason above lacks.
  EXPECT_EQ(listed.error().message(), "AI service error: The server did not list its models within 30 seconds");
}

// With a key saved for us-east-1, a region of spaces counts as not chosen, an uppercase one is
// invalid, and a valid but different region needs a typed key, just as a different endpoint does.
// None of these cases gets as far as listing models.
TEST_F(AiSettingsRoutes, TheBedrockCatalogueChecksTheRegion) {
  ASSERT_EQ(
      send("POST", "/api/settings/ai", R"({"provider":"aws-bedrock","region":"us-east-1","api_key":"bedrock-key"})")
          .status,
      200u);
  struct Case {
    const char* body;
    const char* message;
  };
  const Case cases[] = {
      {R"({"region":"   "})", "Choose a region first"},
      {R"({"region":"US-EAST-1"})", "Choose a valid AWS region"},
      {R"({"region":"eu-west-1"})", "Type the API key to test a different region"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto got = send("POST", "/api/settings/ai/bedrock/models", c.body);
    EXPECT_EQ(got.status, 400u);
    EXPECT_EQ(message(got), c.message);
  }
}

// Only the reload fills the registry; disabling empties it again.
TEST_F(AiSettingsRoutes, ReloadBuildsTheSelectedProvider) {
  // With nothing configured, a reload is a success that reports enabled false.
  EXPECT_EQ(data("POST", "/api/ai/reload"), json::parse(R"({"enabled":false})"));
  EXPECT_EQ(world.engine().ai().ai_registry_for("u1"), nullptr);
  ASSERT_EQ(
      send("POST", "/api/settings/ai", R"({"provider":"openai","base_url":"http://127.0.0.1:9","api_key":"sk-1"})")
          .status,
      200u);
  // Saving alone must leave the registry empty.
  EXPECT_EQ(world.engine().ai().ai_registry_for("u1"), nullptr);
  EXPECT_EQ(data("POST", "/api/ai/reload"), json::parse(R"({"enabled":true,"provider":"openai"})"));
  EXPECT_NE(world.engine().ai().ai_registry_for("u1"), nullptr);
  EXPECT_EQ(data("DELETE", "/api/settings/ai"), json::parse(R"({"disabled":true})"));
  // No reload is needed after disabling; the registry is gone at once.
  EXPECT_EQ(world.engine().ai().ai_registry_for("u1"), nullptr);
}

}  // namespace
}  // namespace zevrindb::server::testing
