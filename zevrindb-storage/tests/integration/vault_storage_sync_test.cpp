// Pushing saved connections and preferences into a storage folder of the
// secrets-manager stand-in: duplicates, type changes, unread records, item
// failures and the cancel between connections.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zevrin_secrets_manager_core/testing/standin.hpp"
#include "zevrindb/core/entities/storage_models/profile.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/storage/vault_storage/sync.hpp"

namespace zevrindb::storage::vault_storage {
namespace {

using nlohmann::json;

core::SavedConnection local(std::string id, std::string name) {
  core::SavedConnection c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.database_type = "postgres";
  c.host = "db.internal";
  c.port = 5432;
  c.database = "app";
  c.username = "alice";
  return c;
}

// The members are initialised in the order they are declared, and the later ones use the earlier:
// app needs stand_in, shared and client need app, and folder needs client and shared. Reordering
// them would read members that do not exist yet.
class VaultStorageSync : public ::testing::Test {
 protected:
  const zsm_test::StandIn& stand_in = zsm_test::StandIn::shared();
  zsm_test::StandInScope scope{stand_in};
  std::string app = stand_in.create_app();
  std::string shared = stand_in.control("POST", "/apps/" + app + "/folders", {{"name", "Team"}})["folder_uid"];
  SecretsManager client = zsm_test::bound_client(stand_in, app);
  std::string folder = ensure();
  core::Profile profile;
  StorageSyncProgress progress;

