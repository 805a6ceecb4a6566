// Record creation, updates, deletion and folder creation against the local
// stand-in service, which opens every key and ciphertext the client sends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "zevrin_secrets_manager_core/dto/dtos.hpp"
#include "zevrin_secrets_manager_core/testing/standin.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"

namespace zsm = zevrin_secrets_manager_core;
using nlohmann::json;
using testing::HasSubstr;
using zsm::ZSMRErrorKind;
using zsm::core::SecretsManager;
using zsm::dto::RecordCreate;
using zsm::dto::SecretJson;
using zsm::dto::UpdateOptions;
using zsm::dto::ZevrinField;
using zsm::dto::payload::UpdateTransactionType;
using zsm::storage::ConfigKeys;

namespace {

// Writes records, files and folders through the client, then checks them from three sides:
// payloads() gives the plaintext requests in the order sent, stored_record() and dump() give what
// the service holds, and fetched() reads a record back through the client. The fixture sets up one
// application with a shared folder, a folder in it and one below that, and a client that has
// already listed its records. Some refusal tests also count requests or payloads, to tell a
// refusal made by the client from one made by the service.
std::string secret_text(const zsm::SecretString& secret) { return std::string(secret.begin(), secret.end()); }

// Dumps the member and parses it again as ordinary json, so it can be compared with the literals
// in the tests. A missing member gives null, which then fails the comparison instead of throwing.
json member_json(const zsm::dto::SecretJsonMap& dict, std::string_view member) {
  const auto found = dict.find(member);
  return found == dict.end() ? json() : json::parse(secret_text(found->second.dump()));
}

class ZsmWritesTest : public testing::Test {
 protected:
  const zsm_test::StandIn& stand_in = zsm_test::StandIn::shared();
  zsm_test::StandInScope scope{stand_in};
  std::string app = stand_in.create_app();
  // Members initialise in declaration order and these depend on it: folder() needs stand_in and
  // app, sub needs shared, sub_sub needs sub. Moving one ahead of what it uses would read an
  // object not yet constructed.
  std::string shared = folder({{"name", "Shared"}});
  std::string sub = folder({{"name", "Sub"}, {"parent", shared}});
  std::string sub_sub = folder({{"name", "SubSub"}, {"parent", sub}});
  SecretsManager client = bind();

  // This first listing runs before the test body, so the request log is not empty when a test
  // starts. Tests therefore filter it with payloads() or compare against a count taken beforehand.
  SecretsManager bind() {
    auto bound = zsm_test::bound_client(stand_in, app);
    EXPECT_TRUE(bound.get_secrets({}));
    return bound;
  }
  std::string folder(const json& body) const {
    return stand_in.control("POST", "/apps/" + app + "/folders", body)["folder_uid"];
  }
  std::string record(const json& body) const {
    return stand_in.control("POST", "/apps/" + app + "/records", body)["record_uid"];
  }
  json dump() const { return stand_in.control("GET", "/apps/" + app + "/dump"); }
  // Takes a new dump on every call, so the result shows the state at that moment. A uid that is
  // not found gives a json null, which the deletion test relies on.
  json stored_record(const std::string& uid) const {
    const json vault = dump();
    for (const auto& r : vault["records"]) {
      if (r["uid"] == uid) return r;
    }
    return nullptr;
  }
  std::vector<json> payloads(std::string_view endpoint) const {
    std::vector<json> kept;
    for (const auto& request : stand_in.requests(app)) {
      // Entries whose payload is not text are skipped, since get<std::string>() would throw on
      // them. The order of the log is kept, so back() is the latest request to that endpoint.
      if (request["endpoint"] == endpoint && request["payload"].is_string()) {
        kept.push_back(json::parse(request["payload"].get<std::string>()));
      }
    }
    return kept;
  }
  // Each call sends a request of its own, so a count meant to show that nothing was sent has to be
  // taken after it. The copy it returns carries the current revision, which an update sends along.
  zsm::dto::Record fetched(const std::string& uid) {
    auto records = client.get_secrets({uid});
    EXPECT_TRUE(records && records->size() == 1u);
    return records->at(0);
  }

