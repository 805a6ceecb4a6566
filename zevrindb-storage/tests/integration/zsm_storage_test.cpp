// The vault storage back end against the local secrets-manager stand-in,
// which keeps the vault in clear for the checks and injects faults.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zevrin_secrets_manager_core/dto/dtos.hpp"
#include "zevrin_secrets_manager_core/testing/standin.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/storage/storage_config.hpp"
#include "zevrindb/storage/zsm_storage.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/scoped_env.hpp"

namespace zevrindb::storage {
namespace {

namespace zsm = zevrin_secrets_manager_core;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using zevrindb::testing::run_sync;

std::string zsm_internal_message(const core::ZevrinDbError& error) {
  const auto* internal = error.get_if<core::errors::Internal>();
  return internal ? internal->message : error.debug();
}

core::StorageBytes bytes(std::string_view text) { return {text.begin(), text.end()}; }

// app has to be declared before settings and config, because folder() and bound_config() use it
// while the fixture is being built.
class ZsmStorageTest : public ::testing::Test {
 protected:
  const zsm_test::StandIn& stand_in = zsm_test::StandIn::shared();
  zsm_test::StandInScope scope{stand_in};
  std::string app = stand_in.create_app();
  std::string settings = folder({{"name", "Settings"}});
  std::string config = bound_config();

  // The fetch binds the client, so the exported text describes a bound client and can be used by
  // every storage a test opens.
  std::string bound_config() const {
    auto client = zsm_test::bound_client(stand_in, app);
    EXPECT_TRUE(client.get_secrets({}));
    return zsm_test::exported_config(client);
  }
  std::string folder(const json& body) const {
    return stand_in.control("POST", "/apps/" + app + "/folders", body)["folder_uid"];
  }
  // Puts a record into the vault without going through the storage, which is how tests get foreign
  // titles, duplicate attachments and records that cannot be opened.
  std::string record(const json& body) const {
    return stand_in.control("POST", "/apps/" + app + "/records", body)["record_uid"];
  }
  json dump() const { return stand_in.control("GET", "/apps/" + app + "/dump"); }
  void fault(json one) const { stand_in.set_faults(app, {{"faults", {std::move(one)}}}); }
  void clear_faults() const { stand_in.control("DELETE", "/apps/" + app + "/faults"); }
  // Counts over the app's whole log, including the fetch made by bound_config(), so callers
  // compare two readings instead of using the number itself.
  std::size_t requests_to(std::string_view endpoint) const {
    const auto log = stand_in.requests(app);
    return std::ranges::count_if(log, [&](const json& r) { return r["endpoint"] == endpoint; });
  }
  // Stored records of a title, with their attachment names.
  std::vector<std::vector<std::string>> stored(std::string_view title) const {
    std::vector<std::vector<std::string>> found;
    // The loop below walks a reference into the dump, so the dump is kept in a variable that
    // outlives the loop.
    const json vault = dump();
    for (const auto& r : vault["records"]) {
      if (r["data"].value("title", "") != title) continue;
      // One inner list is added per record, even without attachments. The outer size therefore
      // reveals duplicate records, and a repeated name inside a list reveals duplicate
      // attachments.
      auto& names = found.emplace_back();
      for (const auto& f : r["files"]) names.push_back(f["metadata"].value("name", ""));
      // Sorted so that the expected lists do not depend on the order of upload.
      std::ranges::sort(names);
    }
    return found;
  }

