#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zevrindb/auth/entra.hpp"
#include "zevrindb/aws/http.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/scripted_peer.hpp"
#include "zevrindb/testing/test_env.hpp"
#include "zevrindb/testing/url_query.hpp"

namespace zevrindb::auth {
namespace {

using nlohmann::json;
using zevrindb::testing::run_sync;
using zevrindb::testing::url_query_pairs;

constexpr std::string_view kClientId = "11111111-2222-3333-4444-555555555555";
constexpr std::string_view kNotFound = "sign-in flow not found or expired";

bool base64url_text(std::string_view text) {
  for (const char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
      return false;
    }
  }
  return true;
}

std::string auth_message(const core::ZevrinDbError& error) {
  const auto* auth = error.get_if<core::errors::Auth>();
  return auth != nullptr ? auth->message : "not Auth: " + error.message();
}

bool is_not_found(const core::ZevrinDbError& error) {
  const auto* missing = error.get_if<core::errors::NotFound>();
  return missing != nullptr && missing->what == kNotFound;
}

class EntraFlow : public ::testing::Test {
 protected:
  zevrindb::testing::ScriptedPeer platform{
      {zevrindb::testing::python_interpreter(),
       (zevrindb::testing::source_root() / "zevrindb-auth/tests/peers/entra_token_stub.py").string()}};
  std::shared_ptr<std::atomic<std::int64_t>> clock = std::make_shared<std::atomic<std::int64_t>>(1'800'000'000);
  aws::HttpTransport browser;

  EntraConfig config() const {
    return EntraConfig{std::string(kClientId), "organizations", "http://127.0.0.1:" + std::to_string(platform.port())};
  }
  std::unique_ptr<EntraFlowManager> manager(std::chrono::milliseconds request_timeout = std::chrono::seconds(30)) {
    return std::make_unique<EntraFlowManager>(config(), EntraSeams{[c = clock] { return c->load(); }, request_timeout});
  }

  // What the browser does with the authorize URL: the platform's redirect,
  // read as query pairs. `issue` picks the platform's answer.
  std::map<std::string, std::string> authorize(const std::string& auth_url, const std::string& issue = "ok") {
    aws::HttpRequest request;
    request.method = "GET";
    request.url = auth_url + "&issue=" + issue;
    auto answer = browser.send(request);
    EXPECT_TRUE(answer);
    if (!answer) return {};
    EXPECT_EQ(answer->status, 302) << answer->body;
    const auto location = answer->header("Location");
    EXPECT_TRUE(location);
    std::map<std::string, std::string> redirect;
    for (auto& [name, value] : url_query_pairs(location.value_or(""))) redirect[name] = value;
    redirect["location"] = std::string(location.value_or(""));
    return redirect;
  }

  // The next line the platform printed with that prefix, as JSON.
  json printed(std::string_view prefix) {
    for (int i = 0; i < 20; ++i) {
      const std::string line = platform.read_line();
      if (line.starts_with(prefix)) return json::parse(line.substr(prefix.size() + 1));
    }
    ADD_FAILURE() << "the platform printed no " << prefix;
    return json();
  }

  std::expected<void, core::ZevrinDbError> complete(EntraFlowManager& flows, const std::string& state,
                                                    const std::string& code) {
    return run_sync(flows.complete_flow(state, core::SecretString(code)));
  }

  // Start, browser round trip, callback: the callback's outcome and the flow id.
  struct SignIn {
    std::string flow_id;
    std::string state;
    std::expected<void, core::ZevrinDbError> callback;
  };
  SignIn sign_in(EntraFlowManager& flows, const std::string& issue) {
    auto started = flows.start_flow("http://localhost:54321/");
    EXPECT_TRUE(started);
    auto redirect = authorize(started->auth_url, issue);
    return {started->flow_id, redirect["state"], complete(flows, redirect["state"], redirect["code"])};
  }
};

TEST_F(EntraFlow, RedirectAddressesOnlyOfTheLoopbackRoot) {
  struct Case {
    std::string uri;
    std::optional<std::string> refusal;
  };
  const std::string loopback = "redirect URI must be a loopback origin root (http://localhost:<port>/)";
  const Case cases[] = {
      {"http://localhost:54321/", std::nullopt},
      {"http://127.0.0.1:54321/", std::nullopt},
      {"http://localhost/", std::nullopt},
      {"http://LocalHost:8080/", std::nullopt},
      {"http://localhost:54321", std::nullopt},
      {"https://localhost:54321/", loopback},
      {"http://[::1]:54321/", loopback},
      {"http://example.com:54321/", loopback},
      {"http://localhost.example.com/", loopback},
      {"http://10.0.0.1:54321/", loopback},
      {"http://localhost:54321/callback", loopback},
      {"http://localhost:54321/?", loopback},
      {"http://localhost:54321/#", loopback},
      {"http://localhost:54321/?code=1", loopback},
      {"", "invalid redirect URI"},
      {"not a url", "invalid redirect URI"},
      {"http://local host/", "invalid redirect URI"},
      {"http://localhost:99999/", "invalid redirect URI"},
  };
  auto flows = manager();
  std::size_t registered = 0;
  for (const Case& c : cases) {
    auto started = flows->start_flow(c.uri);
    if (!c.refusal) {
      ASSERT_TRUE(started) << c.uri << ": " << started.error().message();
      ++registered;
      // Sent exactly as written, without a slash the parser would add.
      const auto pairs = url_query_pairs(started->auth_url);
      EXPECT_EQ(pairs.at(3), (std::pair<std::string, std::string>{"redirect_uri", c.uri}));
    } else {
      ASSERT_FALSE(started) << c.uri;
      EXPECT_EQ(auth_message(started.error()), *c.refusal) << c.uri;
    }
    EXPECT_EQ(flows->flow_count(), registered) << c.uri;
  }
}

TEST_F(EntraFlow, AuthorizeUrlCarriesThePkceRequestThePlatformConfirms) {
  auto flows = manager();
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    auto started = flows->start_flow("http://localhost:54321/");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->flow_id.size(), 43u);
    EXPECT_TRUE(base64url_text(started->flow_id)) << started->flow_id;
    ids.insert(started->flow_id);
  }
  EXPECT_EQ(ids.size(), 3u);