  // Returns a value, so it cannot use ASSERT, which returns void. A failure is recorded and the
  // folder uid becomes empty, and the test body still runs.
  std::string ensure() {
    auto made = ensure_storage_folder(client, shared);
    EXPECT_TRUE(made);
    return made ? *made : std::string();
  }
  // Gives every connection the same record type, so a type change is tested by calling run() again
  // with another type. Without a password_for, each connection gets the password "pw".
  std::expected<PushResult, SyncError> run(core::VaultRecordType type = core::VaultRecordType::DatabaseCredentials,
                                           const PasswordFor& password_for = nullptr) {
    PasswordFor passwords = password_for ? password_for : [](const core::SavedConnection&) {
      return std::optional<core::SecretString>(core::SecretString("pw"));
    };
    return push(client, folder, profile, passwords, [type](const core::SavedConnection&) { return type; }, &progress);
  }
  // The dump covers the whole app, so records outside the storage folder are filtered out. The
  // preferences record lies in that folder too, and counts one on top of the connections.
  std::vector<json> records() const {
    std::vector<json> found;
    const json all = stand_in.control("GET", "/apps/" + app + "/dump")["records"];
    for (const json& r : all) {
      if (r["folder"] == folder) found.push_back(r);
    }
    return found;
  }
  // from is the log size read before the push. Anything other than the two read endpoints counts
  // as a write, in the order sent, so an empty result means the push only read.
  std::vector<std::string> writes_since(std::size_t from) const {
    std::vector<std::string> seen;
    const auto log = stand_in.requests(app);
    for (std::size_t i = from; i < log.size(); ++i) {
      if (log[i]["endpoint"] != "get_secret" && log[i]["endpoint"] != "get_folders") seen.push_back(log[i]["endpoint"]);
    }
    return seen;
  }
  // Comparing the compact text checks all counters and the error list at once, but also ties the
  // tests to the order of the fields.
  static std::string report_of(const PushResult& result) { return core::json::to_compact(result.report); }
};

TEST_F(VaultStorageSync, FirstPushThenNothingToWrite) {
  profile.saved_connections = {local("c1", "Orders"), local("c2", "Billing")};
  core::SavedConnection from_vault = local("vault:v:r", "From vault");
  // A connection that came from the vault is not pushed back into it: the report below counts 3
  // for c1, c2 and the preferences.
  from_vault.source = core::ConnectionSource::Vault;
  profile.saved_connections.push_back(from_vault);
  const auto first = run();
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(report_of(*first), R"({"pushed":3,"updated":0,"deleted":0,"errors":[]})");
  // Only the two local connections have an entry; neither the preferences nor the vault connection
  // do.
  EXPECT_EQ(first->record_uids.size(), 2u);
  // The total of 4 is three connections plus the preferences, so the vault connection is counted
  // as a step although nothing is written for it.
  EXPECT_EQ(progress.snapshot(), (ProgressSnapshot{4, 4, false}));
  EXPECT_EQ(records().size(), 3u);

  const std::size_t before = stand_in.requests(app).size();
  const auto second = run();
  ASSERT_TRUE(second);
  EXPECT_EQ(report_of(*second), R"({"pushed":0,"updated":0,"deleted":0,"errors":[]})");
  EXPECT_TRUE(writes_since(before).empty());
  // Equal uids show that the second push matched the existing records instead of replacing them.
  EXPECT_EQ(second->record_uids, first->record_uids);
}

// Ids that the stored record data can only spell with escapes, and ids that
// are the start of others, find their own records on the next push.
TEST_F(VaultStorageSync, EveryIdFindsItsOwnRecord) {
  profile.saved_connections = {local("c1", "One"), local("c10", "Ten"), local("q\"1", "Quoted"),
                               local("b\\1", "Backslash")};
  const auto first = run();
  ASSERT_TRUE(first) << first.error().display();
  // Four connections and the preferences make 5.
  EXPECT_EQ(report_of(*first), R"({"pushed":5,"updated":0,"deleted":0,"errors":[]})");

  const std::size_t before = stand_in.requests(app).size();
  const auto second = run();
  ASSERT_TRUE(second);
  EXPECT_EQ(report_of(*second), R"({"pushed":0,"updated":0,"deleted":0,"errors":[]})");
  EXPECT_TRUE(writes_since(before).empty());
  EXPECT_EQ(second->record_uids, first->record_uids);
  EXPECT_EQ(records().size(), 5u);
}

TEST_F(VaultStorageSync, DuplicatesGoAndTypeChangesCreateFirst) {
  profile.saved_connections = {local("c1", "Orders")};
  ASSERT_TRUE(run());
  // A second record with the same local id, as another program might leave.
  const auto twin = connection_to_record(profile.saved_connections[0], std::nullopt, true);
  // Created through the client rather than push(), which would have found the first record and
  // made no second one.
  ASSERT_TRUE(client.create_secret(folder, twin));
  const auto deduped = run();
  ASSERT_TRUE(deduped);
  // The extra record is removed, and the one that remains already matches, so nothing is updated.
  EXPECT_EQ(report_of(*deduped), R"({"pushed":0,"updated":0,"deleted":1,"errors":[]})");
  ASSERT_EQ(records().size(), 2u);

  // Type change with the creation refused: the old record stays.
  stand_in.set_faults(app,
                      {{"faults", json::array({{{"endpoint", "create_secret"},
                                                {"type", "answer"},
                                                {"status", 403},
                                                {"body", R"({"result_code":"access_denied","message":"no"})"}}})}});
  const std::size_t before = stand_in.requests(app).size();
  const auto refused = run(core::VaultRecordType::PamDatabase);
  ASSERT_TRUE(refused);
  ASSERT_EQ(refused->report.errors.size(), 1u);
  EXPECT_TRUE(refused->report.errors[0].starts_with("upsert Orders (c1): ZSM error: create_secret (type change): "))
      << refused->report.errors[0];
  // No delete_secret follows the refused creation; deleting first would have lost the connection
  // here.
  EXPECT_EQ(writes_since(before), std::vector<std::string>{"create_secret"});
  EXPECT_EQ(records().size(), 2u);

  const std::size_t from = stand_in.requests(app).size();
  // The fault was used up by the one refused request, so this creation goes through without
  // clearing it.
  const auto changed = run(core::VaultRecordType::PamDatabase);
  ASSERT_TRUE(changed);
  // A type change is a new record and a deletion, reported as one updated and one deleted.
  EXPECT_EQ(report_of(*changed), R"({"pushed":0,"updated":1,"deleted":1,"errors":[]})");
  EXPECT_EQ(writes_since(from), (std::vector<std::string>{"create_secret", "delete_secret"}));
  int pam = 0;
  for (const json& r : records()) pam += r["data"]["type"] == "pamDatabase";
  EXPECT_EQ(pam, 1);
  EXPECT_EQ(records().size(), 2u);

  // The old record's deletion refused: both stay, and the next push removes the old one.
  ASSERT_TRUE(run(core::VaultRecordType::DatabaseCredentials));
  stand_in.set_faults(app, {{"faults", json::array({{{"endpoint", "delete_secret"},
                                                     {"type", "answer"},
                                                     {"status", 500},
                                                     {"body", R"({"result_code":"error","message":"down"})"}}})}});
  const auto kept_both = run(core::VaultRecordType::PamDatabase);
  ASSERT_TRUE(kept_both);
  // The refused deletion is not listed as an error; it only shows in deleted staying 0. The three
  // records are the old one, its replacement and the preferences.
  EXPECT_EQ(report_of(*kept_both), R"({"pushed":0,"updated":1,"deleted":0,"errors":[]})");
  EXPECT_EQ(records().size(), 3u);
  // The leftover is now a duplicate by local id, so it goes the same way as the twin above.
  const auto cleaned = run(core::VaultRecordType::PamDatabase);
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(report_of(*cleaned), R"({"pushed":0,"updated":0,"deleted":1,"errors":[]})");
  EXPECT_EQ(records().size(), 2u);
}

TEST_F(VaultStorageSync, UnreadRecordsInTheFolderBlockCreation) {
  stand_in.control("POST", "/apps/" + app + "/records",
                   {{"data", {{"title", "x"}, {"type", "login"}}}, {"folder", folder}, {"corrupt", "data"}});
  profile.saved_connections = {local("c1", "Orders")};
  const std::size_t before = stand_in.requests(app).size();
  const auto pushed = run();
  ASSERT_TRUE(pushed);
  // The push still returns a result. The connection and the preferences are refused one by one,
  // because the unread record might be either of them.
  ASSERT_EQ(pushed->report.errors.size(), 2u);
  EXPECT_NE(pushed->report.errors[0].find("1 records and 0 folders shared with this application could not be read"),
            std::string::npos)
      << pushed->report.errors[0];
  EXPECT_TRUE(pushed->report.errors[1].starts_with("preferences upsert: ZSM error: ")) << pushed->report.errors[1];
  EXPECT_TRUE(writes_since(before).empty());
}

TEST_F(VaultStorageSync, CancelStopsBeforeTheNextConnection) {
  progress.cancel();  // before any push: forgotten by the next start
  profile.saved_connections = {local("c1", "One"), local("c2", "Two"), local("c3", "Three")};
  int asked = 0;
  const auto cancelled = run(core::VaultRecordType::DatabaseCredentials, [&](const core::SavedConnection&) {
    // The cancel arrives while the second connection is being handled. That connection is still
    // finished, and the push stops before the third.
    if (++asked == 2) progress.cancel();
    return std::optional<core::SecretString>();
  });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().display(), "sync cancelled by user");
  // Two of 4 steps are done, the 4 being three connections and the preferences.
  EXPECT_EQ(progress.snapshot(), (ProgressSnapshot{4, 2, false}));
  EXPECT_EQ(records().size(), 2u);  // the third connection and the preferences were not written