  static RecordCreate new_record(std::string title) {
    RecordCreate record;
    record.record_type = "databaseCredentials";
    record.title = std::move(title);
    record.notes = "created by a test";
    // The positions are type, label, value, required and privacy screen: the login is required,
    // the password hidden. The expected JSON in the first test spells out the same values.
    record.fields = std::vector<ZevrinField>{{"login", "", SecretJson::array({"admin"}), true, false},
                                             {"password", "Password", SecretJson::array({"s3cret"}), false, true}};
    record.custom = std::vector<ZevrinField>{{"text", "Port", SecretJson::array({"5432"}), false, false}};
    return record;
  }
};

TEST_F(ZsmWritesTest, CreatesRecordsInASharedFolderAndBelowIt) {
  const auto in_shared = client.create_secret(shared, new_record("In shared"));
  ASSERT_TRUE(in_shared) << in_shared.error();
  const auto in_sub = client.create_secret(sub, new_record("In sub"));
  ASSERT_TRUE(in_sub) << in_sub.error();
  const auto deep = client.create_secret(sub_sub, new_record("Deep"));
  ASSERT_TRUE(deep) << deep.error();
  // 22 characters is 16 bytes in base64 without padding: 128 bits / 6 rounds up to 22.
  EXPECT_EQ(in_shared->size(), 22u);

  const auto sent = payloads("create_secret");
  ASSERT_EQ(sent.size(), 3u);
  // A record placed directly in the shared folder names no subfolder. For the folder two levels
  // down the client walks up from sub_sub to sub, whose parent is the shared folder, and sends
  // sub.
  EXPECT_FALSE(sent[0].contains("subFolderUid"));
  EXPECT_EQ(sent[1]["subFolderUid"], sub);
  EXPECT_EQ(sent[1]["folderUid"], shared);
  EXPECT_EQ(sent[2]["subFolderUid"], sub) << "the ancestor directly below the shared folder";

  const json expected_fields = json::parse(R"([
      {"type": "login", "label": "", "value": ["admin"], "required": true, "privacyScreen": false},
      {"type": "password", "label": "Password", "value": ["s3cret"], "required": false, "privacyScreen": true}])");
  for (const auto& [uid, title] : {std::pair{*in_shared, "In shared"}, std::pair{*in_sub, "In sub"}}) {
    SCOPED_TRACE(title);
    const auto record = fetched(uid);
    EXPECT_EQ(record.title, title);
    EXPECT_EQ(record.record_type, "databaseCredentials");
    EXPECT_EQ(member_json(record.record_dict(), "notes"), "created by a test");
    EXPECT_EQ(member_json(record.record_dict(), "fields"), expected_fields);
    EXPECT_EQ(member_json(record.record_dict(), "custom")[0]["label"], "Port");
    EXPECT_EQ(record.revision, 1);
    const auto stored = stored_record(uid);
    EXPECT_EQ(stored["keys_agree"], true) << "owner and folder copies of the key agree";
    EXPECT_EQ(stored["data"]["fields"], expected_fields);
  }
  EXPECT_EQ(stored_record(*in_sub)["folder"], sub);
}