  auto started = flows->start_flow("http://127.0.0.1:54321/");
  ASSERT_TRUE(started);
  EXPECT_TRUE(started->auth_url.starts_with(config().authority + "/organizations/oauth2/v2.0/authorize?"))
      << started->auth_url;
  auto redirect = authorize(started->auth_url);
  const json seen = printed("AUTHORIZE");
  EXPECT_EQ(seen["path"], "/organizations/oauth2/v2.0/authorize");
  std::vector<std::string> names;
  for (const auto& pair : seen["pairs"]) names.push_back(pair[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"client_id", "response_type", "response_mode", "redirect_uri", "scope",
                                             "state", "code_challenge", "code_challenge_method", "prompt", "issue"}));
  const auto pair = [&](std::size_t i) { return seen["pairs"][i][1].get<std::string>(); };
  EXPECT_EQ(pair(0), kClientId);
  EXPECT_EQ(pair(1), "code");
  EXPECT_EQ(pair(2), "query");
  EXPECT_EQ(pair(3), "http://127.0.0.1:54321/");
  EXPECT_EQ(pair(4), "https://database.windows.net//.default");
  EXPECT_EQ(pair(5).size(), 43u);
  EXPECT_EQ(pair(6).size(), 43u);
  EXPECT_EQ(pair(7), "S256");
  EXPECT_EQ(pair(8), "select_account");
  EXPECT_EQ(redirect["state"], pair(5));
  EXPECT_TRUE(redirect["location"].starts_with("http://127.0.0.1:54321/?code="));

  // The platform answers a token only when the verifier hashes to the challenge.
  auto done = complete(*flows, redirect["state"], redirect["code"]);
  ASSERT_TRUE(done) << done.error().message();
  const json exchange = printed("REQUEST");
  EXPECT_EQ(exchange["path"], "/organizations/oauth2/v2.0/token");
  EXPECT_EQ(exchange["content_type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(exchange["fields"], json({"client_id", "grant_type", "code", "redirect_uri", "code_verifier", "scope"}));
  EXPECT_EQ(exchange["values"]["grant_type"], "authorization_code");
  EXPECT_EQ(exchange["values"]["redirect_uri"], "http://127.0.0.1:54321/");
  EXPECT_EQ(exchange["values"]["code_verifier"].get<std::string>().size(), 43u);

  auto ready = flows->poll_flow(started->flow_id);
  ASSERT_TRUE(ready);
  ASSERT_TRUE(std::holds_alternative<FlowReady>(*ready));
  const FlowResult& result = std::get<FlowReady>(*ready).result;
  EXPECT_EQ(result.upn, "ada.lovelace@contoso.example");
  EXPECT_EQ(result.expires_in, 3599u);
  EXPECT_TRUE(result.access_token.expose_secret().starts_with("eyJ"));
  // Reported once.
  auto again = flows->poll_flow(started->flow_id);
  ASSERT_FALSE(again);
  EXPECT_TRUE(is_not_found(again.error()));
}

TEST_F(EntraFlow, EachTokenAnswerEndsTheFlowItsWay) {
  std::string cyrillic_300;
  for (int i = 0; i < 300; ++i) cyrillic_300 += "\xD0\x96";
  struct Case {
    std::string issue;
    std::optional<std::string> refusal;  // the callback's Auth text
    enum { Ready, Failed, Pending } poll;
  };
  const Case cases[] = {
      {"ok", std::nullopt, Case::Ready},
      {"noexpiry", std::nullopt, Case::Ready},
      {"denied",
       "Microsoft sign-in failed: AADSTS50126: Error validating credentials due to invalid username or password. "
       "Trace ID: 0c5e2a4f-7a1b-4f4e-9d63-2b7c1e0f6a00",
       Case::Failed},
      {"longdenied", "Microsoft sign-in failed: " + cyrillic_300, Case::Failed},
      {"codeonly", "Microsoft sign-in failed: invalid_client", Case::Failed},
      {"notjson", "Microsoft sign-in failed", Case::Failed},
      {"notoken", "Microsoft sign-in service returned an unexpected response", Case::Pending},
  };
  auto flows = manager();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.issue);
    SignIn signed_in = sign_in(*flows, c.issue);
    if (c.refusal) {
      ASSERT_FALSE(signed_in.callback);
      EXPECT_EQ(signed_in.callback.error().message(), "Authentication failed: " + *c.refusal);
    } else {
      ASSERT_TRUE(signed_in.callback) << signed_in.callback.error().message();
    }
    auto polled = flows->poll_flow(signed_in.flow_id);
    ASSERT_TRUE(polled);
    switch (c.poll) {
      case Case::Ready: {
        ASSERT_TRUE(std::holds_alternative<FlowReady>(*polled));
        const FlowResult& result = std::get<FlowReady>(*polled).result;
        const bool named = c.issue == "ok";
        EXPECT_EQ(result.upn, named ? std::optional<std::string>("ada.lovelace@contoso.example") : std::nullopt);
        EXPECT_EQ(result.expires_in, named ? std::optional<std::uint64_t>(3599) : std::nullopt);
        break;
      }
      case Case::Failed:
        ASSERT_TRUE(std::holds_alternative<FlowFailed>(*polled));
        EXPECT_EQ(std::get<FlowFailed>(*polled).message, *c.refusal);
        break;
      case Case::Pending:
        EXPECT_TRUE(std::holds_alternative<FlowPending>(*polled));
        break;
    }
  }
}

