// GET and POST /api/auth/url-login and POST /api/auth/handoff over loopback:
// plain blobs in the desktop program, sealed blobs and hand-offs in server
// mode, against the test PostgreSQL server; SQL Server blobs reach a
// recording driver factory.

#include <algorithm>
#include <cctype>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "inert_driver.hpp"
#include "integration/sign_in_answers.hpp"
#include "support/scoped_env.hpp"
#include "support/settings_world.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/storage_namespace.hpp"
#include "zevrindb/core/traits/driver_factory.hpp"
#include "zevrindb/drivers/registry.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/sharded_map.hpp"
#include "zevrindb/testing/credential_blob.hpp"
#include "zevrindb/testing/test_env.hpp"
#include "zevrindb/auth/auth_mode.hpp"

namespace zevrindb::server::testing {
namespace {

using nlohmann::json;
using zevrindb::testing::plain_blob;
using zevrindb::testing::require_env;
using zevrindb::testing::sealed_blob;

// Both ends use this one text: the server-mode world takes it as its Symmetric secret and seal()
// passes it to sealed_blob. If the two differed, no blob sealed here would open.
constexpr std::string_view kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// Parses without exceptions, so a body that is not JSON, or has no "error" member, comes back as a
// marker holding the raw body. A failed comparison then shows what the server really sent. An
// "error" without a "message" still throws from at().
std::string error_message(const ClientResponse& answer) {
  const json body = json::parse(answer.body, nullptr, false);
  if (!body.is_object() || !body.contains("error")) return "<no error: " + answer.body + ">";
  return body.at("error").at("message");
}

// Letters, digits, '-', '_' and '.' pass through, and other bytes become '%' and two hex digits.
// Base64 text needs this because '+', '/' and '=' can be misread in a query string: '=' is 0x3D,
// so c >> 4 gives 3 and c & 15 gives 13, which writes "%3D".
std::string percent_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned char because isalnum is undefined for negative values, and a
  // negative c >> 4 would index before the start of kHex.
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// What the SQL Server driver was asked to open.
struct OpenedConnections {
  std::mutex mutex;
  std::vector<core::ConnectionInfo> infos;

  // Returns a copy made under the lock, so the caller can inspect it while server threads go on
  // adding entries. Nothing opened yet gives nullopt.
  std::optional<core::ConnectionInfo> last() {
    std::lock_guard lock(mutex);
    if (infos.empty()) return std::nullopt;
    return infos.back();
  }
};

// Stands in for the SQL Server driver, so a sign-in can succeed with no such server running.
// create() notes the ConnectionInfo it is handed and returns an inert driver, which lets a test
// check what the login route made of a blob. The log is shared with the fixture, because the
// factory itself is handed over to the registry.
class RecordingMssqlFactory final : public core::DriverFactory {
 public:
  explicit RecordingMssqlFactory(std::shared_ptr<OpenedConnections> opened) : opened_(std::move(opened)) {}
  core::DatabaseType database_type() const override { return core::DatabaseType::Mssql; }
  std::string_view display_name() const override { return "SQL Server (recording)"; }
  std::optional<std::uint16_t> default_port() const override { return 1433; }
  core::DbResult<std::unique_ptr<core::DatabaseDriver>> create(const core::ConnectionInfo& info) const override {
    {
      // The lock covers only the append and is released before the driver is built. create() is
      // const, yet it may append because the list lives behind the shared pointer.
      std::lock_guard lock(opened_->mutex);
      opened_->infos.push_back(info);
    }
    return std::make_unique<Driver>();
  }