TEST_F(ZsmWritesTest, RefusesRecordCreationsItCannotPlace) {
  const auto requests = [&] { return stand_in.requests(app).size(); };
  const auto before = requests();
  // Spaces alone count as an empty title, and this check comes before the folder lookup.
  RecordCreate blank = new_record("   ");
  auto refused = client.create_secret(shared, blank);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Record title should not be empty.");
  EXPECT_EQ(requests(), before) << "a refused record sends nothing, not even the listing";

  auto unknown = client.create_secret("nowhere", new_record("x"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), ZSMRErrorKind::SecretManagerCreationError);
  EXPECT_EQ(unknown.error().message(), "Could not find a shared folder in the ancestry of folder uid 'nowhere'.");
  EXPECT_TRUE(payloads("create_secret").empty());

  // A listing whose parent links form a cycle.
  zsm::dto::ZevrinFolder a;
  // The walk goes a, b, a and never meets a folder without a parent, so it has to end by itself;
  // otherwise the call would not return.
  a.folder_uid = "a";
  a.parent_uid = "b";
  zsm::dto::ZevrinFolder b = a;
  b.folder_uid = "b";
  b.parent_uid = "a";
  auto cycle = client.create_secret_with_folders("a", new_record("x"), {a, b});
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error().message(), "Could not find a shared folder in the ancestry of folder uid 'a'.");

  // This folder has no parent and so counts as the shared folder; the lookup succeeds and the
  // refusal comes from its missing key instead.
  zsm::dto::ZevrinFolder keyless;
  keyless.folder_uid = "k";
  auto no_key = client.create_secret_with_folders("k", new_record("x"), {keyless});
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().message(), "Shared folder key for 'k' is empty.");

  // Comes last in the test, since it locks the shared folder. This refusal is the service's: sub
  // lies inside the locked folder, and the client passes the answer on as its error.
  stand_in.control("POST", "/apps/" + app + "/folders/" + shared + "/editable", {{"editable", false}});
  auto locked = client.create_secret(sub, new_record("x"));
  ASSERT_FALSE(locked);
  EXPECT_THAT(locked.error().display(), HasSubstr("access_denied"));
  EXPECT_THAT(locked.error().display(), HasSubstr("not editable"));
}

TEST_F(ZsmWritesTest, UpdatesMergeFileRefsAndUnlinkAttachments) {
  // Two fileRef fields, at positions 1 and 3. The update merges them into the first one, which
  // gives ["a", "b", "c"] at position 1 without its label, and drops the second.
  const json fields =
      json::parse(R"([{"type": "login", "value": ["u"]}, {"type": "fileRef", "label": "a", "value": ["a"]},
      {"type": "text", "value": ["t"]}, {"type": "fileRef", "value": ["b", "c"]}])");
  const auto uid = record({{"data", {{"title", "Files"}, {"type", "login"}, {"fields", fields}}}, {"folder", shared}});
  struct Case {
    std::string name;
    std::optional<UpdateOptions> options;
    json fields;                             // stored afterwards
    std::optional<std::string> transaction;  // "transactionType" sent
    bool sends_links;
  };
  const json merged = json::parse(R"([{"type": "login", "value": ["u"]}, {"type": "fileRef", "value": ["a", "b", "c"]},
      {"type": "text", "value": ["t"]}])");
  const json emptied = json::parse(R"([{"type": "login", "value": ["u"]}, {"type": "text", "value": ["t"]}])");
  // The rows run in order on one record, each starting from what the row before it stored: the
  // plain update merges the fields, the rotation finds them merged, and removing all three links
  // leaves no fileRef field at all.
  const std::vector<Case> cases = {
      {"plain update", std::nullopt, merged, std::nullopt, false},
      {"rotation", UpdateOptions{UpdateTransactionType::Rotation, {}}, merged, "rotation", false},
      {"general with links that empty the field", UpdateOptions{UpdateTransactionType::General, {"a", "b", "c"}},
       emptied, std::nullopt, true},
  };
  std::int64_t revision = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto current = fetched(uid);
    ASSERT_EQ(current.revision, revision);
    auto saved = c.options ? client.update_secret_with_options(current, *c.options) : client.update_secret(current);
    ASSERT_TRUE(saved) << saved.error();
    ++revision;
    const auto stored = stored_record(uid);
    EXPECT_EQ(stored["data"]["fields"], c.fields);
    EXPECT_EQ(stored["revision"], revision);
    const auto sent = payloads("update_secret").back();
    // The counter has been raised by now, so revision - 1 is the one that was read. In the first
    // row the client reads 1 and sends 1, and the service stores 2.
    EXPECT_EQ(sent["revision"], revision - 1);
    if (c.transaction) {
      EXPECT_EQ(sent["transactionType"], *c.transaction);
    } else {
      EXPECT_FALSE(sent.contains("transactionType"));
    }
    EXPECT_EQ(sent.contains("links2Remove"), c.sends_links);
  }
  const auto rotated = payloads("update_secret");
  EXPECT_FALSE(rotated.back().contains("transactionType")) << "general with links sends no type";

  // "rotation" with links sends both.
  auto current = fetched(uid);
  ASSERT_TRUE(client.update_secret_with_options(current, UpdateOptions{UpdateTransactionType::Rotation, {"x"}}));
  EXPECT_EQ(payloads("update_secret").back()["transactionType"], "rotation");
  EXPECT_EQ(payloads("update_secret").back()["links2Remove"], json({"x"}));
}