TEST_F(EntraFlow, LaterCallbacksOfTheSameFlow) {
  auto flows = manager();
  // The browser revisits the authorize URL of one flow: refused, then a good
  // code (the error is cleared), then refused again (the result wins).
  auto started = flows->start_flow("http://localhost:54321/");
  ASSERT_TRUE(started);
  auto other = flows->start_flow("http://localhost:54321/");
  ASSERT_TRUE(other);
  auto refused = authorize(started->auth_url, "denied");
  EXPECT_FALSE(complete(*flows, refused["state"], refused["code"]));
  auto good = authorize(started->auth_url, "ok");
  ASSERT_TRUE(complete(*flows, good["state"], good["code"]));
  auto late_refusal = authorize(started->auth_url, "denied");
  EXPECT_FALSE(complete(*flows, late_refusal["state"], late_refusal["code"]));
  auto polled = flows->poll_flow(started->flow_id);
  ASSERT_TRUE(polled);
  EXPECT_TRUE(std::holds_alternative<FlowReady>(*polled));
  // The other flow was never touched.
  auto untouched = flows->poll_flow(other->flow_id);
  ASSERT_TRUE(untouched);
  EXPECT_TRUE(std::holds_alternative<FlowPending>(*untouched));

  auto unknown = complete(*flows, "no-such-state", "code");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(is_not_found(unknown.error()));
  EXPECT_EQ(unknown.error().message(), "Not found: sign-in flow not found or expired");
}