  const auto resumed = run();
  ASSERT_TRUE(resumed);
  // The third connection and the preferences are new. The first two are updated because the
  // cancelled push had no password for them and this one supplies "pw".
  EXPECT_EQ(report_of(*resumed), R"({"pushed":2,"updated":2,"deleted":0,"errors":[]})");
}

TEST_F(VaultStorageSync, PendingDeletesGoFirst) {
  profile.saved_connections = {local("c1", "Orders")};
  const auto first = run();
  ASSERT_TRUE(first);
  const std::string uid = first->record_uids.at("c1");
  profile.saved_connections.clear();
  // The profile is empty by now, and the last argument lists the uids to delete: the record of c1
  // and one that this test never created.
  const auto pushed = push(
      client, folder, profile, [](const core::SavedConnection&) { return std::nullopt; },
      [](const core::SavedConnection&) { return core::VaultRecordType::DatabaseCredentials; }, nullptr,
      {uid, "AAAAAAAAAAAAAAAAAAAAAA"});
  ASSERT_TRUE(pushed);
  EXPECT_EQ(report_of(*pushed), R"({"pushed":0,"updated":0,"deleted":1,"errors":[]})");
  // Both uids come back as resolved, though only one deletion is counted, so a uid without a
  // record does not stay pending.
  EXPECT_EQ(pushed->resolved_pending_deletes, (std::vector<std::string>{uid, "AAAAAAAAAAAAAAAAAAAAAA"}));
  EXPECT_EQ(records().size(), 1u);
}

}  // namespace
}  // namespace zevrindb::storage::vault_storage