TEST_F(ZsmWritesTest, UnlinkingAnAttachmentDropsItFromTheRecord) {
  const auto uid = record({{"data", {{"title", "Doc"}, {"type", "file"}}}, {"folder", shared}});
  const std::string file_uid = stand_in.control("POST", "/apps/" + app + "/records/" + uid + "/files",
                                                {{"name", "a.txt"}, {"content_base64", "aGVsbG8="}})["file_uid"];
  auto current = fetched(uid);
  ASSERT_EQ(current.files.size(), 1u);
  // The reference is added to the local copy only. The update then has two things to undo at once:
  // the fileRef value in the record's fields and the file's link on the service.
  ASSERT_TRUE(current.insert_field(
      "fields", zsm::dto::SecretJsonMap{{"type", "fileRef"}, {"value", SecretJson::array({file_uid})}}));
  ASSERT_TRUE(client.update_secret_with_options(current, UpdateOptions{UpdateTransactionType::None, {file_uid}}));
  const auto stored = stored_record(uid);
  EXPECT_TRUE(stored["files"].empty());
  EXPECT_EQ(stored["data"].value("fields", json::array()), json::array());
  EXPECT_TRUE(fetched(uid).files.empty());
}

TEST_F(ZsmWritesTest, PreparesUpdatesWithoutRevisionOrClientId) {
  auto current = fetched(record({{"data", {{"title", "t"}}}, {"folder", shared}}));
  // A record without a revision is prepared with 0. The prepare function is static and takes a
  // store and a record, which is why an empty store can be tried below without making another
  // client.
  current.revision.reset();
  auto payload = SecretsManager::prepare_update_secret_payload_with_options(client.config, current, nullptr);
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(payload->revision, 0);

  const zsm::storage::KvStoreType empty = zsm::storage::InMemoryKeyValueStorage();
  auto refused = SecretsManager::prepare_update_secret_payload_with_options(empty, current, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ZSMRErrorKind::CustomError);
  EXPECT_EQ(refused.error().message(), "client id not found in config");

  stand_in.control("POST", "/apps/" + app + "/records/" + current.uid + "/editable", {{"editable", false}});
  auto locked = client.update_secret(current);
  ASSERT_FALSE(locked);
  EXPECT_THAT(locked.error().display(), HasSubstr("access_denied"));
}

TEST_F(ZsmWritesTest, DeletesRecordsAndReportsEachOne) {
  const auto gone = record({{"data", {{"title", "gone"}}}, {"folder", shared}});
  const auto kept = record({{"data", {{"title", "kept"}}}, {"folder", shared}, {"editable", false}});
  zsm_test::LevelLog log("zevrin_secrets_manager_core::core::core");
  auto deleted = client.delete_secret({gone, kept});
  ASSERT_TRUE(deleted) << deleted.error();
  // The call as a whole succeeds although one record was refused: the result holds only the
  // deleted uid, in quotes, and the other one shows up in the error log.
  EXPECT_EQ(*deleted, "\"" + gone + "\"");
  EXPECT_TRUE(log.contains("error|Failed to delete secret: \"" + kept + "\""));
  EXPECT_TRUE(stored_record(gone).is_null());
  EXPECT_FALSE(stored_record(kept).is_null());

  struct Case {
    json patch;
    std::string message;
  };
  // The patch fault alters the service's answer: one row takes "records" away, the other turns it
  // into text, and the two have different messages. Deleting kept can be repeated for each row,
  // since it is not editable and so survives.
  const std::vector<Case> cases = {
      {{{"remove", {"records"}}}, "Missing 'records' in response"},
      {{{"set", {{"records", "x"}}}}, "Failed to parse response: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    stand_in.set_faults(app, {{"faults",
                               {{{"endpoint", "delete_secret"},
                                 {"type", "patch"},
                                 {"set", c.patch.value("set", json::object())},
                                 {"remove", c.patch.value("remove", json::array())}}}}});
    auto failed = client.delete_secret({kept});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ZSMRErrorKind::DeserializationError);
    EXPECT_THAT(failed.error().message(), testing::StartsWith(c.message));
  }

  // Without a client id the request still goes, naming the client "".
  auto anonymous = client.clone();
  // With an empty client id the service cannot assign the request to an application, so it is
  // looked up in the unmatched log and not in requests(app).
  ASSERT_TRUE(anonymous.config.delete_key(ConfigKeys::KeyClientId));
  EXPECT_FALSE(anonymous.delete_secret({kept}));
  const auto unmatched = stand_in.control("GET", "/unmatched-log")["requests"];
  ASSERT_FALSE(unmatched.empty());
  EXPECT_EQ(json::parse(unmatched.back()["payload"].get<std::string>())["clientId"], "");
}