TEST_F(EntraFlow, AStalledOrUnreachableServiceLeavesTheFlowPending) {
  auto flows = manager(std::chrono::milliseconds(1500));
  auto started = flows->start_flow("http://localhost:54321/");
  ASSERT_TRUE(started);
  auto stalled = authorize(started->auth_url, "stall");
  auto given_up = complete(*flows, stalled["state"], stalled["code"]);
  ASSERT_FALSE(given_up);
  EXPECT_TRUE(auth_message(given_up.error()).starts_with("could not reach the Microsoft sign-in service: "))
      << given_up.error().message();
  auto pending = flows->poll_flow(started->flow_id);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(std::holds_alternative<FlowPending>(*pending));

  auto good = authorize(started->auth_url, "ok");
  ASSERT_TRUE(complete(*flows, good["state"], good["code"]));
  auto ready = flows->poll_flow(started->flow_id);
  ASSERT_TRUE(ready);
  EXPECT_TRUE(std::holds_alternative<FlowReady>(*ready));

  // Port 9 (discard) on loopback: nothing listens there in the test machines.
  EntraFlowManager unreachable(EntraConfig{"c", "organizations", "http://127.0.0.1:9"});
  auto lonely = unreachable.start_flow("http://localhost:54321/");
  ASSERT_TRUE(lonely);
  const std::string state = url_query_pairs(lonely->auth_url).at(5).second;
  auto lost = run_sync(unreachable.complete_flow(state, core::SecretString("code")));
  ASSERT_FALSE(lost);
  EXPECT_TRUE(auth_message(lost.error()).starts_with("could not reach the Microsoft sign-in service: "));
  auto still = unreachable.poll_flow(lonely->flow_id);
  ASSERT_TRUE(still);
  EXPECT_TRUE(std::holds_alternative<FlowPending>(*still));
}

TEST_F(EntraFlow, AFlowLivesSixHundredSeconds) {
  auto flows = manager();
  const std::int64_t start = clock->load();

  // Pending at 600, gone at 601.
  auto pending = flows->start_flow("http://localhost:54321/");
  ASSERT_TRUE(pending);
  clock->store(start + 600);
  auto live = flows->poll_flow(pending->flow_id);
  ASSERT_TRUE(live);
  EXPECT_TRUE(std::holds_alternative<FlowPending>(*live));
  clock->store(start + 601);
  for (int i = 0; i < 2; ++i) {
    auto gone = flows->poll_flow(pending->flow_id);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(is_not_found(gone.error()));
  }

  // A callback at 601 meets the expiry and removes the flow.
  clock->store(start);
  auto late = flows->start_flow("http://localhost:54321/");
  ASSERT_TRUE(late);
  auto redirect = authorize(late->auth_url);
  clock->store(start + 601);
  auto refused = complete(*flows, redirect["state"], redirect["code"]);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_not_found(refused.error()));
  EXPECT_EQ(flows->flow_count(), 0u);

  // A finished flow not collected in time goes, token and all.
  clock->store(start);
  SignIn finished = sign_in(*flows, "ok");
  ASSERT_TRUE(finished.callback);
  clock->store(start + 601);
  auto discarded = flows->poll_flow(finished.flow_id);
  ASSERT_FALSE(discarded);
  EXPECT_TRUE(is_not_found(discarded.error()));

  // The next start sweeps what has expired.
  clock->store(start);
  ASSERT_TRUE(flows->start_flow("http://localhost:54321/"));
  ASSERT_TRUE(flows->start_flow("http://localhost:54321/"));
  clock->store(start + 601);
  ASSERT_TRUE(flows->start_flow("http://localhost:54321/"));
  EXPECT_EQ(flows->flow_count(), 1u);
}

}  // namespace
}  // namespace zevrindb::auth