  // Without an argument the Settings folder is used. Tests of how a folder is chosen when none is
  // configured have to call new_sync themselves.
  std::shared_ptr<ZsmStorage> open(std::optional<std::string> in = std::nullopt) {
    auto storage = ZsmStorage::new_sync(config, in ? in : std::optional(settings), {std::chrono::milliseconds(20)});
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // result that holds a value.
    EXPECT_TRUE(storage) << zsm_internal_message(storage.error());
    return storage ? *storage : nullptr;
  }
  // An absent document and a failed read both give nullopt, but a failed read also fails the test,
  // so comparing with nullopt still proves absence.
  static std::optional<std::string> read_text(ZsmStorage& storage, std::string key) {
    auto read = run_sync(storage.read(std::move(key)));
    EXPECT_TRUE(read) << zsm_internal_message(read.error());
    if (!read || !*read) return std::nullopt;
    return std::string((*read)->begin(), (*read)->end());
  }
  // ASSERT leaves only this helper, not the calling test, which carries on after a failed write.
  static void write_ok(ZsmStorage& storage, std::string key, std::string_view text) {
    auto written = run_sync(storage.write(std::move(key), bytes(text)));
    ASSERT_TRUE(written) << zsm_internal_message(written.error());
  }
  static void end_flush_ok(ZsmStorage& storage) {
    auto ended = run_sync(storage.end_flush());
    ASSERT_TRUE(ended) << zsm_internal_message(ended.error());
  }
};

TEST_F(ZsmStorageTest, DocumentsRoundTripThroughRecordAttachments) {
  auto storage = open();
  ASSERT_TRUE(storage);
  EXPECT_EQ(storage->backend_name(), "zsm");
  EXPECT_EQ(storage->backend_location(), "folder:" + settings);
  EXPECT_FALSE(storage->is_zevrin_drive());

  write_ok(*storage, "shared/profile.json", "{\"theme\":\"dark\"}");
  // A workspace shares the record of the key's first part and carries its id in the attachment
  // name: shared/w1/workspace.json becomes workspace-w1.json in zevrindb:shared.
  write_ok(*storage, "shared/w1/workspace.json", "ws one");
  write_ok(*storage, "sessions/active.json", "sessions");
  // Writing the key a second time links a new attachment beside the old one. Until the flush ends
  // the record holds two of that name, and reads must pick the newer.
  write_ok(*storage, "shared/profile.json", "{\"theme\":\"light\"}");

  EXPECT_EQ(read_text(*storage, "shared/profile.json"), "{\"theme\":\"light\"}");
  EXPECT_EQ(read_text(*storage, "shared/w1/workspace.json"), "ws one");
  EXPECT_EQ(read_text(*storage, "sessions/active.json"), "sessions");
  EXPECT_EQ(read_text(*storage, "shared/w2/workspace.json"), std::nullopt) << "record without that attachment";
  EXPECT_EQ(read_text(*storage, "nobody/profile.json"), std::nullopt) << "no record of that title";

  using Names = std::vector<std::vector<std::string>>;
  EXPECT_EQ(stored("zevrindb:shared"), (Names{{"profile.json", "profile.json", "workspace-w1.json"}}))
      << "the replaced copy stays until the flush ends";
  end_flush_ok(*storage);
  EXPECT_EQ(stored("zevrindb:shared"), (Names{{"profile.json", "workspace-w1.json"}}))
      << "one record per title; the end of the flush unlinked the first attachment";
  EXPECT_EQ(read_text(*storage, "shared/profile.json"), "{\"theme\":\"light\"}");
  end_flush_ok(*storage);  // nothing left to unlink
  // The sessions document does not follow the first-part rule: it is sessions.json in the record
  // zevrindb:_system.
  EXPECT_EQ(stored("zevrindb:_system"), (Names{{"sessions.json"}}));
  const json vault = dump();
  for (const auto& r : vault["records"]) EXPECT_EQ(r["folder"], settings);

  // Listing turns attachment names back into keys, so workspace-w1.json appears as
  // shared/w1/workspace.json again.
  auto listed = run_sync(storage->list("shared/"));
  ASSERT_TRUE(listed);
  EXPECT_THAT(*listed, ::testing::UnorderedElementsAre("shared/profile.json", "shared/w1/workspace.json"));
  // An empty prefix matches every key, including the one kept in the _system record.
  listed = run_sync(storage->list(""));
  ASSERT_TRUE(listed);
  EXPECT_THAT(*listed, ::testing::Contains("sessions/active.json"));

  // A delete unlinks at once and does not wait for end_flush(), as the next two checks show.
  ASSERT_TRUE(run_sync(storage->delete_("shared/w1/workspace.json")));
  EXPECT_EQ(read_text(*storage, "shared/w1/workspace.json"), std::nullopt);
  EXPECT_EQ(stored("zevrindb:shared"), (Names{{"profile.json"}})) << "the record stays";
  // Deleting what is not there succeeds, so a repeated delete does no harm.
  EXPECT_TRUE(run_sync(storage->delete_("shared/w1/workspace.json"))) << "absent attachment";
  EXPECT_TRUE(run_sync(storage->delete_("nobody/profile.json"))) << "absent record";

  // A second back end on the same vault sees the same documents.
  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_EQ(read_text(*again, "shared/profile.json"), "{\"theme\":\"light\"}");
}

TEST_F(ZsmStorageTest, ListingComparesBytesAndKeepsDuplicates) {
  const auto attach = [&](const std::string& uid, const std::string& name) {
    stand_in.control("POST", "/apps/" + app + "/records/" + uid + "/files",
                     {{"name", name}, {"content_base64", "eA=="}});
  };
  const auto u10 = record({{"data", {{"title", "zevrindb:u10"}}}, {"folder", settings}});
  attach(u10, "profile.json");
  const auto dup = record({{"data", {{"title", "zevrindb:dup"}}}, {"folder", settings}});
  attach(dup, "a.txt");
  attach(dup, "a.txt");
  // Its title lacks the zevrindb: prefix, so its profile.json must not appear under any prefix,
  // not even the empty one.
  const auto foreign = record({{"data", {{"title", "not ours"}}}, {"folder", settings}});
  attach(foreign, "profile.json");
  auto storage = open();
  ASSERT_TRUE(storage);
  struct Case {
    std::string prefix;
    std::vector<std::string> keys;
  };
  // The prefix is compared as plain text and not by path parts, so u1 also matches
  // u10/profile.json. Two attachments of the same name yield the same key twice.
  const std::vector<Case> cases = {
      {"u1", {"u10/profile.json"}},
      {"dup/", {"dup/a.txt", "dup/a.txt"}},
      {"", {"u10/profile.json", "dup/a.txt", "dup/a.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto listed = run_sync(storage->list(c.prefix));
    ASSERT_TRUE(listed) << zsm_internal_message(listed.error());
    EXPECT_THAT(*listed, ::testing::UnorderedElementsAreArray(c.keys));
  }
}

TEST_F(ZsmStorageTest, FailuresNeverLoseOrDuplicateADocument) {
  auto storage = open();
  ASSERT_TRUE(storage);
  write_ok(*storage, "shared/profile.json", "v1");
  using Names = std::vector<std::vector<std::string>>;

  // An upload that fails leaves the previous document in place.
  for (const json& upload_fault : {json{{"endpoint", "upload"}, {"type", "answer"}, {"status", 403}},
                                   json{{"endpoint", "add_file"}, {"type", "patch"}, {"remove", {"url"}}}}) {
    SCOPED_TRACE(upload_fault.dump());
    // The first fault refuses the upload itself. The second lets add_file answer but takes the url
    // out of the answer, so there is nowhere to upload to.
    fault(upload_fault);
    auto failed = run_sync(storage->write("shared/profile.json", bytes("v2")));
    // Cleared before the checks, so that the read below is not affected by the fault.
    clear_faults();
    ASSERT_FALSE(failed);
    EXPECT_THAT(zsm_internal_message(failed.error()), StartsWith("ZSM upload: "));
    EXPECT_EQ(read_text(*storage, "shared/profile.json"), "v1");
    // A single profile.json shows that the failed attempt was not left linked to the record.
    EXPECT_EQ(stored("zevrindb:shared"), (Names{{"profile.json"}}));
  }

  // A failed download is a failure, not an absent document.
  fault({{"endpoint", "download"}, {"type", "answer"}, {"status", 500}, {"body", "x"}});
  auto download = run_sync(storage->read("shared/profile.json"));
  clear_faults();
  ASSERT_FALSE(download);
  EXPECT_THAT(zsm_internal_message(download.error()), StartsWith("ZSM file download: "));

  // A failed title lookup creates nothing.
  fault({{"endpoint", "get_secret"}, {"type", "answer"}, {"status", 500}, {"body", R"({"result_code":"boom"})"}});
  auto lookup = run_sync(storage->write("other/profile.json", bytes("x")));
  clear_faults();
  ASSERT_FALSE(lookup);
  EXPECT_THAT(zsm_internal_message(lookup.error()), StartsWith("ZSM lookup for write: "));
  // Creating a record after a failed lookup could give the title a second record, since the first
  // may exist unseen.
  EXPECT_TRUE(stored("zevrindb:other").empty());

  // A refused unlink at the end of a flush: the new document is read, and
  // the next flush's end clears the leftover.
  write_ok(*storage, "shared/profile.json", "v3");
  // The first fault refuses the unlink, the second the fetch of the record before it. That the
  // second round fails as well shows that a failed end_flush() does not forget what it still has
  // to unlink.
  for (const json& end_fault :
       {json{{"endpoint", "update_secret"},
             {"type", "answer"},
             {"status", 403},
             {"body", R"({"result_code":"access_denied"})"}},
        json{{"endpoint", "get_secret"}, {"type", "answer"}, {"status", 500}, {"body", R"({"result_code":"boom"})"}}}) {
    SCOPED_TRACE(end_fault.dump());
    fault(end_fault);
    auto ended = run_sync(storage->end_flush());
    clear_faults();
    ASSERT_FALSE(ended);
    EXPECT_THAT(zsm_internal_message(ended.error()), StartsWith("ZSM "));
    // The copies of v1 and v3 are both still linked, and the read below has to return the newer.
    EXPECT_EQ(stored("zevrindb:shared"), (Names{{"profile.json", "profile.json"}}));
    EXPECT_EQ(read_text(*storage, "shared/profile.json"), "v3");
  }
  // The record now holds v1, v3 and v4, and one successful end of a flush reduces them to v4.
  write_ok(*storage, "shared/profile.json", "v4");
  end_flush_ok(*storage);
  EXPECT_EQ(stored("zevrindb:shared"), (Names{{"profile.json"}}));
  EXPECT_EQ(read_text(*storage, "shared/profile.json"), "v4");

  // A flush cut short before its end (the program stopped): the newest copy
  // is read, and the next flush that writes the name leaves one copy.
  write_ok(*storage, "shared/profile.json", "v5");
  // The new storage knows nothing of the unlink that the first one had pending, and finds v4 and
  // v5 side by side in the record.
  storage = open();
  ASSERT_TRUE(storage);
  EXPECT_EQ(read_text(*storage, "shared/profile.json"), "v5");
  // The leftovers are recognised from the record's own attachments: this storage wrote neither v4
  // nor v5, yet only v6 remains after the flush.
  write_ok(*storage, "shared/profile.json", "v6");
  end_flush_ok(*storage);
  EXPECT_EQ(stored("zevrindb:shared"), (Names{{"profile.json"}}));
  EXPECT_EQ(read_text(*storage, "shared/profile.json"), "v6");

  // A delete whose unlink is refused fails, and the document stays.
  fault({{"endpoint", "update_secret"},
         {"type", "answer"},
         {"status", 403},
         {"body", R"({"result_code":"access_denied"})"}});
  auto deleted = run_sync(storage->delete_("shared/profile.json"));
  clear_faults();
  ASSERT_FALSE(deleted);
  EXPECT_THAT(zsm_internal_message(deleted.error()), StartsWith("ZSM delete: "));
  // The attachment is gone only once the service accepts the unlink, so a refused delete must
  // leave the document readable.
  EXPECT_EQ(read_text(*storage, "shared/profile.json"), "v6");

  // A delete whose lookup fails fails too.
  fault({{"endpoint", "get_secret"}, {"type", "answer"}, {"status", 500}, {"body", R"({"result_code":"boom"})"}});
  deleted = run_sync(storage->delete_("shared/profile.json"));
  clear_faults();
  ASSERT_FALSE(deleted);
  EXPECT_THAT(zsm_internal_message(deleted.error()), StartsWith("ZSM lookup for delete: "));
  EXPECT_EQ(read_text(*storage, "shared/profile.json"), "v6");

  // A record the fetch cannot open may be the one of the title: no second one.
  record({{"data", {{"title", "zevrindb:hidden"}}}, {"folder", settings}, {"corrupt", "key"}});
  // The title of the damaged record cannot be read, so the storage cannot rule out that it is the
  // one it looks for. It refuses the write rather than risk two records of one title.
  auto unread = run_sync(storage->write("hidden/profile.json", bytes("x")));
  ASSERT_FALSE(unread);
  EXPECT_EQ(zsm_internal_message(unread.error()),
            "ZSM: 1 records and 0 folders shared with this application could not be read; one of them may hold "
            "'zevrindb:hidden', so no new record is created");
  // The dump shows titles in clear, so it still finds the record that the storage could not open.
  EXPECT_EQ(stored("zevrindb:hidden").size(), 1u);
}

// Which record holds a title is remembered, so a write costs the same however
// many records the vault holds; a record removed behind the storage's back is
// looked up again and the document lands in a new one.
TEST_F(ZsmStorageTest, WritesFindTheirRecordWithoutListingTheVault) {
  auto storage = open();
  ASSERT_TRUE(storage);
  write_ok(*storage, "shared/profile.json", "v1");
  end_flush_ok(*storage);
  // These records have no folder and other titles. They only make a full listing distinguishable
  // from a fetch of one record.
  for (int i = 0; i < 50; ++i) record({{"data", {{"title", "unrelated " + std::to_string(i)}, {"type", "login"}}}});
  auto before = requests_to("get_secret");
  write_ok(*storage, "shared/profile.json", "v2");
  // The uid remembered from the first write is enough to fetch the record, so the 50 others cost
  // nothing.
  EXPECT_EQ(requests_to("get_secret") - before, 1u) << "the record; no listing";
  end_flush_ok(*storage);
  EXPECT_EQ(requests_to("get_secret") - before, 2u) << "and the record again at the end of the flush";
  EXPECT_EQ(read_text(*storage, "shared/profile.json"), "v2");

  std::string uid;
  const json vault = dump();
  for (const auto& r : vault["records"]) {
    // Only one record carries the prefix at this point, so the loop ends with its uid.
    if (r["data"].value("title", "").starts_with("zevrindb:")) uid = r["uid"];
  }
  ASSERT_FALSE(uid.empty());
  // A second client deletes the record, which leaves the storage with a remembered uid that no
  // longer leads anywhere.
  auto other_device = zsm_test::bound_client(stand_in, app);
  ASSERT_TRUE(other_device.get_secrets({}));  // binds it
  const auto deleted = other_device.delete_secret({uid});
  ASSERT_TRUE(deleted) << deleted.error().display();
  // A stale uid has to read as an absent document and not as an error.
  EXPECT_EQ(read_text(*storage, "shared/profile.json"), std::nullopt);
  write_ok(*storage, "shared/profile.json", "v3");
  EXPECT_EQ(read_text(*storage, "shared/profile.json"), "v3");
  std::size_t holders = 0;
  const json after = dump();
  for (const auto& r : after["records"]) holders += r["data"].value("title", "").starts_with("zevrindb:") ? 1 : 0;
  // One holder means that the write created a single new record and that the deleted one is gone.
  EXPECT_EQ(holders, 1u);
}

// Later writes of a flush upload against the record as the earlier ones left
// it: no fetch, every earlier attachment still linked. A failed write drops
// that copy, and the next write fetches the record again.
TEST_F(ZsmStorageTest, WritesOfAFlushBuildOnEachOther) {
  auto storage = open();
  ASSERT_TRUE(storage);
  write_ok(*storage, "shared/profile.json", "p1");
  write_ok(*storage, "shared/w1/workspace.json", "w1");
  end_flush_ok(*storage);

  // Read after the first flush has ended, so the counts below cover only the second flush.
  auto fetches = requests_to("get_secret");
  const auto uploads = requests_to("upload");
  write_ok(*storage, "shared/profile.json", "p2");
  write_ok(*storage, "shared/w1/workspace.json", "w2");
  write_ok(*storage, "shared/w2/workspace.json", "x1");
  write_ok(*storage, "shared/profile.json", "p3");
  // The record is fetched once and then kept, with each upload added to the kept copy. Uploading
  // against an outdated copy could drop the attachments linked earlier in the flush.
  EXPECT_EQ(requests_to("get_secret") - fetches, 1u) << "only the first write of the flush fetches the record";
  EXPECT_EQ(requests_to("upload") - uploads, 4u);
  end_flush_ok(*storage);
  using Names = std::vector<std::vector<std::string>>;
  // Before the end the record held six attachments: p1, p2 and p3 of the profile, w1 and w2 of the
  // first workspace, and x1 of the second. Three were unlinked, which leaves one for each name.
  EXPECT_EQ(stored("zevrindb:shared"), (Names{{"profile.json", "workspace-w1.json", "workspace-w2.json"}}))
      << "the end of the flush unlinked both older profiles and the older workspace";
  for (const auto& [key, text] : {std::pair{"shared/profile.json", "p3"}, std::pair{"shared/w1/workspace.json", "w2"},
                                  std::pair{"shared/w2/workspace.json", "x1"}}) {
    EXPECT_EQ(read_text(*storage, key), text) << key;
  }

  // A failure in the middle of a flush leaves the previous document and
  // sends the next write back to the service for the record.
  write_ok(*storage, "shared/profile.json", "p4");
  fault({{"endpoint", "upload"}, {"type", "answer"}, {"status", 403}});
  // This write fails after p4 has been linked in the same flush, so p4 must survive while the
  // workspace keeps its earlier text w2.
  auto failed = run_sync(storage->write("shared/w1/workspace.json", bytes("w3")));
  clear_faults();
  ASSERT_FALSE(failed);
  EXPECT_THAT(zsm_internal_message(failed.error()), StartsWith("ZSM upload: "));
  fetches = requests_to("get_secret");
  write_ok(*storage, "shared/w2/workspace.json", "x2");
  // Only a lower bound is checked, because what matters is that the kept copy is no longer used,
  // not how many fetches replace it.
  EXPECT_GE(requests_to("get_secret") - fetches, 1u) << "the record is fetched again after the failure";
  end_flush_ok(*storage);
  // The older profile and the older second workspace are gone, so the failure in between did not
  // lose the unlinks still waiting for the end of the flush.
  EXPECT_EQ(stored("zevrindb:shared"), (Names{{"profile.json", "workspace-w1.json", "workspace-w2.json"}}));
  for (const auto& [key, text] : {std::pair{"shared/profile.json", "p4"}, std::pair{"shared/w1/workspace.json", "w2"},
                                  std::pair{"shared/w2/workspace.json", "x2"}}) {
    EXPECT_EQ(read_text(*storage, key), text) << key;
  }
}

TEST_F(ZsmStorageTest, ThrottledRequestsAreRetriedOnceAndWritesAreNot) {
  auto storage = open();
  ASSERT_TRUE(storage);
  write_ok(*storage, "shared/profile.json", "v1");
  const json throttled = {{"endpoint", "get_secret"},
                          {"type", "answer"},
                          {"status", 403},
                          {"body", R"({"result_code":"throttled","message":"Request THROTTLED by server"})"}};

  // With a count of 1 only the first request is throttled, and the retry gets the real answer.
  auto once = throttled;
  once["count"] = 1;
  fault(once);
  auto before = requests_to("get_secret");
  EXPECT_EQ(read_text(*storage, "shared/profile.json"), "v1");
  EXPECT_EQ(requests_to("get_secret") - before, 2u) << "the fetch by the remembered uid and its retry";

  // With a count of 2 the retry is throttled as well. The read then fails, and the request count
  // of 2 shows that there is no third attempt.
  auto twice = throttled;
  twice["count"] = 2;
  fault(twice);
  before = requests_to("get_secret");
  auto failed = run_sync(storage->read("shared/profile.json"));
  clear_faults();
  ASSERT_FALSE(failed);
  EXPECT_THAT(zsm_internal_message(failed.error()), ::testing::AllOf(StartsWith("ZSM read: "), HasSubstr("THROTTLED")));
  EXPECT_EQ(requests_to("get_secret") - before, 2u);

  // "throttle" alone is no throttling.
  auto near = throttled;
  near["body"] = R"({"result_code":"throttle","message":"throttle"})";
  fault(near);
  before = requests_to("get_secret");
  EXPECT_FALSE(run_sync(storage->read("shared/profile.json")));
  clear_faults();
  // The status is the same 403, so it is the wording of the answer that decides on a retry and not
  // the status.
  EXPECT_EQ(requests_to("get_secret") - before, 1u);

  // Unlinks are never retried: the throttled unlink of a delete fails it.
  auto update = throttled;
  update["endpoint"] = "update_secret";
  fault(update);
  before = requests_to("update_secret");
  auto deleted = run_sync(storage->delete_("shared/profile.json"));
  clear_faults();
  ASSERT_FALSE(deleted);
  EXPECT_THAT(zsm_internal_message(deleted.error()), HasSubstr("THROTTLED"));
  // A second request here would mean that a write had been repeated.
  EXPECT_EQ(requests_to("update_secret") - before, 1u);
}

TEST_F(ZsmStorageTest, TheStorageFolderIsTheOneTheUserNamed) {
  const std::string other = folder({{"name", "Team"}});
  // Two folders of one name, so that choosing by name cannot be settled and the message has to ask
  // for a uid.
  const std::string twin_a = folder({{"name", "Twin"}});
  const std::string twin_b = folder({{"name", "Twin"}});
  struct Case {
    std::string name;
    std::optional<std::string> configured;
    std::string chosen;   // empty: construction fails
    std::string message;  // of the failure
  };
  // An empty chosen marks a case where construction fails and message is compared in full. The
  // last case fails although four folders exist: without a configured folder only those that hold
  // records are considered, and none does yet.
  const std::vector<Case> cases = {
      {"a uid", other, other, ""},
      {"a name", "Settings", settings, ""},
      {"an unknown name", "Nowhere", "",
       "ZSM: folder 'Nowhere' (ZEVRINDB_ZSM_FOLDER) is neither the uid nor the name of a folder shared with this "
       "application"},
      {"a name of two folders", "Twin", "",
       "ZSM: 2 folders are named 'Twin'; set ZEVRINDB_ZSM_FOLDER to the uid of the one for settings"},
      {"none, no records in folders", std::nullopt, "", "ZSM: no shared folders"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto storage = ZsmStorage::new_sync(config, c.configured);
    if (c.chosen.empty()) {
      ASSERT_FALSE(storage);
      EXPECT_EQ(zsm_internal_message(storage.error()), c.message);
    } else {
      ASSERT_TRUE(storage) << zsm_internal_message(storage.error());
      EXPECT_EQ((*storage)->folder_uid(), c.chosen);
    }
  }

  // With a single record in Team, exactly one folder holds records and is chosen without being
  // named.
  record({{"data", {{"title", "a"}}}, {"folder", other}});
  auto only = ZsmStorage::new_sync(config, std::nullopt);
  ASSERT_TRUE(only) << zsm_internal_message(only.error());
  EXPECT_EQ((*only)->folder_uid(), other);

  // A second folder with records makes the choice ambiguous, so construction fails instead of
  // picking one.
  record({{"data", {{"title", "b"}}}, {"folder", settings}});
  auto several = ZsmStorage::new_sync(config, std::nullopt);
  ASSERT_FALSE(several);
  EXPECT_EQ(zsm_internal_message(several.error()),
            "ZSM: 2 folders hold records of this application; set ZEVRINDB_ZSM_FOLDER to the uid or name of the one "
            "for settings");

  // A folder below a shared one, chosen by name, takes the new records.
  const std::string sub = folder({{"name", "Below settings"}, {"parent", settings}});
  auto below = ZsmStorage::new_sync(config, "Below settings");
  ASSERT_TRUE(below) << zsm_internal_message(below.error());
  EXPECT_EQ((*below)->folder_uid(), sub);
  ASSERT_TRUE(run_sync((*below)->write("shared/profile.json", bytes("doc"))));
  const json vault = dump();
  const auto created =
      std::ranges::find_if(vault["records"], [](const json& r) { return r["data"]["title"] == "zevrindb:shared"; });
  ASSERT_NE(created, vault["records"].end());
  // The new record lands in the subfolder itself and not in the shared folder above it.
  EXPECT_EQ((*created)["folder"], sub);
}

TEST_F(ZsmStorageTest, ANestedFolderVaultUsesExistingRecordsAndCreatesNone) {
  // The classic storage creates the shared record first, since the nested one opened below cannot
  // create it.
  auto classic = open();
  ASSERT_TRUE(classic);
  write_ok(*classic, "shared/profile.json", "v1");

  // The first fetch lists no classic shared folders.
  fault({{"endpoint", "get_secret"}, {"type", "patch"}, {"set", {{"folders", json::array()}}}});
  auto storage = open(settings);
  // Cleared right after opening, so later fetches list the folders again. The storage still
  // reports itself as nested, because that was settled when it was opened.
  clear_faults();
  ASSERT_TRUE(storage);
  EXPECT_TRUE(storage->is_zevrin_drive());

  EXPECT_EQ(read_text(*storage, "shared/profile.json"), "v1");
  // Writing into an existing record needs no folder to create in, so it works in this mode.
  write_ok(*storage, "shared/profile.json", "v2");
  EXPECT_EQ(read_text(*storage, "shared/profile.json"), "v2");
  auto refused = run_sync(storage->write("fresh/profile.json", bytes("x")));
  ASSERT_FALSE(refused);
  EXPECT_THAT(
      zsm_internal_message(refused.error()),
      ::testing::AllOf(
          StartsWith("ZSM storage is not yet supported for Nested Shared Subfolders."),
          HasSubstr("(Record 'zevrindb:fresh' not found and cannot be created in a Nested Shared Subfolder.)")));
  // The refusal comes before anything is created, so the vault holds no record of that title.
  EXPECT_TRUE(stored("zevrindb:fresh").empty());
}

TEST_F(ZsmStorageTest, StartUpBuildsItFromTheEnvironmentWithoutLoggingTheConfiguration) {
  zevrindb::testing::ScopedEnv storage_kind("ZEVRINDB_STORAGE", "zsm");
  zevrindb::testing::ScopedEnv folder_env("ZEVRINDB_ZSM_FOLDER", "Settings");
  zevrindb::testing::ScopedEnv config_env("ZEVRINDB_ZSM_CONFIG", config);
  // Capturing starts before the storage is built, so the messages of start-up are checked too.
  core::logging::LogCapture capture;
  auto built = StorageConfig::from_env().build();
  ASSERT_TRUE(built) << zsm_internal_message(built.error());
  EXPECT_EQ((*built)->backend_name(), "zsm");
  ASSERT_TRUE(run_sync((*built)->write("shared/profile.json", bytes("doc"))));

  std::vector<std::string> messages;
  const std::string app_key = dump()["app_key"];
  for (const auto& event : capture.events()) {
    messages.push_back(event.message);
    std::string all = event.message;
    // Secrets could also slip out through the fields, so these are joined to the message before
    // the search.
    for (const auto& [name, value] : event.fields) all += " " + name + "=" + value;
    EXPECT_EQ(all.find(config), std::string::npos) << all;
    EXPECT_EQ(all.find(app_key), std::string::npos) << all;
  }
  // Without this check the loop above would also pass on an empty capture.
  EXPECT_THAT(messages, ::testing::IsSupersetOf({"Storage: initializing ZSM (Zevrin Secrets Manager)...",
                                                 "ZSM storage ready", "Storage: ZSM ready", "ZSM: wrote attachment"}));

  // A configuration that is no store fails, naming the cause, never the text.
  for (const std::string broken :
       {"not-a-config", R"({"privateKey": "secret-key-material)", R"({"clientId": ["secret-key-material"]})",
        R"({"clientId": "x", "secret-key-material"})"}) {
    SCOPED_TRACE(broken);
    // Lives for one round and hides the working configuration set above, so each broken text is
    // tried on its own.
    zevrindb::testing::ScopedEnv broken_env("ZEVRINDB_ZSM_CONFIG", broken);
    auto refused = StorageConfig::from_env().build();
    ASSERT_FALSE(refused);
    EXPECT_THAT(zsm_internal_message(refused.error()), ::testing::StartsWith("ZSM config: "));
    // Error messages of JSON parsers often quote the text they stopped at. The marker sits in an
    // unfinished string, in a value of the wrong type and in a key without a value, so each kind
    // of failure is tried.
    EXPECT_EQ(zsm_internal_message(refused.error()).find("secret-key-material"), std::string::npos);
    EXPECT_EQ(zsm_internal_message(refused.error()).find("not-a-config"), std::string::npos);
  }
}

}  // namespace
}  // namespace zevrindb::storage