 private:
  // Supplies the overrides this driver needs on top of InertDriver. Statements and row reads
  // answer not_supported, so a test that tries to query through it gets an error and not an empty
  // result.
  struct Driver final : sdk::testing::InertDriver {
    core::DatabaseType database_type() const override { return core::DatabaseType::Mssql; }
    core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view, std::uint32_t) const override {
      return std::unexpected(core::ZevrinDbError::not_supported("statements on a recording driver"));
    }
    core::DbResult<core::QueryResult> get_rows(std::string_view, std::string_view,
                                               const core::RowQueryOptions&) const override {
      return std::unexpected(core::ZevrinDbError::not_supported("rows on a recording driver"));
    }
    std::string_view default_schema() const override { return "dbo"; }
  };
  std::shared_ptr<OpenedConnections> opened_;
};

// Without options the "advanced_options" key is left out altogether, which is how a test reaches
// the server's defaults. The Entra token tests pass an empty password, as the token is meant to
// take its place.
json mssql_payload(std::optional<json> options = std::nullopt, std::string password = "pw") {
  json payload = {{"type", "mssql"},
                  {"host", "127.0.0.1"},
                  {"port", 1433},
                  {"username", "sa"},
                  {"password", std::move(password)},
                  {"database", "master"}};
  if (options) payload["advanced_options"] = *options;
  return payload;
}

// Each test gets its own world, in desktop mode unless a derived fixture asks for server mode.
// Tests sign in through login() or post_blob() and then use databases_status() to learn whether a
// session token still works.
class UrlLogin : public ::testing::Test {
 protected:
  explicit UrlLogin(bool server_mode = false) : world(options(server_mode, opened)) {}

  // Static because it runs while the fixture is still being constructed, and so takes what it
  // needs as arguments. The registration callback holds its own copy of the shared pointer, so the
  // log outlives whichever of the two goes first.
  static WorldOptions options(bool server_mode, std::shared_ptr<OpenedConnections> opened) {
    WorldOptions options;
    options.standalone = !server_mode;
    if (server_mode) options.auth_config = auth::AuthConfig{auth::AuthMode::Symmetric{core::SecretString(kKey)}};
    options.drivers = [opened](drivers::DriverRegistry& registry) {
      registry.register_(std::make_unique<RecordingMssqlFactory>(opened));
    };
    return options;
  }

  // A null body is sent as an empty one and not as the text "null", which is what the GET cases
  // need. With approved set to false the UI approval header is left off, while a given token still
  // travels as the session cookie.
  ClientResponse login(std::string_view method, const std::string& target, const json& body,
                       std::optional<std::string> token = std::nullopt, bool approved = true) {
    std::vector<Header> headers;
    if (token) headers.push_back({"cookie", "zevrindb_session=" + *token});
    if (approved) headers = world.approved(std::move(headers));
    return world.send(method, target, std::move(headers), body.is_null() ? "" : body.dump());
  }
  ClientResponse post_blob(const std::string& blob, std::optional<std::string> token = std::nullopt) {
    return login("POST", "/api/auth/url-login", {{"credentials", blob}}, std::move(token));
  }
  // Used as a probe for a live session: 200 means the token is still accepted, 401 that its
  // session is gone.
  unsigned databases_status(const std::string& token) {
    return world.send("GET", "/api/databases", world.as(token)).status;
  }

