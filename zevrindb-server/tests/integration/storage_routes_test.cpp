// The storage-vault routes of the desktop program over HTTP, against the
// secrets-manager stand-in: binding a folder, pushing saved connections and
// preferences into it, progress and the local copy's deletion.

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/settings_world.hpp"
#include "zevrin_secrets_manager_core/testing/standin.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/secret_keys.hpp"
#include "zevrindb/sdk/storage_repo.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::server::testing {
namespace {

using nlohmann::json;

class StorageRoutes : public ::testing::Test {
 protected:
  const zsm_test::StandIn& stand_in = zsm_test::StandIn::shared();
  zsm_test::StandInScope scope{stand_in};
  std::string app = stand_in.create_app();
  std::string team = folder("Team");
  SettingsWorld world;
  std::string session = world.open_session();

  std::string folder(const std::string& name, std::optional<std::string> parent = std::nullopt) const {
    json body{{"name", name}};
    if (parent) body["parent"] = *parent;
    return stand_in.control("POST", "/apps/" + app + "/folders", body)["folder_uid"];
  }
  ClientResponse send(std::string_view method, std::string_view target, std::string_view body = {}) {
    return world.send(method, target, world.approved(), body);
  }
  static json data(const ClientResponse& answer) { return json::parse(answer.body).at("data"); }
  static std::string code(const ClientResponse& answer) {
    return json::parse(answer.body).at("error").at("code").get<std::string>();
  }
  std::string attach() {
    const std::string token = stand_in.issue_token(app)["token"];
    const auto attached =
        send("POST", "/api/zevrin-vault-public", json{{"token", token}, {"name", "Team vault"}}.dump());
    EXPECT_EQ(attached.status, 200u) << attached.body;
    return data(attached)["vault_id"];
  }
  void save(const std::string& id, const std::string& name, std::optional<std::string> password) {
    json body{{"id", id},     {"name", name},      {"database_type", "postgres"}, {"host", "db-" + id + ".internal"},
              {"port", 5432}, {"database", "app"}, {"username", "u-" + id}};
    if (password) body["password"] = *password;
    const auto saved = world.send("POST", "/api/connections/saved", world.as(session), body.dump());
    ASSERT_EQ(saved.status, 200u) << saved.body;
  }
  json dump() const { return stand_in.control("GET", "/apps/" + app + "/dump"); }
  std::vector<json> records_in(const std::string& folder_uid) const {
    std::vector<json> found;
    const json records = dump()["records"];
    for (const json& record : records) {
      if (record["folder"] == folder_uid) found.push_back(record);
    }
    return found;
  }
  std::vector<std::string> endpoints() const {
    std::vector<std::string> seen;
    for (const json& entry : stand_in.requests(app)) seen.push_back(entry["endpoint"]);
    return seen;
  }
  static std::string custom(const json& record, const std::string& label) {
    for (const json& field : record["data"]["custom"]) {
      if (field["label"] == label) return field["value"][0];
    }
    return {};
  }
  static json field_value(const json& record, const std::string& label) {
    for (const json& field : record["data"]["fields"]) {
      if (field["label"] == label) return field["value"];
    }
    return nullptr;
  }
  json bind(const std::string& vault_id, const std::string& parent) {
    const auto bound =
        send("POST", "/api/storage/vault", json{{"vault_id", vault_id}, {"parent_folder_uid", parent}}.dump());
    EXPECT_EQ(bound.status, 200u) << bound.body;
    return bound.status == 200u ? data(bound) : json();
  }
};

TEST_F(StorageRoutes, BindPushChangeTypeAndDeleteLocalCopy) {
  folder("Inner", team);
  const std::string vault_id = attach();
  save("c1", "Orders", "pw-one");
  save("c2", "Billing", std::nullopt);

  EXPECT_EQ(data(send("GET", "/api/storage/vault")), nullptr);
  const auto listed = send("GET", "/api/storage/vault/folders?vault_id=" + vault_id);
  ASSERT_EQ(listed.status, 200u) << listed.body;
  EXPECT_EQ(data(listed), json::array({{{"folder_uid", team}, {"name", "Team"}, {"is_zevrin_drive", false}}}));

  const auto bound =
      send("POST", "/api/storage/vault", json{{"vault_id", vault_id}, {"parent_folder_uid", team}}.dump());
  ASSERT_EQ(bound.status, 200u) << bound.body;
  const auto summary = nlohmann::ordered_json::parse(bound.body)["data"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : summary.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"vault_id", "vault_name", "folder_uid", "record_type_default",
                                            "last_sync_report"}));
  EXPECT_EQ(summary["vault_name"], "Team vault");
  EXPECT_EQ(summary["record_type_default"], "database_credentials");
  EXPECT_EQ(summary["last_sync_report"].dump(), R"({"pushed":3,"updated":0,"deleted":0,"errors":[]})");
  const std::string storage = summary["folder_uid"];
  bool created_under_team = false;
  const json folders = dump()["folders"];
  for (const json& f : folders)
    created_under_team |= f["uid"] == storage && f["name"] == "ZevrinDB Storage" && f["parent"] == team;
  EXPECT_TRUE(created_under_team);

  auto records = records_in(storage);
  ASSERT_EQ(records.size(), 3u);
  std::map<std::string, json> by_id;
  for (const json& r : records)
    by_id[custom(r, "zevrindb_local_id").empty() ? r["data"]["title"].get<std::string>()
                                                 : custom(r, "zevrindb_local_id")] = r;
  EXPECT_EQ(by_id["c1"]["data"]["type"], "databaseCredentials");
  EXPECT_EQ(field_value(by_id["c1"], "password"), json::array({"pw-one"}));
  EXPECT_EQ(field_value(by_id["c2"], "password"), json::array({""}));
  EXPECT_EQ(field_value(by_id["c1"], "host"), json::parse(R"([{"hostName":"db-c1.internal","port":"5432"}])"));
  EXPECT_EQ(by_id["ZevrinDB Preferences"]["data"]["type"], "login");
  const json saved = data(world.send("GET", "/api/connections/saved", world.as(session)));
  EXPECT_EQ(saved[0]["zsm_record_uid"], by_id["c1"]["uid"]);

  const auto shown = send("GET", "/api/storage/vault");
  EXPECT_EQ(data(shown), json({{"vault_id", vault_id},
                               {"vault_name", "Team vault"},
                               {"folder_uid", storage},
                               {"record_type_default", "database_credentials"}}));

  const auto patched = send("PATCH", "/api/storage/vault/record-type", R"({"record_type_default":"pam_database"})");
  ASSERT_EQ(patched.status, 200u) << patched.body;
  EXPECT_EQ(data(patched)["record_type_default"], "pam_database");

  const auto synced = send("POST", "/api/storage/sync");
  ASSERT_EQ(synced.status, 200u) << synced.body;
  EXPECT_EQ(data(synced), json::parse(R"({"pushed":0,"updated":2,"deleted":2,"errors":[]})"));
  EXPECT_EQ(data(send("GET", "/api/storage/sync/progress")),
            json::parse(R"({"total":3,"completed":3,"in_progress":false})"));
  records = records_in(storage);
  ASSERT_EQ(records.size(), 3u);
  for (const json& r : records) EXPECT_NE(r["data"]["type"], "databaseCredentials");

  const auto deleted = send("DELETE", "/api/storage/local");
  ASSERT_EQ(deleted.status, 200u) << deleted.body;
  EXPECT_EQ(data(deleted), json({{"deleted", true}}));
  // Only the vault's copies are left; they list as vault connections.
  for (const json& listed_after : data(world.send("GET", "/api/connections/saved", world.as(session)))) {
    EXPECT_EQ(listed_after["source"], "vault") << listed_after;
  }
  EXPECT_EQ(data(send("GET", "/api/storage/vault"))["vault_name"], "Team vault");
  EXPECT_EQ(data(send("GET", "/api/storage/vault"))["folder_uid"], storage);
  EXPECT_EQ(world.secrets().get_secret(sdk::saved_connection_secret_key("shared", "c1")).value(), std::nullopt);

  EXPECT_EQ(data(send("DELETE", "/api/storage/vault")), json({{"cleared", true}}));
  EXPECT_EQ(data(send("GET", "/api/storage/vault")), nullptr);
  EXPECT_EQ(records_in(storage).size(), 3u);  // unbinding leaves the records
}

