// An attached vault against the local secrets-manager stand-in: binding,
// listing its database records as saved connections, the 60-second cache,
// reading credentials (following privileged-access links) and time limits.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zevrin_secrets_manager_core/testing/standin.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/storage/vault/client.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::storage::vault {
namespace {

using nlohmann::json;
using zevrindb::testing::run_sync;

// Values are passed as brace lists, which nlohmann::json turns into arrays: {"app"} becomes
// ["app"], and {{{"hostName", "h"}}} an array holding one object. The label is left out when
// empty; it tells apart fields of the same type, such as the "text" fields for kind and database.
json field(std::string type, json value, std::string label = {}) {
  json f{{"type", std::move(type)}, {"value", std::move(value)}};
  if (!label.empty()) f["label"] = std::move(label);
  return f;
}

json creds_record(std::string title, json fields) {
  return {{"title", std::move(title)},
          {"type", "databaseCredentials"},
          {"fields", std::move(fields)},
          {"custom", json::array()}};
}

// The host and port 5432 are fixed, so tests vary just the connection settings. The record holds
// no login or password of its own; those come from user records it refers to.
json pam_record(std::string title, json connection) {
  return {{"title", std::move(title)},
          {"type", "pamDatabase"},
          {"fields",
           {field("pamHostname", {{{"hostName", "pam.host"}, {"port", "5432"}}}),
            field("pamSettings", {{{"connection", std::move(connection)}}})}},
          {"custom", json::array()}};
}

// The title reads login before the later field moves from it. That is sound because the elements
// of a brace list are evaluated from left to right, so keep the title first.
json user_record(std::string login, std::string password) {
  return {{"title", "user " + login},
          {"type", "pamUser"},
          {"fields", {field("login", {std::move(login)}), field("password", {std::move(password)})}}};
}

// The id "v1" becomes the middle part of each listed connection's id, and "Team vault" is repeated
// in its binding.
core::VaultDescriptor descriptor() {
  return {"v1", "Team vault", std::nullopt, std::nullopt, "2026-01-01T00:00:00+00:00"};
}

class VaultClientTest : public ::testing::Test {
 protected:
  const zsm_test::StandIn& stand_in = zsm_test::StandIn::shared();
  zsm_test::StandInScope scope{stand_in};
  std::string app = stand_in.create_app();

  // The service chooses the uid. Tests keep it to build links and to predict connection ids and
  // error texts.
  std::string record(const json& data, json links = json::array()) const {
    return stand_in.control("POST", "/apps/" + app + "/records",
                            {{"data", data}, {"links", std::move(links)}})["record_uid"];
  }
  std::string token() const { return stand_in.issue_token(app)["token"]; }
  // Counts get_secret requests alone, so other traffic of the same app does not disturb the cache
  // checks.
  std::size_t fetches() const {
    const auto log = stand_in.requests(app);
    return std::ranges::count_if(log, [](const json& r) { return r["endpoint"] == "get_secret"; });
  }
  // Throws because an ASSERT cannot be used in a function that returns a value; GoogleTest reports
  // the exception as a failure of the test.
  BindingResult bind() const {
    auto bound = run_sync(VaultClient::redeem_token(core::SecretString(token())));
    if (!bound) throw std::runtime_error(bound.error().display());
    return std::move(*bound);
  }
  // Each call redeems a new token, so clients do not share a binding. Tests that need to control
  // time pass their own clock.
  VaultClient client(Cache::Clock clock = {}) const {
    return VaultClient::from_parts(descriptor(), bind().client, std::move(clock));
  }
};

TEST_F(VaultClientTest, BindsATokenAndReopensFromTheExportedConfiguration) {
  // Kept in a variable because the same token is offered a second time at the end.
  const std::string issued = token();
  auto bound = run_sync(VaultClient::redeem_token(core::SecretString(issued)));
  ASSERT_TRUE(bound) << bound.error().display();
  ASSERT_TRUE(bound->hostname);
  ASSERT_TRUE(bound->client_id);
  // The exported configuration is base64 text around a JSON object, so it is decoded before its
  // keys are checked.
  const json exported =
      json::parse(zsm_test::as_json(zsm::utils::base64_to_bytes(bound->config.expose_secret()).value()).dump());
  for (const char* key : {"hostname", "clientId", "appKey", "privateKey"}) EXPECT_TRUE(exported.contains(key)) << key;
  EXPECT_FALSE(exported.contains("clientKey"));

  // The exported configuration binds again without a request, and opens.
  const std::size_t before = stand_in.requests(app).size();
  // redeem_token takes an exported configuration as well as a one-time token. The unchanged client
  // id shows that the existing binding is reused.
  auto again = run_sync(VaultClient::redeem_token(bound->config));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->client_id, bound->client_id);
  auto opened = run_sync(VaultClient::open(descriptor(), bound->config));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->client_id(), bound->client_id);
  // Compares the count of every kind of request, so contact with any endpoint while rebinding or
  // opening would fail here.
  EXPECT_EQ(stand_in.requests(app).size(), before);

  // A configuration from a half-finished binding (no application key) is refused.
  json half = exported;
  half.erase("appKey");
  const std::string half_text = half.dump();
  auto refused = run_sync(VaultClient::open(descriptor(), core::SecretString(half_text)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, VaultError::Kind::BindFailed);
  // Both ways in must refuse the incomplete configuration, and this one is also checked for the
  // text shown to the user.
  auto rebind = run_sync(VaultClient::redeem_token(core::SecretString(half_text)));
  ASSERT_FALSE(rebind);
  EXPECT_EQ(rebind.error().display(), "could not bind to Zevrin Vault — token or config is invalid");

  // A one-time token binds once.
  auto reused = run_sync(VaultClient::redeem_token(core::SecretString(issued)));
  ASSERT_FALSE(reused);
  EXPECT_EQ(reused.error().kind, VaultError::Kind::BindFailed);
}