  // Members are built in the order declared, and this one must come before world so that the
  // raised limit is already in the environment when the server starts. The tests sign in many
  // times from one address. The order also keeps the variable set until world has been torn down.
  ScopedEnv connect_limit{"ZEVRINDB_CONNECT_RATE_LIMIT_MAX", "1000"};
  // Must stay above world: the constructor passes it to options() while initialising world, and a
  // later position would hand over a pointer that has not been constructed yet.
  std::shared_ptr<OpenedConnections> opened = std::make_shared<OpenedConnections>();
  SettingsWorld world;
};

// The same fixture with the server in Symmetric mode. seal() makes blobs the server can open, and
// stage() trades a blob for a hand-off token that a later url-login request can redeem.
class ServerModeUrlLogin : public UrlLogin {
 protected:
  ServerModeUrlLogin() : UrlLogin(true) {}
  std::string seal(const json& payload) { return sealed_blob(payload.dump(), kKey); }
  ClientResponse stage(const std::string& blob) { return login("POST", "/api/auth/handoff", {{"credentials", blob}}); }
};

TEST_F(UrlLogin, BodyBlobSignsInAndReplacesTheCallersSession) {
  const auto first = post_blob(plain_blob(postgres_body().dump()));
  ASSERT_EQ(first.status, 200u) << first.body;
  const auto earlier = cookie_token(first);
  ASSERT_TRUE(earlier);

  // The second sign-in carries the first session's cookie. The new token must differ and the old
  // one must drop to 401, which shows that the session was replaced and not merely joined by
  // another.
  const auto second = post_blob(plain_blob(postgres_body().dump()), earlier);
  ASSERT_EQ(second.status, 200u) << second.body;
  const json data = json::parse(second.body).at("data");
  EXPECT_EQ(data.at("database_type"), "postgres");
  EXPECT_TRUE(data.at("connection_id").get<std::string>().starts_with("c_")) << data;
  const auto token = cookie_token(second);
  ASSERT_TRUE(token);
  EXPECT_NE(*token, *earlier);
  EXPECT_EQ(databases_status(*token), 200u);
  EXPECT_EQ(databases_status(*earlier), 401u);
}

TEST_F(UrlLogin, WithoutTheUiApprovalHeaderNothingHappens) {
  // The count is taken before the request and compared afterwards, since a session could be
  // created without any cookie revealing it.
  const std::size_t sessions = world.engine().sessions().size();
  const auto refused =
      login("POST", "/api/auth/url-login", {{"credentials", plain_blob(postgres_body().dump())}}, std::nullopt, false);
  EXPECT_EQ(refused.status, 403u) << refused.body;
  EXPECT_FALSE(refused.header("set-cookie"));
  EXPECT_EQ(world.engine().sessions().size(), sessions);
}

TEST_F(UrlLogin, APlainBlobInTheAddressIsRefusedBeforeAnythingChanges) {
  const auto anchor = cookie_token(post_blob(plain_blob(postgres_body().dump())));
  ASSERT_TRUE(anchor);
  const std::size_t sessions = world.engine().sessions().size();
  const std::string target = "/api/auth/url-login?credentials=" + percent_encoded(plain_blob(postgres_body().dump()));
  // Both methods are tried. The POST also carries a body with credentials, so the refusal shows
  // that a blob in the address is rejected even when the body offers another one.
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    const auto refused = login(method, target, {{"credentials", "ignored"}}, anchor);
    EXPECT_EQ(refused.status, 401u);
    EXPECT_EQ(error_message(refused),
              "Authentication failed: Credentials must be sent in the request body, not in the URL");
    EXPECT_FALSE(refused.header("set-cookie"));
    // The anchor session was sent along as a cookie, so this checks that a refused sign-in does
    // not end the session the caller already had.
    EXPECT_EQ(databases_status(*anchor), 200u);
  }
  EXPECT_EQ(world.engine().sessions().size(), sessions);
}

// A plain blob is base64 anyone can write: the identity it names must not
// choose whose saved connections and workspaces the session opens.
TEST_F(UrlLogin, APlainBlobsUserIdLandsInTheSharedNamespaceAndStaysOutOfTheLog) {
  json payload = postgres_body();
  payload["user_id"] = "alice";
  payload["session_persistence"] = "user";
  const std::string blob = plain_blob(payload.dump());
  // Capturing starts before the sign-in, so the log lines written while the blob is handled are
  // among those searched below.
  core::logging::LogCapture capture;

  const auto signed_in = post_blob(blob);
  ASSERT_EQ(signed_in.status, 200u) << signed_in.body;
  const auto token = cookie_token(signed_in);
  ASSERT_TRUE(token);
  EXPECT_EQ(world.run(world.engine().session_services().storage_namespace(*token)).value_or("<none>"), "shared");
  const auto saved =
      world.send("PUT", "/api/scratchpads/pad-1", world.as(*token), R"({"title":"from the blob","cells":[]})");
  ASSERT_EQ(saved.status, 200u) << saved.body;

  // This second sign-in goes through /api/connect and names no user. If it can read the pad saved
  // by the first session, both work in the same namespace, whatever "user_id" the blob claimed.
  json direct = postgres_body();
  const auto connected = world.send("POST", "/api/connect", world.approved(), direct.dump());
  ASSERT_EQ(connected.status, 200u) << connected.body;
  const auto read = world.send("GET", "/api/scratchpads/pad-1", world.as(*cookie_token(connected)));
  ASSERT_EQ(read.status, 200u) << read.body;
  EXPECT_NE(read.body.find("from the blob"), std::string::npos) << read.body;

  // The ignored identity is reported as a warning that carries a fingerprint of "alice" in place
  // of the name, so the event can be matched to a user without exposing who it was.
  const auto warnings = capture.events("zevrindb_server::routes::url_login");
  bool warned = false;
  for (const auto& event : warnings) {
    if (event.level == core::logging::Level::Warn)
      warned = event.field("user_id_fp") == core::user_id_fingerprint("alice");
  }
  EXPECT_TRUE(warned);
  const std::string password = require_env("ZEVRINDB_TEST_PG_PASSWORD");
  // Searches both the message and the fields of the captured events, for the claimed name, the
  // whole blob and the database password.
  for (const auto& event : capture.events()) {
    for (const std::string& secret : {std::string("alice"), blob, password}) {
      EXPECT_EQ(event.message.find(secret), std::string::npos) << event.message;
      for (const auto& field : event.fields) {
        EXPECT_EQ(field.value.find(secret), std::string::npos) << event.message << " / " << field.name;
      }
    }
  }
}