TEST_F(StorageRoutes, RepushWritesOnlyWhatChanged) {
  const std::string vault_id = attach();
  save("c1", "Orders", "pw-one");
  save("c2", "Billing", "pw-two");
  const std::string storage = bind(vault_id, team)["folder_uid"];

  stand_in.control("DELETE", "/apps/" + app + "/faults");
  const std::size_t before = stand_in.requests(app).size();
  const auto again = send("POST", "/api/storage/sync");
  ASSERT_EQ(again.status, 200u) << again.body;
  EXPECT_EQ(data(again), json::parse(R"({"pushed":0,"updated":0,"deleted":0,"errors":[]})"));
  const auto seen = endpoints();
  for (std::size_t i = before; i < seen.size(); ++i) EXPECT_EQ(seen[i], "get_secret") << i;

  // A new password updates in place (the save pushes it).
  save("c1", "Orders", "pw-new");
  bool updated = false;
  for (const json& r : records_in(storage)) {
    if (custom(r, "zevrindb_local_id") == "c1") updated = field_value(r, "password") == json::array({"pw-new"});
  }
  EXPECT_TRUE(updated);
  EXPECT_EQ(records_in(storage).size(), 3u);

  // A refused update is listed; the other connection is still pushed.
  for (const char* id : {"c1", "c2"}) {
    ASSERT_TRUE(
        world.secrets().set_secret(sdk::saved_connection_secret_key("shared", id), core::SecretString("rotated")));
  }
  stand_in.set_faults(app,
                      {{"faults", json::array({{{"endpoint", "update_secret"},
                                                {"type", "answer"},
                                                {"status", 403},
                                                {"body", R"({"result_code":"access_denied","message":"no"})"}}})}});
  const auto refused = send("POST", "/api/storage/sync");
  ASSERT_EQ(refused.status, 200u) << refused.body;
  const json report = data(refused);
  ASSERT_EQ(report["errors"].size(), 1u) << report;
  EXPECT_TRUE(report["errors"][0].get<std::string>().starts_with("upsert Orders (c1): ZSM error: update_secret: "))
      << report;
  EXPECT_EQ(report["updated"], 1);
}