TEST_F(VaultClientTest, ListsDatabaseRecordsAndSkipsTheRest) {
  const std::string pg = record(creds_record(
      "Orders", {field("host", {{{"hostName", "db.example"}, {"port", 6432}}}), field("text", {"PostgreSQL"}, "type"),
                 field("login", {"app"}), field("password", {"pw"}), field("text", {"orders"}, "database")}));
  // Has no text field labelled "type", so the kind of database is unknown. It is skipped with the
  // warning checked at the end.
  record(creds_record("No kind", {field("host", {{{"hostName", "h"}}})}));
  record({{"title", "Website"}, {"type", "login"}, {"fields", {field("login", {"me"})}}});
  const std::string user = record(user_record("admin", "pw"));
  // The connection's own port wins over the host field: 3307 is expected below, not 5432. The
  // protocol "mariadb" is listed as "mysql".
  const std::string linked =
      record(pam_record("Ops", {{"protocol", "mariadb"}, {"port", 3307}}), {{{"recordUid", user}, {"is_admin", true}}});
  const std::string unlinked = record(pam_record("Bare", {{"protocol", "postgres"}}));

  core::logging::LogCapture log;
  const VaultClient vault = client();
  auto listed = run_sync(vault.list_connections(false));
  ASSERT_TRUE(listed) << listed.error().display();
  // Six records go in and three come out. The positions used below follow the order in which the
  // records were created.
  ASSERT_EQ(listed->size(), 3u);

  const core::SavedConnection& orders = (*listed)[0];
  EXPECT_EQ(orders.id, "vault:v1:" + pg);
  EXPECT_EQ(orders.name, "Orders");
  EXPECT_EQ(orders.database_type, "postgres");
  EXPECT_EQ(orders.host, "db.example");
  EXPECT_EQ(orders.port, 6432);
  EXPECT_EQ(orders.database, "orders");
  EXPECT_EQ(orders.username, "app");
  EXPECT_TRUE(orders.has_password);
  EXPECT_EQ(orders.source, core::ConnectionSource::Vault);
  EXPECT_TRUE(orders.created_at.ends_with("+00:00"));
  // One timestamp serves as both creation and update time.
  EXPECT_EQ(orders.created_at, orders.updated_at);
  EXPECT_EQ(orders.vault,
            (core::VaultBinding{"v1", "Team vault", pg, core::VaultRecordType::DatabaseCredentials, true}));

  const core::SavedConnection& ops = (*listed)[1];
  EXPECT_EQ(ops.id, "vault:v1:" + linked);
  EXPECT_EQ(ops.database_type, "mysql");
  EXPECT_EQ(ops.port, 3307);
  // The linked user's login "admin" is not copied into the listing. The link is enough to set
  // has_password; the values themselves come from fetch_credentials.
  EXPECT_EQ(ops.username, "");
  EXPECT_TRUE(ops.has_password);
  EXPECT_EQ(ops.vault->record_type, core::VaultRecordType::PamDatabase);

  EXPECT_EQ((*listed)[2].id, "vault:v1:" + unlinked);
  // With neither a link nor userRecords there is nowhere to take credentials from.
  EXPECT_FALSE((*listed)[2].has_password);
  EXPECT_FALSE((*listed)[2].vault->has_credentials);

  const auto warnings = log.events(kVaultClientTarget);
  // The single warning belongs to "No kind"; the website login and the user record are passed over
  // without one.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "vault: skipped databaseCredentials record (parse error)");
  EXPECT_EQ(warnings[0].field("error"), "missing required field: type");
}