TEST_F(ZsmWritesTest, CreatesFolders) {
  auto top = client.create_folder({shared, std::nullopt}, "Storage", {});
  ASSERT_TRUE(top) << top.error();
  auto below = client.create_folder({shared, sub}, "Below sub", {});
  ASSERT_TRUE(below) << below.error();
  // A folder directly in the shared folder is sent with an empty parent, yet it is listed with the
  // shared folder as its parent further down.
  EXPECT_EQ(payloads("create_folder")[0]["parentUid"], "");

  auto folders = client.get_folders();
  ASSERT_TRUE(folders) << folders.error();
  const auto find = [&](const std::string& uid) {
    return std::ranges::find(*folders, uid, &zsm::dto::ZevrinFolder::folder_uid);
  };
  ASSERT_NE(find(*top), folders->end());
  EXPECT_EQ(find(*top)->name, "Storage");
  EXPECT_EQ(find(*top)->parent_uid, shared);
  ASSERT_NE(find(*below), folders->end());
  EXPECT_EQ(find(*below)->name, "Below sub");
  EXPECT_EQ(find(*below)->parent_uid, sub);
  const json vault = dump();
  const auto created = std::ranges::find_if(vault["folders"], [&](const json& f) { return f["uid"] == *top; });
  ASSERT_NE(created, vault["folders"].end());
  // The comparison is on exact text: the folder data is JSON indented by two spaces, so a compact
  // dump would fail here though it parses to the same value.
  EXPECT_EQ((*created)["data_text"], "{\n  \"name\": \"Storage\"\n}");

  auto unknown = client.create_folder({"nowhere", std::nullopt}, "x", *folders);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), ZSMRErrorKind::RecordDataError);
  EXPECT_EQ(unknown.error().message(), "unable to create folder-  folder key for nowhere not found");

  for (const std::string refusal : {"not supported in create_folder", "Zevrin Drive folders are not supported"}) {
    stand_in.set_faults(app, {{"create_folder_refusal", refusal}});
    auto refused = client.create_folder({shared, std::nullopt}, "x", *folders);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().display(), HasSubstr(refusal));
  }
}