TEST_F(UrlLogin, RefusalsLeaveTheCallersSession) {
  const auto anchor = cookie_token(post_blob(plain_blob(postgres_body().dump())));
  ASSERT_TRUE(anchor);
  json oracle = {{"type", "oracle"},
                 {"host", "127.0.0.1"},
                 {"port", 1521},
                 {"advanced_options", {{"driver", "oracle"}, {"connection_string_override", "(DESCRIPTION=)"}}}};
  json metadata = postgres_body();
  // The link-local address on which cloud platforms serve instance metadata. The rest of the
  // payload is a working PostgreSQL login, so the host alone causes the refusal.
  metadata["host"] = "169.254.169.254";
  json unknown = postgres_body();
  unknown["type"] = "cassandra";
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    std::string body;
    std::string message;
  };
  const std::string url = "/api/auth/url-login";
  // Each row is a request that must fail, with a piece of the message it must give. The body of
  // 65,537 spaces is one byte over 64 KiB (65,536), so it has to fail on its length and not as bad
  // JSON.
  const std::vector<Case> cases = {
      {"oracle override", "POST", url, json{{"credentials", plain_blob(oracle.dump())}}.dump(),
       "Authentication failed: Oracle connection_string_override is not permitted on URL-login credentials \u2014 "
       "use /api/connect after authentication"},
      {"metadata host", "POST", url, json{{"credentials", plain_blob(metadata.dump())}}.dump(),
       "Cloud instance metadata endpoints are not permitted as a database host"},
      {"65,537-byte body", "POST", url, std::string(65'537, ' '),
       "Authentication failed: Failed to read request body: length limit exceeded"},
      {"empty body", "POST", url, "", "Authentication failed: Invalid JSON body: "},
      {"nothing given", "GET", url, "",
       "Authentication failed: Missing 'credentials' or 'handoff' (provide as POST JSON body or GET query parameter)"},
      {"unknown kind", "POST", url, json{{"credentials", plain_blob(unknown.dump())}}.dump(),
       "Authentication failed: Unknown database type: cassandra"},
      {"not base64", "POST", url, R"({"credentials":"%%%"})",
       "Authentication failed: Invalid connection, please try to reconnect"},
      {"unknown hand-off", "GET", url + "?handoff=nope", "", "Authentication failed: Invalid or expired handoff token"},
      {"hand-off in plain mode", "POST", "/api/auth/handoff", R"({"credentials":"abc"})",
       "Authentication failed: Handoff not available in current auth mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Headers are assembled here and sent with fetch, so raw bodies go out exactly as written. The
    // content type is added only where there is a body, leaving the GET rows without one.
    std::vector<Header> headers = world.as(*anchor);
    if (!c.body.empty()) headers.push_back({"content-type", "application/json"});
    const auto answer = fetch(world.port(), c.method, c.target, std::move(headers), c.body);
    EXPECT_GE(answer.status, 400u);
    // Looks for the text inside the message instead of comparing the whole, because the "Invalid
    // JSON body: " row leaves open what follows the colon.
    EXPECT_NE(error_message(answer).find(c.message), std::string::npos) << error_message(answer);
    EXPECT_FALSE(answer.header("set-cookie"));
    EXPECT_EQ(databases_status(*anchor), 200u);
  }
}

TEST_F(UrlLogin, SqlServerBlobsTrustTheGatewaysCertificateUnlessTheySaySo) {
  // This payload has no advanced options at all, so the value checked below was filled in by the
  // server.
  ASSERT_EQ(post_blob(plain_blob(mssql_payload().dump())).status, 200u);
  auto defaulted = opened->last();
  ASSERT_TRUE(defaulted && defaulted->advanced_options);
  EXPECT_EQ(defaulted->advanced_options->get_if<core::MssqlAdvancedOptions>()->trust_server_certificate, true);

  // An explicit false must reach the driver unchanged. Overwriting it with the default would
  // switch off certificate checks for a caller who had asked for them.
  const json explicit_false = {{"driver", "mssql"}, {"trust_server_certificate", false}};
  ASSERT_EQ(post_blob(plain_blob(mssql_payload(explicit_false).dump())).status, 200u);
  auto kept = opened->last();
  ASSERT_TRUE(kept && kept->advanced_options);
  EXPECT_EQ(kept->advanced_options->get_if<core::MssqlAdvancedOptions>()->trust_server_certificate, false);

  // The desktop program never stops for an Entra token.
  const json token_mode = {{"driver", "mssql"}, {"auth_mode", "aad_token"}};
  const auto answer = post_blob(plain_blob(mssql_payload(token_mode, "").dump()));
  // Only 428, the status of the token challenge in server mode, is ruled out here. How the sign-in
  // ends otherwise is left open.
  EXPECT_NE(answer.status, 428u) << answer.body;
}

TEST_F(ServerModeUrlLogin, ASealedQueryBlobWinsOverTheBody) {
  const std::string target = "/api/auth/url-login?credentials=" + seal(postgres_body());
  // The body is not JSON, so the request could not succeed if the server tried to parse it once it
  // had the blob from the query.
  const auto answer = world.send("POST", target, world.approved(), "this body is never read");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  // Compares the whole object: in server mode the answer holds the database type and nothing else,
  // whereas the desktop answer also has a "connection_id".
  EXPECT_EQ(json::parse(answer.body).at("data"), json({{"database_type", "postgres"}}));
  EXPECT_TRUE(cookie_token(answer));
}

TEST_F(ServerModeUrlLogin, SourcesInOrder) {
  // A repeated query key: the last value counts.
  const std::string twice = "/api/auth/url-login?credentials=garbage&credentials=" + seal(postgres_body());
  EXPECT_EQ(login("GET", twice, nullptr).status, 200u);

  // A body blob comes before a query hand-off, which stays unused.
  const std::string handoff = json::parse(stage(seal(postgres_body())).body).at("token");
  // The body blob cannot be opened, and the error must be about that blob. Falling back to the
  // valid hand-off in the query would sign the caller in instead.
  const auto body_first = login("POST", "/api/auth/url-login?handoff=" + handoff, {{"credentials", "not-sealed"}});
  EXPECT_EQ(error_message(body_first), "Authentication failed: Invalid connection, please try to reconnect");
  // Redeeming the hand-off now proves that the failed request did not use it up, since a token
  // works only once.
  EXPECT_EQ(login("GET", "/api/auth/url-login?handoff=" + handoff, nullptr).status, 200u);
}

TEST_F(ServerModeUrlLogin, ASealedIdentityChoosesTheNamespace) {
  json payload = postgres_body();
  payload["user_id"] = "alice";
  payload["session_persistence"] = "user";
  const auto answer = post_blob(seal(payload));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const auto token = cookie_token(answer);
  ASSERT_TRUE(token);
  // The opposite of the plain blob case: a sealed blob could only be made with the key, so its
  // "user_id" is believed and the namespace is derived from "alice" instead of being "shared".
  EXPECT_EQ(world.run(world.engine().session_services().storage_namespace(*token)).value_or("<none>"),
            core::sha12("alice"));
}

TEST_F(ServerModeUrlLogin, AStagedBlobSignsInOnce) {
  const auto staged = stage(seal(postgres_body()));
  ASSERT_EQ(staged.status, 200u) << staged.body;
  const json staged_body = json::parse(staged.body);
  // The answer may hold the token alone, so nothing from the staged credentials is echoed back.
  ASSERT_EQ(staged_body.size(), 1u);
  const std::string handoff = staged_body.at("token");

  EXPECT_EQ(login("GET", "/api/auth/url-login?handoff=" + handoff, nullptr).status, 200u);
  const auto again = login("GET", "/api/auth/url-login?handoff=" + handoff, nullptr);
  EXPECT_EQ(error_message(again), "Authentication failed: Invalid or expired handoff token");

  // Of two requests racing with one token, one signs in.
  const std::string raced = json::parse(stage(seal(postgres_body())).body).at("token");
  // Runs on two threads with the same token. Checking and spending the token must be one step on
  // the server, or both requests could get 200.
  auto race = [&] { return login("POST", "/api/auth/url-login", {{"handoff", raced}}).status; };
  auto a = std::async(std::launch::async, race);
  auto b = std::async(std::launch::async, race);
  std::vector<unsigned> statuses = {a.get(), b.get()};
  // Either thread may win, so the statuses are sorted before comparing: 200 then 401, whichever
  // finished first.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<unsigned>{200u, 401u}));

  // A blob of blanks counts as missing, so this fails before any attempt to open it.
  EXPECT_EQ(error_message(stage("  \t")), "Authentication failed: Missing 'credentials'");
}

TEST_F(ServerModeUrlLogin, AnEntraTokenBlobWaitsForTheToken) {
  const json token_mode = {{"driver", "mssql"}, {"auth_mode", "aad_token"}};
  const std::string blob = seal(mssql_payload(token_mode, ""));
  const auto challenged = post_blob(blob);
  ASSERT_EQ(challenged.status, 428u) << challenged.body;
  EXPECT_FALSE(challenged.header("set-cookie"));
  // Parsed as ordered_json because the test checks the order of the keys as sent. The plain json
  // type sorts them, which would put "aad_token_challenge" first.
  const nlohmann::ordered_json error = nlohmann::ordered_json::parse(challenged.body).at("error");
  std::vector<std::string> keys;
  for (const auto& [key, value] : error.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "message", "status", "aad_token_challenge"}));
  EXPECT_EQ(error.at("code"), "AAD_TOKEN_REQUIRED");
  EXPECT_EQ(error.at("message"), "This Gateway session requires an Entra ID access token");
  EXPECT_EQ(error.at("status"), 428);
  // The challenge is a continuation: sent back as "handoff" together with a token, it resumes this
  // sign-in without the blob being sent again.
  const std::string challenge = error.at("aad_token_challenge");

  // A blank token counts as none: the continuation is asked for again.
  const auto blank = login("POST", "/api/auth/url-login", {{"credentials", blob}, {"aad_token", "   "}});
  EXPECT_EQ(blank.status, 428u) << blank.body;

  const auto completed =
      login("POST", "/api/auth/url-login", {{"handoff", challenge}, {"aad_token", "  eyJ0b2tlbg  "}});
  ASSERT_EQ(completed.status, 200u) << completed.body;
  auto info = opened->last();
  ASSERT_TRUE(info);
  // The token reaches the driver as the password, with the surrounding blanks removed. It also
  // shows that the first challenge still worked after the blank attempt in between.
  EXPECT_EQ(info->password.expose_secret(), "eyJ0b2tlbg");

  // This blob uses an ordinary password and never asked for a token, so a token sent with it is
  // refused and not silently ignored.
  const auto unexpected =
      login("POST", "/api/auth/url-login", {{"credentials", seal(mssql_payload())}, {"aad_token", "eyJ0b2tlbg"}});
  EXPECT_EQ(error_message(unexpected), "Authentication failed: Unexpected Entra token continuation");
}

}  // namespace
}  // namespace zevrindb::server::testing