TEST_F(VaultClientTest, CachesForSixtySecondsAndRefreshesOnDemand) {
  record(creds_record("A", {field("host", {{{"hostName", "h"}}}), field("text", {"mysql"}, "type")}));
  // The clock lambda holds its own share of the counter, so it stays valid as long as the client
  // keeps it. The test moves time by assigning whole seconds.
  auto now = std::make_shared<std::atomic<std::int64_t>>(0);
  const VaultClient vault = client([now] { return std::chrono::steady_clock::time_point(std::chrono::seconds(*now)); });
  // Taken after the client is built, so fetches made before this point do not count.
  const std::size_t start = fetches();

  ASSERT_TRUE(run_sync(vault.list_connections(false)));
  *now = 59;
  ASSERT_TRUE(run_sync(vault.list_connections(false)));
  // At 59 the list fetched at 0 is still served, so two calls cost one fetch.
  EXPECT_EQ(fetches(), start + 1);
  *now = 60;
  ASSERT_TRUE(run_sync(vault.list_connections(false)));
  // An age of exactly 60 seconds already counts as expired.
  EXPECT_EQ(fetches(), start + 2);
  // Passing true fetches again even though the list was renewed at this same clock time.
  ASSERT_TRUE(run_sync(vault.list_connections(true)));
  EXPECT_EQ(fetches(), start + 3);

  // Past expiry a failing fetch reports its error, never the stale list; the next call tries again.
  *now = 200;
  // The fault answers one request with status 500 and is then used up, so the following call
  // reaches the normal service.
  stand_in.set_faults(app, {{"faults", {{{"type", "answer"}, {"status", 500}, {"body", "{}"}, {"count", 1}}}}});
  auto failed = run_sync(vault.list_connections(false));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, VaultError::Kind::Zsm);
  // The clock has not moved since the failure, so this success shows that an error is not cached.
  auto recovered = run_sync(vault.list_connections(false));
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->size(), 1u);
}