TEST_F(ZsmWritesTest, UploadsAttachments) {
  const auto owner =
      record({{"data", {{"title", "Owner"}, {"type", "file"}, {"fields", json::array()}}}, {"folder", sub}});
  const std::string bytes = "settings \x00\x01 payload";
  // Fetching inside the helper matters for the second upload: it then starts from the record that
  // already has the first fileRef. A stale copy would be missing that link.
  const auto upload = [&](std::string name, std::string content) {
    return client.upload_file(fetched(owner), {std::move(name), zsm::SecretBytes(content.begin(), content.end()), "T",
                                               "application/octet-stream"});
  };
  auto first = upload("a.bin", bytes);
  ASSERT_TRUE(first) << first.error();
  // 28 is the GCM overhead of a 12-byte nonce and a 16-byte tag.
  EXPECT_EQ(payloads("add_file").back()["fileSize"], bytes.size() + 28) << "the encrypted length";
  auto empty = upload("empty.bin", "");
  ASSERT_TRUE(empty) << empty.error();

  const auto stored = stored_record(owner);
  EXPECT_EQ(stored["data"]["fields"],
            json::parse(R"([{"type": "fileRef", "value": [")" + *first + R"(", ")" + *empty + R"("]}])"))
      << "the second upload appends to the first fileRef field";
  auto read = fetched(owner);
  ASSERT_EQ(read.files.size(), 2u);
  auto& file = read.files[0];
  EXPECT_EQ(file.file_uid, *first);
  EXPECT_EQ(file.name, "a.bin");
  // Reading back gives the plaintext length, unlike the encrypted length sent with the request.
  // For the empty file it is 0.
  EXPECT_EQ(file.size, static_cast<std::int64_t>(bytes.size()));
  auto content = file.get_file_data();
  ASSERT_TRUE(content) << content.error();
  EXPECT_EQ(std::string(content->begin(), content->end()), bytes);
  EXPECT_EQ(read.files[1].size, 0);
  EXPECT_TRUE(read.files[1].get_file_data().value().empty());
}

// The add_file request links the new uid to the record before the content goes to the upload slot.
// A failure after that point must take the link out again, or the record would refer to a file
// that was never stored.
TEST_F(ZsmWritesTest, AFailedUploadLeavesNoLinkBehind) {
  const auto owner =
      record({{"data", {{"title", "Owner"}, {"type", "file"}, {"fields", json::array()}}}, {"folder", shared}});
  // The service handles add_file and only its answer is altered, so the link already exists when
  // the client rejects what it got.
  const auto add_file_patch = [](json set, json remove) {
    return json{{"endpoint", "add_file"}, {"type", "patch"}, {"set", std::move(set)}, {"remove", std::move(remove)}};
  };
  struct Case {
    std::string name;
    json fault;
    ZSMRErrorKind kind;
    std::string message;
  };
  // Status 300 lies just past the success range, while the 204 after the loop is accepted.
  // "parameters" is JSON inside a string, so "[1]" parses but fails for not being an object, and 5
  // fails for not being text. The drop is set to "always", so a repeated attempt would fail as
  // well.
  const std::vector<Case> cases = {
      {"the slot refuses",
       {{"endpoint", "upload"}, {"type", "answer"}, {"status", 403}},
       ZSMRErrorKind::CustomError,
       "Failed to upload file"},
      {"the slot answers 300",
       {{"endpoint", "upload"}, {"type", "answer"}, {"status", 300}},
       ZSMRErrorKind::CustomError,
       "Failed to upload file"},
      {"the slot drops",
       {{"endpoint", "upload"}, {"type", "drop"}, {"count", "always"}},
       ZSMRErrorKind::HTTPError,
       "error sending request"},
      {"no url", add_file_patch(json::object(), {"url"}), ZSMRErrorKind::CustomError,
       "upload url not found in response"},
      {"no parameters", add_file_patch(json::object(), {"parameters"}), ZSMRErrorKind::CustomError,
       "parameters not found in response"},
      {"parameters that are no object", add_file_patch({{"parameters", "[1]"}}, json::array()),
       ZSMRErrorKind::DeserializationError, "Failed to parse response"},
      {"a parameter that is no text", add_file_patch({{"parameters", R"({"key": 5})"}}, json::array()),
       ZSMRErrorKind::DeserializationError, "The upload parameter 'key' is not a text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stand_in.set_faults(app, {{"faults", {c.fault}}});
    const std::string content = "x";
    auto failed =
        client.upload_file(fetched(owner), {"a.bin", zsm::SecretBytes(content.begin(), content.end()), "T", "t"});
    // Clears the drop that is set to "always", so nothing left over reaches the next row.
    stand_in.control("DELETE", "/apps/" + app + "/faults");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), c.kind) << failed.error();
    EXPECT_THAT(failed.error().message(), testing::StartsWith(c.message));
    const auto stored = stored_record(owner);
    EXPECT_EQ(stored["data"]["fields"], json::array()) << "the link to the new uid is gone again";
    EXPECT_TRUE(stored["files"].empty());
  }
  // The slot's own success status.
  stand_in.set_faults(app, {{"faults", {{{"endpoint", "upload"}, {"type", "answer"}, {"status", 204}}}}});
  const std::string content = "y";
  EXPECT_TRUE(
      client.upload_file(fetched(owner), {"b.bin", zsm::SecretBytes(content.begin(), content.end()), "T", "t"}));
}