TEST_F(StorageRoutes, SecondSyncDuringASlowPushRunsAfterIt) {
  const std::string vault_id = attach();
  for (const char* id : {"c1", "c2", "c3"}) save(id, std::string("Conn ") + id, "pw-old");
  const std::string storage = bind(vault_id, team)["folder_uid"];
  for (const char* id : {"c1", "c2", "c3"}) {
    ASSERT_TRUE(
        world.secrets().set_secret(sdk::saved_connection_secret_key("shared", id), core::SecretString("pw-new")));
  }

  // The first update goes through; the second hangs until the client gives up on it.
  stand_in.set_faults(
      app, {{"faults", json::array({{{"endpoint", "update_secret"}, {"type", "patch"}, {"set", json::object()}},
                                    {{"endpoint", "update_secret"}, {"type", "hang"}}})}});
  std::atomic<int> finished{0};
  auto sync = [&] {
    ClientResponse answer = send("POST", "/api/storage/sync");
    return std::pair{answer, ++finished};
  };
  auto first = std::async(std::launch::async, sync);
  json progress;
  zevrindb::testing::wait_until(
      [&] {
        progress = data(send("GET", "/api/storage/sync/progress"));
        return progress["in_progress"] == true && progress["completed"] == 1;
      },
      std::chrono::seconds(60));
  ASSERT_EQ(progress, json::parse(R"({"total":4,"completed":1,"in_progress":true})"));
  auto second = std::async(std::launch::async, sync);

  const auto [first_answer, first_order] = first.get();
  const auto [second_answer, second_order] = second.get();
  ASSERT_EQ(first_answer.status, 200u) << first_answer.body;
  ASSERT_EQ(second_answer.status, 200u) << second_answer.body;
  EXPECT_EQ(first_order, 1);
  EXPECT_EQ(second_order, 2);
  EXPECT_EQ(data(send("GET", "/api/storage/sync/progress")),
            json::parse(R"({"total":4,"completed":4,"in_progress":false})"));
  // Whatever the hung update left undone, the second push finished it: one
  // record a connection, each with the new password.
  std::map<std::string, int> records_of;
  for (const json& r : records_in(storage)) {
    const std::string id = custom(r, "zevrindb_local_id");
    if (id.empty()) continue;
    ++records_of[id];
    EXPECT_EQ(field_value(r, "password"), json::array({"pw-new"})) << id;
  }
  EXPECT_EQ(records_of, (std::map<std::string, int>{{"c1", 1}, {"c2", 1}, {"c3", 1}}));
  EXPECT_EQ(records_in(storage).size(), 4u);
}