TEST_F(VaultClientTest, FetchesCredentialsFollowingLinks) {
  using Type = core::VaultRecordType;
  const std::string db =
      record(creds_record("Db", {field("host", {{{"hostName", "h"}}}), field("text", {"postgres"}, "type"),
                                 field("login", {"app"}), field("password", {"s3cret"})}));
  // An empty password still counts as credentials, and with no login field the user name is empty
  // too. "None", which has neither field, is an error instead.
  const std::string empty = record(creds_record(
      "Empty", {field("host", {{{"hostName", "h"}}}), field("text", {"postgres"}, "type"), field("password", {""})}));
  const std::string none =
      record(creds_record("None", {field("host", {{{"hostName", "h"}}}), field("text", {"postgres"}, "type")}));
  const std::string admin = record(user_record("admin", "admin-pw"));
  const std::string launch = record(user_record("launcher", "launch-pw"));
  const std::string direct = record(user_record("direct", "direct-pw"));
  // With both links present the launch credential is chosen, although the admin link comes first.
  const std::string by_link =
      record(pam_record("Linked", {{"protocol", "postgres"}}),
             {{{"recordUid", admin}, {"is_admin", true}}, {{"recordUid", launch}, {"is_launch_credential", true}}});
  // Names its user inside the connection settings instead of through a record link.
  const std::string by_field = record(pam_record("Direct", {{"protocol", "postgres"}, {"userRecords", {direct}}}));
  const std::string no_link = record(pam_record("Bare", {{"protocol", "postgres"}}));
  const std::string gone_user = record(user_record("gone", "pw"));
  // The user still exists at this point and is deleted further down, which leaves this record's
  // link pointing at nothing.
  const std::string dangling =
      record(pam_record("Dangling", {{"protocol", "postgres"}}), {{{"recordUid", gone_user}, {"is_admin", true}}});

  const VaultClient vault = client();
  struct Case {
    std::string uid;
    Type type;
    std::string login;
    std::string password;
  };
  for (const Case& c :
       {Case{db, Type::DatabaseCredentials, "app", "s3cret"}, Case{empty, Type::DatabaseCredentials, "", ""},
        Case{by_link, Type::PamDatabase, "launcher", "launch-pw"},
        Case{by_field, Type::PamDatabase, "direct", "direct-pw"}}) {
    auto fetched = run_sync(vault.fetch_credentials(c.uid, c.type));
    ASSERT_TRUE(fetched) << c.uid << ": " << fetched.error().display();
    EXPECT_EQ(fetched->username, c.login);
    EXPECT_EQ(fetched->password.expose_secret(), c.password);
  }

  // The user record leaves the vault (deleted through the service itself).
  auto remover = zsm_test::bound_client(stand_in, app);
  ASSERT_TRUE(remover.get_secrets({}));
  ASSERT_TRUE(remover.delete_secret({gone_user}));

  struct Failure {
    std::string uid;
    Type type;
    std::string text;
  };
  // The uid in each text is the record that caused the failure: for "Dangling" that is the missing
  // user, not the record asked for. The last case shows that the caller's type decides how a
  // record is read: db has good credentials but, read as a PAM database, it lacks pamHostname.
  for (const Failure& f :
       {Failure{none, Type::DatabaseCredentials, "vault record " + none + " does not carry credentials"},
        Failure{no_link, Type::PamDatabase, "vault record " + no_link + " does not carry credentials"},
        Failure{dangling, Type::PamDatabase, "vault record " + gone_user + " not found"},
        Failure{"AAAAAAAAAAAAAAAAAAAAAA", Type::DatabaseCredentials, "vault record AAAAAAAAAAAAAAAAAAAAAA not found"},
        Failure{db, Type::PamDatabase,
                "vault record " + db + " could not be parsed: missing required field: pamHostname"}}) {
    auto fetched = run_sync(vault.fetch_credentials(f.uid, f.type));
    ASSERT_FALSE(fetched) << f.uid;
    EXPECT_EQ(fetched.error().display(), f.text);
  }
}

// A service that never answers: the bind gives up at the limit, and the work
// left running does not keep the test program from ending.
TEST(VaultClientLimits, AHangingServiceTimesOut) {
  const zsm_test::StandIn& stand_in = zsm_test::StandIn::shared();
  zsm_test::StandInScope scope{stand_in};
  const std::string app = stand_in.create_app();
  // The fault is set for this test's own app and does not run out, so a repeated attempt would
  // hang as well.
  stand_in.set_faults(app, {{"faults", {{{"type", "hang"}, {"count", "always"}}}}});
  const auto issued = stand_in.issue_token(app)["token"].get<std::string>();
  // The explicit 500 ms limit keeps the test short.
  auto bound = run_sync(VaultClient::redeem_token(core::SecretString(issued), std::chrono::milliseconds(500)));
  ASSERT_FALSE(bound);
  // Timeout is a kind of its own, so a slow service is not mistaken for a bad token, which gives
  // BindFailed.
  EXPECT_EQ(bound.error().kind, VaultError::Kind::Timeout);
}

}  // namespace
}  // namespace zevrindb::storage::vault