TEST_F(ZsmWritesTest, RefusesUploadsToARecordWithABrokenFileRef) {
  const auto owner =
      record({{"data", {{"title", "Owner"}, {"fields", {{{"type", "fileRef"}, {"value", "x"}}}}}}, {"folder", shared}});
  auto current = fetched(owner);
  // The exact type makes the field exist; the look-up, which ignores case,
  // finds the broken one first.
  current.record_dict_mut()["fields"] =
      SecretJson::parse(R"([{"type": "FILEREF", "value": "x"}, {"type": "fileRef", "value": ["a"]}])");
  // Counted after fetched(), which sends a request itself.
  const auto before = stand_in.requests(app).size();
  auto refused = client.upload_file(current, {"a", zsm::SecretBytes{1}, "T", "t"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "FileRef value is not an array");
  EXPECT_EQ(stand_in.requests(app).size(), before) << "nothing was sent";
}

TEST_F(ZsmWritesTest, PreparesCreatePayloadsOnlyWithTheirKeys) {
  const auto owner = client.config.get(ConfigKeys::KeyOwnerPublicKey).value().value();
  ASSERT_TRUE(owner.ends_with("=")) << "stored padded, read through the second decoding";
  const auto client_id = client.config.get(ConfigKeys::KeyClientId).value().value();
  const zsm::SecretBytes folder_key(32, 7);
  struct Case {
    std::string name;
    std::optional<std::string> owner;
    bool client_id;
    bool folder_key;
    ZSMRErrorKind kind;
    std::string message;  // empty: a payload
  };
  // Each failing row spoils one input and keeps the rest valid, so the error can be put down to
  // that input.
  const std::vector<Case> cases = {
      {"all there", owner, true, true, ZSMRErrorKind::CustomError, ""},
      {"no owner key", std::nullopt, true, true, ZSMRErrorKind::StorageError,
       "Unable to create secret - owner public key is missing."},
      {"an owner key that is no base64", "!!!!!!!!!!!!", true, true, ZSMRErrorKind::CryptoError, ""},
      {"no folder key", owner, true, false, ZSMRErrorKind::StorageError,
       "Unable to create secret - folder key is missing."},
      {"no client id", owner, false, true, ZSMRErrorKind::CustomError,
       "Unable to create secret - client id is missing. Looks like application was created using out date client "
       "(Valdry or Varnex)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A store of its own per row keeps an earlier row's keys from filling the gap.
    zsm::storage::KvStoreType store = zsm::storage::InMemoryKeyValueStorage();
    if (c.owner) {
      ASSERT_TRUE(store.set(ConfigKeys::KeyOwnerPublicKey, *c.owner));
    }
    if (c.client_id) {
      ASSERT_TRUE(store.set(ConfigKeys::KeyClientId, client_id));
    }
    // No request is involved: the function works from the store and its arguments, and an empty
    // SecretBytes stands for a missing folder key.
    auto payload = SecretsManager::prepare_create_secret_payload(store, {shared, std::nullopt}, "{}",
                                                                 c.folder_key ? folder_key : zsm::SecretBytes{});
    if (c.name == "all there") {
      ASSERT_TRUE(payload) << payload.error();
      EXPECT_EQ(payload->record_uid.size(), 22u);
      EXPECT_FALSE(payload->sub_folder_uid);
      continue;
    }
    ASSERT_FALSE(payload);
    EXPECT_EQ(payload.error().kind(), c.kind) << payload.error();
    // The row with invalid base64 has an empty message, so only its kind is compared.
    if (!c.message.empty()) {
      EXPECT_EQ(payload.error().message(), c.message);
    }
  }
}

}  // namespace