TEST_F(StorageRoutes, DeletedConnectionTakesItsRecordOrLeavesItPending) {
  const std::string vault_id = attach();
  const std::string storage = bind(vault_id, team)["folder_uid"];
  save("c1", "Orders", "pw-one");
  save("c2", "Billing", "pw-two");
  std::map<std::string, std::string> uid_of;
  for (const json& r : records_in(storage)) uid_of[custom(r, "zevrindb_local_id")] = r["uid"];
  ASSERT_TRUE(uid_of.contains("c1") && uid_of.contains("c2")) << dump();
  const auto listed = [&] { return data(world.send("GET", "/api/connections/saved", world.as(session))).dump(); };
  const auto in_vault = [&](const std::string& uid) {
    for (const json& r : records_in(storage)) {
      if (r["uid"] == uid) return true;
    }
    return false;
  };
  const auto pending = [&] {
    return world.run(world.engine().storage_repo()->load_profile("shared"))->storage_pending_record_deletes;
  };

  const auto deleted = world.send("DELETE", "/api/connections/saved/c1", world.as(session));
  ASSERT_EQ(deleted.status, 200u) << deleted.body;
  EXPECT_EQ(data(deleted), json({{"deleted", true}}));
  EXPECT_FALSE(in_vault(uid_of["c1"]));

  // Refused: the record stays in the vault, kept for the next push and hidden meanwhile.
  core::logging::LogCapture capture;
  stand_in.set_faults(app,
                      {{"faults", json::array({{{"endpoint", "delete_secret"},
                                                {"type", "answer"},
                                                {"status", 403},
                                                {"count", "always"},
                                                {"body", R"({"result_code":"access_denied","message":"no"})"}}})}});
  const auto refused = world.send("DELETE", "/api/connections/saved/c2", world.as(session));
  ASSERT_EQ(refused.status, 200u) << refused.body;
  EXPECT_EQ(data(refused), json({{"deleted", true}, {"vault_record_pending", true}}));
  EXPECT_TRUE(in_vault(uid_of["c2"]));
  EXPECT_EQ(pending(), std::vector<std::string>{uid_of["c2"]});
  EXPECT_EQ(listed(), "[]");
  bool warned = false;
  for (const auto& event : capture.events("zevrindb_sdk")) {
    warned |= event.level == core::logging::Level::Warn && event.field("conn_id") == "c2" &&
              event.field("record_uid") == uid_of["c2"];
  }
  EXPECT_TRUE(warned);

  stand_in.control("DELETE", "/apps/" + app + "/faults");
  const auto synced = send("POST", "/api/storage/sync");
  ASSERT_EQ(synced.status, 200u) << synced.body;
  EXPECT_EQ(data(synced), json::parse(R"({"pushed":0,"updated":0,"deleted":1,"errors":[]})"));
  EXPECT_FALSE(in_vault(uid_of["c2"]));
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(data(send("POST", "/api/storage/sync"))["deleted"], 0);
}

TEST_F(StorageRoutes, FoldersOfTheVault) {
  const std::string vault_id = attach();
  // A second binding reuses the storage folder.
  const std::string first = bind(vault_id, team)["folder_uid"];
  const std::size_t before = stand_in.requests(app).size();
  EXPECT_EQ(bind(vault_id, team)["folder_uid"], first);
  const auto seen = endpoints();
  for (std::size_t i = before; i < seen.size(); ++i) EXPECT_NE(seen[i], "create_folder");

  // A service that cannot create folders there: the shared folder itself.
  const std::string plain = folder("Plain");
  stand_in.set_faults(app, {{"create_folder_refusal", "Folders are NOT SUPPORTED IN CREATE_FOLDER here"}});
  EXPECT_EQ(bind(vault_id, plain)["folder_uid"], plain);
  stand_in.set_faults(app, {{"create_folder_refusal", "ACCESS_DENIED: folder is locked"}});
  const auto denied =
      send("POST", "/api/storage/vault", json{{"vault_id", vault_id}, {"parent_folder_uid", folder("Locked")}}.dump());
  EXPECT_EQ(denied.status, 403u) << denied.body;
  EXPECT_EQ(code(denied), "VAULT_ACCESS_DENIED");
  EXPECT_NE(json::parse(denied.body)["error"]["message"].get<std::string>().find("ACCESS_DENIED: folder is locked"),
            std::string::npos)
      << denied.body;

  // A drive-type vault: no folder listing; folders found through the records.
  stand_in.set_faults(app, {{"faults", json::array({{{"endpoint", "get_folders"},
                                                     {"type", "patch"},
                                                     {"count", "always"},
                                                     {"set", {{"folders", json::array()}}}}})}});
  const auto drive = send("GET", "/api/storage/vault/folders?vault_id=" + vault_id);
  ASSERT_EQ(drive.status, 200u) << drive.body;
  bool offered = false;
  for (const json& f : data(drive)) {
    if (f["folder_uid"] == team) {
      offered = f["is_zevrin_drive"] == true && f["name"] == "Folder " + team.substr(0, 8) + "\u2026";
    }
  }
  EXPECT_TRUE(offered) << drive.body;
  const auto nested =
      send("POST", "/api/storage/vault", json{{"vault_id", vault_id}, {"parent_folder_uid", team}}.dump());
  EXPECT_EQ(nested.status, 403u) << nested.body;
  EXPECT_NE(nested.body.find("Nested Shared Subfolder"), std::string::npos) << nested.body;
}

TEST_F(StorageRoutes, BadRequestsChangeNothing) {
  const std::string vault_id = attach();
  const std::string big(1'048'577, ' ');
  for (const std::string& body : std::vector<std::string>{
           "{not json", json{{"vault_id", vault_id}}.dump(), json::array({vault_id, team}).dump(),
           json{{"vault_id", vault_id}, {"parent_folder_uid", team}, {"record_type_default", "login"}}.dump(),
           json{{"vault_id", vault_id}, {"parent_folder_uid", team}, {"pad", big}}.dump()}) {
    const auto answer = send("POST", "/api/storage/vault", body);
    const std::string message = json::parse(answer.body)["error"]["message"];
    if (body.size() > 1'048'576) {
      EXPECT_EQ(answer.status, 413u);
      EXPECT_EQ(message, "Request body too large: " + std::to_string(body.size()) + " bytes, max 1048576 bytes");
    } else {
      EXPECT_EQ(answer.status, 400u) << body.substr(0, 80);
      EXPECT_TRUE(message.starts_with("Invalid storage request: ")) << message;
    }
  }
  for (const std::string& body : std::vector<std::string>{R"({"record_type_default":"login"})", "[]", "{}"}) {
    EXPECT_EQ(send("PATCH", "/api/storage/vault/record-type", body).status, 400u) << body;
  }
  EXPECT_EQ(data(send("GET", "/api/storage/vault")), nullptr);
  // PATCH without a binding stores nothing.
  EXPECT_EQ(send("PATCH", "/api/storage/vault/record-type", R"(["pam_database"])").status, 500u);
  EXPECT_EQ(data(send("GET", "/api/storage/vault")), nullptr);
  const auto unbound_sync = send("POST", "/api/storage/sync");
  EXPECT_EQ(unbound_sync.status, 404u);
  EXPECT_EQ(json::parse(unbound_sync.body).at("error").at("message"), "Not found: Storage vault not configured");

  // The positional forms.
  const auto bound = send("POST", "/api/storage/vault", json::array({vault_id, team, "pam_database"}).dump());
  ASSERT_EQ(bound.status, 200u) << bound.body;
  EXPECT_EQ(data(bound)["record_type_default"], "pam_database");
  EXPECT_EQ(data(send("PATCH", "/api/storage/vault/record-type", R"(["database_credentials"])"))["record_type_default"],
            "database_credentials");

  const auto no_vault = send("GET", "/api/storage/vault/folders");
  EXPECT_EQ(no_vault.status, 400u);
  EXPECT_TRUE(no_vault.body.starts_with("Failed to deserialize query string")) << no_vault.body;
}

TEST_F(StorageRoutes, LockedProgramTouchesNoSecret) {
  const std::string vault_id = attach();
  save("c1", "Orders", "pw-one");
  const std::size_t seen = stand_in.requests(app).size();
  world.run(world.engine().master_key().lock());
  ASSERT_TRUE(world.engine().master_key().is_locked());
  for (const auto& [method, path, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"POST", "/api/storage/vault", json{{"vault_id", vault_id}, {"parent_folder_uid", team}}.dump()},
           {"GET", "/api/storage/vault/folders?vault_id=" + vault_id, ""},
           {"POST", "/api/storage/sync", ""},
           {"DELETE", "/api/storage/local", ""}}) {
    const auto answer = send(method, path, body);
    EXPECT_EQ(answer.status, 423u) << path << " " << answer.body;
    EXPECT_EQ(code(answer), "LOCKED");
  }
  EXPECT_EQ(stand_in.requests(app).size(), seen);
  EXPECT_EQ(send("GET", "/api/storage/sync/progress").status, 200u);
  EXPECT_EQ(send("GET", "/api/storage/vault").status, 200u);
  EXPECT_EQ(world.send("POST", "/api/storage/sync/cancel", world.as(session)).status, 423u);
}

TEST(StorageRoutesServerMode, EveryRouteAnswersNotFoundWithItsPath) {
  WorldOptions options;
  options.standalone = false;
  SettingsWorld world(std::move(options));
  const std::string session = world.open_session();
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/api/storage/vault"},
                                                        {"POST", "/api/storage/vault"},
                                                        {"DELETE", "/api/storage/vault"},
                                                        {"GET", "/api/storage/vault/folders?vault_id=v"},
                                                        {"PATCH", "/api/storage/vault/record-type"},
                                                        {"POST", "/api/storage/sync"},
                                                        {"POST", "/api/storage/sync/cancel"},
                                                        {"GET", "/api/storage/sync/progress"},
                                                        {"DELETE", "/api/storage/local"}}) {
    const auto answer = world.send(method, path, world.as(session), "not json");
    EXPECT_EQ(answer.status, 404u) << path;
    const std::string bare = path.substr(0, path.find('?'));
    EXPECT_EQ(json::parse(answer.body)["error"]["message"], "Not found: " + bare) << answer.body;
  }
  const auto no_vault = world.send("GET", "/api/storage/vault/folders", world.as(session));
  EXPECT_EQ(no_vault.status, 400u);
  EXPECT_TRUE(no_vault.body.starts_with("Failed to deserialize query string")) << no_vault.body;
}

}  // namespace
}  // namespace zevrindb::server::testing
