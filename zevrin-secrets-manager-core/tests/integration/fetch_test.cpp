// Record fetch, binding completion, attachments and the folder listing against
// the local stand-in service.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "zevrin_secrets_manager_core/dto/dtos.hpp"
#include "zevrin_secrets_manager_core/testing/standin.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"

namespace zsm = zevrin_secrets_manager_core;
using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;
using zsm::ZSMRErrorKind;
using zsm::core::SecretsManager;
using zsm::dto::QueryOptions;
using zsm::storage::ConfigKeys;

namespace {

// Log target that the tests listen to when they check what a fetch reports.
constexpr const char* kCoreTarget = "zevrin_secrets_manager_core::core::core";

// Copies the secret into an ordinary string, which the test macros can compare and print.
std::string text(const zsm::SecretString& secret) { return std::string(secret.begin(), secret.end()); }

// The optional that comes back is empty when the key isn't stored, which lets a test ask for
// presence as well as for the value.
std::optional<std::string> stored(const SecretsManager& client, ConfigKeys key) {
  return client.config.get(key).value();
}

json dict_json(const zsm::dto::SecretJsonMap& dict, std::string_view member) {
  const auto found = dict.find(member);
  return found == dict.end() ? json() : json::parse(text(found->second.dump()));
}

// An application with a shared folder, a sub-folder and a sub-sub-folder, a
// direct record with an attachment and a link, and one record in each folder.
struct Fixture {
  // The members are initialised in the order they are declared, and each initialiser uses earlier
  // ones: the application comes before its folders, a parent before its child, and in_shared
  // before the record that links to it. Reordering them would use strings that don't exist yet.
  const zsm_test::StandIn& stand_in;
  std::string app = stand_in.create_app();
  std::string shared = folder({{"name", "Shared"}});
  std::string sub = folder({{"name", "Sub"}, {"parent", shared}});
  std::string sub_sub = folder({{"name", "SubSub"}, {"parent", sub}});
  std::string in_shared = record({{"data", data("In shared", "login")}, {"folder", shared}, {"revision", 3}});
  // The spaces around the title are deliberate: they show later that the client trims titles. The
  // type of in_sub has spaces as well, and those have to survive.
  std::string direct =
      record({{"data", data("  Direct  ", "login")},
              {"revision", 9},
              {"editable", false},
              {"links", {{{"recordUid", in_shared}, {"is_launch_credential", true}, {"is_admin", false}}}}});
  std::string in_sub = record({{"data", data("In sub", " databaseCredentials ")}, {"folder", sub}});
  std::string in_sub_sub = record({{"data", data("In sub-sub", "login")}, {"folder", sub_sub}});
  // Ends in two control bytes, so a download that treats the content as plain text would be
  // noticed. Base64 lets these bytes travel inside the JSON request.
  std::string content = zsm::utils::bytes_to_base64(zsm::utils::string_to_bytes("attachment bytes \x01\x02"));
  json file = stand_in.control("POST", "/apps/" + app + "/records/" + direct + "/files",
                               {{"name", "notes.txt"}, {"type", "text/plain"}, {"content_base64", content}});

  // Builds the password from the title, so every record has its own secret and a mix-up between
  // records shows.
  static json data(const std::string& title, const std::string& type) {
    return {{"title", title},
            {"type", type},
            {"fields", {{{"type", "login"}, {"value", {"admin"}}}, {{"type", "password"}, {"value", {"pw-" + title}}}}},
            {"custom", json::array()},
            {"notes", "n"}};
  }
  std::string folder(const json& body) const {
    return stand_in.control("POST", "/apps/" + app + "/folders", body)["folder_uid"];
  }
  std::string record(const json& body) const {
    return stand_in.control("POST", "/apps/" + app + "/records", body)["record_uid"];
  }
  json dump() const { return stand_in.control("GET", "/apps/" + app + "/dump"); }
  // Keeps the logged requests of one endpoint in the order of the log, so tests can pick them by
  // position or count them before and after a call.
  std::vector<json> requests(std::string_view endpoint) const {
    std::vector<json> kept;
    for (auto& request : stand_in.requests(app)) {
      if (request["endpoint"] == endpoint) kept.push_back(std::move(request));
    }
    return kept;
  }
};

class ZsmFetchTest : public testing::Test {
 protected:
  const zsm_test::StandIn& stand_in = zsm_test::StandIn::shared();
  // Declared after stand_in because it is constructed from that reference.
  zsm_test::StandInScope scope{stand_in};

  // A client whose binding is complete.
  SecretsManager bound(const Fixture& fixture) {
    // The helper's client has not finished binding; the fetch on the next line does that. It
    // leaves get_secret requests in the log, so tests that count them have to take a starting
    // number afterwards. The check is an EXPECT because ASSERT can't be used in a function that
    // returns a value.
    auto client = zsm_test::bound_client(stand_in, fixture.app);
    EXPECT_TRUE(client.get_secrets({}));
    return client;
  }
};

TEST_F(ZsmFetchTest, CompletesTheBindingOnTheFirstFetch) {
  Fixture fixture{stand_in};
  auto client = zsm_test::bound_client(stand_in, fixture.app);
  // Starting state: the client key is stored and the application key is not. The end of the test
  // expects the reverse.
  ASSERT_TRUE(stored(client, ConfigKeys::KeyClientKey));
  ASSERT_FALSE(stored(client, ConfigKeys::KeyAppKey));

  // One call leads to two requests. The first sends the public key and obtains the application
  // key, and the second fetches again as a bound client; only the second answer reaches the
  // caller.
  auto response = client.get_secrets_full_response({});
  ASSERT_TRUE(response) << response.error();
  EXPECT_FALSE(response->just_bound) << "the second answer is returned";
  EXPECT_EQ(response->records.size(), 4u);

  const auto requests = fixture.requests("get_secret");
  ASSERT_EQ(requests.size(), 2u);
  const auto first = json::parse(requests[0]["payload"].get<std::string>());
  const auto second = json::parse(requests[1]["payload"].get<std::string>());
  ASSERT_TRUE(first["publicKey"].is_string());
  EXPECT_EQ(first["publicKey"].get<std::string>().size(), 88u);
  EXPECT_TRUE(second["publicKey"].is_null());

  const auto dump = fixture.dump();
  EXPECT_EQ(stored(client, ConfigKeys::KeyAppKey), dump["app_key"].get<std::string>());
  EXPECT_EQ(stored(client, ConfigKeys::KeyOwnerPublicKey), dump["owner_public_key"].get<std::string>());
  // Once the application key is stored, the client key has done its work and must be gone from the
  // configuration.
  EXPECT_FALSE(stored(client, ConfigKeys::KeyClientKey));
}

TEST_F(ZsmFetchTest, RecordsAndFoldersEqualTheStandInsVault) {
  Fixture fixture{stand_in};
  auto client = bound(fixture);
  // The three options are the record filter, the folder filter and the request for links. Without
  // the last one set, the check of the links below would have nothing to stand on.
  auto response = client.get_secrets_full_response_with_options(QueryOptions{{}, {}, true});
  ASSERT_TRUE(response) << response.error();
  EXPECT_TRUE(response->dropped_records.empty());
  EXPECT_TRUE(response->dropped_folders.empty());
  ASSERT_TRUE(response->app_data);
  EXPECT_EQ(response->app_data->title, "ZSM stand-in application");
  EXPECT_GT(response->expires_on, 0);

  const auto dump = fixture.dump();
  ASSERT_EQ(response->records.size(), 4u);
  // The direct record was created after in_shared, so its place comes from the way the answer is
  // read and not from the order of creation.
  EXPECT_EQ(response->records[0].uid, fixture.direct) << "the direct record comes first";
  // Only the shared folder is listed here, although records from both folders below it are
  // returned.
  ASSERT_EQ(response->folders.size(), 1u);
  EXPECT_EQ(response->folders[0].folder_uid, fixture.shared);
  for (const auto& expected : dump["records"]) {
    const std::string uid = expected["uid"];
    SCOPED_TRACE(uid);
    const auto found = std::ranges::find(response->records, uid, &zsm::dto::Record::uid);
    ASSERT_NE(found, response->records.end());
    std::string title = expected["data"]["title"];
    // Trims the expected title the way the client does: "  Direct  " first loses its two leading
    // spaces and then everything after the last letter. The type on the line after the title check
    // is compared untrimmed.
    title.erase(0, title.find_first_not_of(' '));
    title.erase(title.find_last_not_of(' ') + 1);
    EXPECT_EQ(found->title, title);
    EXPECT_EQ(found->record_type, expected["data"]["type"].get<std::string>());
    EXPECT_EQ(dict_json(found->record_dict(), "fields"), expected["data"]["fields"]);
    EXPECT_EQ(found->revision, expected["revision"]);
    EXPECT_EQ(found->is_editable, expected["editable"]);
    const bool in_folder = !expected["folder"].is_null();
    // folder_uid names the shared folder at the top even for a record deeper down, and
    // inner_folder_uid names the folder the record is really in. A record in SubSub thus has
    // Shared and SubSub, one in Shared has no inner folder, and a direct record has an empty
    // folder_uid.
    EXPECT_EQ(found->folder_uid, in_folder ? fixture.shared : "");
    const bool in_sub_folder = in_folder && expected["folder"] != fixture.shared;
    EXPECT_EQ(found->inner_folder_uid, in_sub_folder ? std::optional<std::string>(expected["folder"]) : std::nullopt);
  }

  const auto& direct = response->records[0];
  ASSERT_TRUE(direct.password);
  // The password was built from the untrimmed title, so its inner spaces prove that trimming is
  // limited to the title.
  EXPECT_EQ(text(*direct.password), "pw-  Direct  ");
  ASSERT_EQ(direct.links.size(), 1u);
  EXPECT_EQ(direct.links[0].at("recordUid"), fixture.in_shared);
  // The link's flags arrive as base64 of a JSON text, while the uid of the linked record is
  // readable as it is.
  const auto flags = zsm::utils::base64_to_bytes(direct.links[0].at("data").get<std::string>()).value();
  EXPECT_EQ(json::parse(flags.begin(), flags.end()), json({{"is_launch_credential", true}, {"is_admin", false}}));
  ASSERT_EQ(direct.files.size(), 1u);
  EXPECT_EQ(direct.files[0].name, "notes.txt");
  EXPECT_EQ(direct.files[0].file_uid, fixture.file["file_uid"].get<std::string>());
  EXPECT_EQ(direct.files[0].http_client, client.http_client) << "downloads share the client's connection";

  // The search uses the trimmed title and respects case. Finding nothing is a success with an
  // empty value, which is why the result is checked on two levels.
  auto by_title = client.get_secret_by_title("Direct");
  ASSERT_TRUE(by_title) << by_title.error();
  ASSERT_TRUE(*by_title);
  EXPECT_EQ((*by_title)->uid, fixture.direct);
  EXPECT_FALSE(client.get_secret_by_title("direct").value());
}

TEST_F(ZsmFetchTest, SendsTheFiltersAsGiven) {
  Fixture fixture{stand_in};
  auto client = bound(fixture);
  // Binding has already left requests in the log, so the three calls below are found relative to
  // this count.
  const auto before = fixture.requests("get_secret").size();
  ASSERT_EQ(client.get_secrets({fixture.in_sub})->size(), 1u);
  ASSERT_TRUE(client.get_secrets_with_options(QueryOptions{{}, {}, false}));
  auto in_folder = client.get_secrets_with_options(QueryOptions{{}, {fixture.shared}, true});
  ASSERT_TRUE(in_folder);
  // The filter on the shared folder also brings the records of its sub-folders: in_shared, in_sub
  // and in_sub_sub, but not the direct record.
  EXPECT_EQ(in_folder->size(), 3u);

  const auto requests = fixture.requests("get_secret");
  ASSERT_EQ(requests.size(), before + 3);
  // An empty filter has to be sent as null and not as an empty list, and requestLinks stays null
  // unless the caller sets it, so false and unset are different on the wire.
  const json expected[] = {
      {{"publicKey", nullptr},
       {"requestedRecords", {fixture.in_sub}},
       {"requestedFolders", nullptr},
       {"requestLinks", nullptr}},
      {{"publicKey", nullptr}, {"requestedRecords", nullptr}, {"requestedFolders", nullptr}, {"requestLinks", false}},
      {{"publicKey", nullptr},
       {"requestedRecords", nullptr},
       {"requestedFolders", {fixture.shared}},
       {"requestLinks", true}},
  };
  // The request just before the three is the unfiltered fetch that ended the binding.
  const auto first_all = json::parse(requests[before - 1]["payload"].get<std::string>());
  EXPECT_TRUE(first_all["requestedRecords"].is_null());
  EXPECT_TRUE(first_all["requestLinks"].is_null());
  for (std::size_t i = 0; i < 3; ++i) {
    auto payload = json::parse(requests[before + i]["payload"].get<std::string>());
    // These two members depend on the build and the client, so they are removed. All that remains
    // must match exactly, and an extra member would fail the comparison.
    payload.erase("clientVersion");
    payload.erase("clientId");
    EXPECT_EQ(payload, expected[i]) << i;
  }
}

TEST_F(ZsmFetchTest, LeavesOutWhatDoesNotOpenAndListsIt) {
  Fixture fixture{stand_in};
  // Three kinds of damage: a record whose data doesn't open, one whose key doesn't open, and a
  // folder whose key doesn't open and so takes its intact record down with it.
  const auto bad_sub =
      fixture.record({{"data", Fixture::data("bad", "login")}, {"folder", fixture.sub}, {"corrupt", "data"}});
  const auto bad_direct = fixture.record({{"data", Fixture::data("bad direct", "login")}, {"corrupt", "key"}});
  const auto closed = fixture.folder({{"name", "Closed"}, {"corrupt", "key"}});
  const auto in_closed = fixture.record({{"data", Fixture::data("in closed", "login")}, {"folder", closed}});
  auto client = zsm_test::bound_client(stand_in, fixture.app);

  // Starts listening before the fetch, and to the module that decrypts records, because the
  // messages checked at the end are written there.
  zsm_test::LevelLog log("zevrin_secrets_manager_core::dto::dtos");
  auto response = client.get_secrets_full_response({});
  ASSERT_TRUE(response) << response.error();
  // The four records of the fixture still arrive: damage to one entry must not fail the whole
  // fetch.
  EXPECT_EQ(response->records.size(), 4u);
  for (const auto& record : response->records) EXPECT_NE(record.title, "bad");
  ASSERT_EQ(response->dropped_records.size(), 3u);
  // Dropped records follow the same order as good ones, direct ones first, although bad_direct was
  // created after bad_sub.
  const auto& direct = response->dropped_records[0];
  EXPECT_EQ(direct.record_uid, bad_direct);
  EXPECT_EQ(direct.folder_uid, "");
  const auto& sub = response->dropped_records[1];
  EXPECT_EQ(sub.record_uid, bad_sub);
  // A dropped record is located like a good one, with the shared folder and the inner folder
  // apart.
  EXPECT_EQ(sub.folder_uid, fixture.shared);
  EXPECT_EQ(sub.inner_folder_uid, fixture.sub);
  EXPECT_EQ(response->dropped_records[2].record_uid, in_closed);
  EXPECT_EQ(response->dropped_records[2].folder_uid, closed);
  EXPECT_EQ(response->dropped_folders, std::vector<std::string>{closed});
  EXPECT_EQ(response->folders.size(), 1u);
  // The log tells a key that didn't open from data that didn't, and ends with the uid, so the
  // damaged record can be found.
  EXPECT_TRUE(std::ranges::any_of(log.lines(), [&](const std::string& l) {
    return l.starts_with("error|Error decrypting record key: ") && l.ends_with(" - Record UID: " + bad_direct);
  }));
  EXPECT_TRUE(std::ranges::any_of(log.lines(), [&](const std::string& l) {
    return l.starts_with("error|Error decrypting record data: ") && l.ends_with(" - Record UID: " + bad_sub);
  }));
}

TEST_F(ZsmFetchTest, ApplicationDataAndWarnings) {
  Fixture fixture{stand_in};
  auto client = bound(fixture);

  // Application data that can't be decrypted fails the whole fetch. Data that decrypts but has the
  // wrong shape, as in the next step, is only logged, and the response comes back without it.
  stand_in.set_faults(fixture.app, {{"app_data_corrupt", true}});
  auto corrupt = client.get_secrets({});
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().kind(), ZSMRErrorKind::CryptoError);

  stand_in.set_faults(fixture.app, {{"app_data_corrupt", false}, {"app_data_text", R"({"title": 5})"}});
  {
    zsm_test::LevelLog log(kCoreTarget);
    auto response = client.get_secrets_full_response({});
    ASSERT_TRUE(response) << response.error();
    EXPECT_FALSE(response->app_data);
    EXPECT_TRUE(std::ranges::any_of(
        log.lines(), [](const std::string& l) { return l.starts_with("error|Error parsing app data: "); }));
  }
  stand_in.set_faults(fixture.app, {{"app_data_text", nullptr}});

  // Alters just the next get_secret answer. One is enough because a bound client sends a single
  // request per fetch.
  const auto patched = [&](const json& patch) {
    stand_in.set_faults(fixture.app, {{"faults",
                                       {{{"endpoint", "get_secret"},
                                         {"type", "patch"},
                                         {"count", 1},
                                         {"set", patch.value("set", json::object())},
                                         {"remove", patch.value("remove", json::array())}}}}});
  };
  struct Case {
    std::string name;
    json patch;
    std::vector<std::string> lines;  // the log lines of the fetch, in order, without the debug counts
    std::optional<std::string> warnings;
    // Serves as a switch: 0 demands an expiry of exactly zero, anything else a positive one.
    std::int64_t expires_on_min;
  };
  // Warnings given as a list are logged one by one but not handed to the caller, whereas a single
  // text is both logged and returned. When the answer has no expiry, the response reports 0.
  const std::vector<Case> cases = {
      {"an array",
       {{"set", {{"warnings", {"w1", "w2"}}}}},
       {"warning|Warning shown while fetching secrets: `w1`", "warning|Warning shown while fetching secrets: `w2`",
        "info|No warnings"},
       std::nullopt,
       1},
      {"a text", {{"set", {{"warnings", "w"}}}}, {"info|No warnings found when pulling secrets", "warning|w"}, "w", 1},
      {"none, nor an expiry",
       {{"remove", {"expiresOn"}}},
       {"info|No warnings found when pulling secrets"},
       std::nullopt,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    patched(c.patch);
    zsm_test::LevelLog log(kCoreTarget);
    auto response = client.get_secrets_full_response({});
    ASSERT_TRUE(response) << response.error();
    std::vector<std::string> lines;
    // Drops the lines these cases don't deal with, so that the rest can be compared as a whole,
    // order included.
    for (const auto& line : log.lines()) {
      if (!line.starts_with("debug|") && !line.starts_with("info|Successfully") &&
          !line.starts_with("info|signature")) {
        lines.push_back(line);
      }
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(response->warnings, c.warnings);
    if (c.expires_on_min == 0) {
      EXPECT_EQ(response->expires_on, 0);
    } else {
      EXPECT_GT(response->expires_on, 0);
    }
  }
}

TEST_F(ZsmFetchTest, AnswersOfOpenShapesFailNamingTheMember) {
  Fixture fixture{stand_in};
  auto client = bound(fixture);
  struct Case {
    json set;
    json remove;
    std::string member;
  };
  // Each row spoils one member of an otherwise good answer, by removing it or giving it another
  // type. The error must name that member, so a bad answer can be traced to its cause.
  const std::vector<Case> cases = {
      {json::object(), {"records"}, "'records'"},
      {json::object(), {"folders"}, "'folders'"},
      {{{"appData", 5}}, json::array(), "'appData'"},
      {{{"expiresOn", "soon"}}, json::array(), "'expiresOn'"},
      {{{"warnings", {"w", 1}}}, json::array(), "'warnings'"},
      // The binding is complete, so no client key is left to open it.
      {{{"encryptedAppKey", "AAAAAAAAAAAAAAAAAAAA"}}, json::array(), "'encryptedAppKey'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    // No count is given here, and the fetch after the loop succeeds without clearing anything:
    // such a patch is used up by one answer.
    stand_in.set_faults(
        fixture.app,
        {{"faults", {{{"endpoint", "get_secret"}, {"type", "patch"}, {"set", c.set}, {"remove", c.remove}}}}});
    auto records = client.get_secrets({});
    ASSERT_FALSE(records);
    EXPECT_THAT(records.error().message(), HasSubstr(c.member));
  }
  EXPECT_TRUE(client.get_secrets({})) << "the client goes on working";
}

TEST_F(ZsmFetchTest, DownloadsAttachments) {
  Fixture fixture{stand_in};
  auto client = bound(fixture);
  auto records = client.get_secrets({fixture.direct});
  ASSERT_TRUE(records && records->size() == 1u);
  // Holds a reference, not a copy, so the content cached by the first read stays in the record for
  // the second.
  auto& file = (*records)[0].files.at(0);
  const auto downloads = [&] { return fixture.requests("download").size(); };

  auto content = file.get_file_data();
  ASSERT_TRUE(content) << content.error();
  EXPECT_EQ(zsm::utils::bytes_to_base64(*content), fixture.content);
  EXPECT_EQ(downloads(), 1u);
  ASSERT_TRUE(file.get_file_data());
  EXPECT_EQ(downloads(), 1u) << "the second read comes from the cache";

  struct Case {
    std::string name;
    std::string url;
    json fault;
    ZSMRErrorKind kind;
    std::string message;
    std::size_t requests;
  };
  const std::string url = file.get_url();
  // Cuts the address after its last slash, so another file name can be appended on the same
  // server.
  const std::string base = url.substr(0, url.rfind('/') + 1);
  // Skipping five characters turns "https" into "http" for the second row. The last column
  // concerns the downloads logged for this application: with 0 the log must not grow, otherwise it
  // must grow by at least that many. The unknown file is answered with 404 and adds no entry.
  const std::vector<Case> cases = {
      {"a missing file", base + "nope", nullptr, ZSMRErrorKind::HTTPError,
       "HTTP request failed with status: 404 Not Found", 0},
      {"plain http", "http" + url.substr(5), nullptr, ZSMRErrorKind::FileError, "Failed to fetch file: ", 0},
      {"a body that does not open",
       url,
       {{"endpoint", "download"}, {"type", "garbage"}},
       ZSMRErrorKind::CryptoError,
       "Failed to decrypt file: ",
       1},
      // libcurl sends once more when a reused connection dies, so every try drops.
      {"a dropped connection",
       url,
       {{"endpoint", "download"}, {"type", "drop"}, {"count", "always"}},
       ZSMRErrorKind::FileError,
       "Failed to fetch file: ",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy and empties its cached content; otherwise the read would be answered from
    // memory and no case would reach the network.
    auto fresh = (*records)[0].files.at(0);
    fresh.file_data.clear();
    fresh.url = c.url;
    if (!c.fault.is_null()) stand_in.set_faults(fixture.app, {{"faults", {c.fault}}});
    const auto before = downloads();
    auto failed = fresh.get_file_data();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), c.kind) << failed.error();
    EXPECT_THAT(failed.error().message(), StartsWith(c.message));
    if (c.requests == 0) {
      EXPECT_EQ(downloads(), before) << "nothing was sent";
    } else {
      // Checks a lower bound only, because the transfer library may repeat a request on its own.
      EXPECT_GE(downloads(), before + c.requests);
    }
    // Clears the faults after each case, since the dropped connection is set to "always" and would
    // spoil later downloads.
    stand_in.control("DELETE", "/apps/" + fixture.app + "/faults");
  }
}

TEST_F(ZsmFetchTest, DownloadsThroughTheClientsProxy) {
  Fixture fixture{stand_in};
  auto options = zsm::core::ClientOptions::new_client_options(zsm::storage::InMemoryKeyValueStorage());
  options.token = zsm::SecretString(stand_in.issue_token(fixture.app)["token"].get<std::string>());
  // The user name and password go into the proxy address, so the fetch and the download both have
  // to carry them along.
  options.proxy_url = zsm::SecretString(stand_in.proxy_url(stand_in.info()["proxy_user"].get<std::string>(),
                                                           stand_in.info()["proxy_password"].get<std::string>()));
  auto client = SecretsManager::create(std::move(options));
  ASSERT_TRUE(client) << client.error();
  auto records = client->get_secrets({fixture.direct});
  ASSERT_TRUE(records) << records.error();
  auto& file = records->at(0).files.at(0);
  // The file keeps the proxy address itself, which the last part of this test depends on.
  ASSERT_TRUE(file.proxy_url);
  ASSERT_TRUE(file.get_file_data());

  const auto downloads = fixture.requests("download");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_TRUE(downloads[0]["via_proxy"].get<bool>());
  const auto attempts = stand_in.control("GET", "/proxy-log")["attempts"];
  // The proxy's own log confirms that it accepted the configured user, which the flag on the
  // download alone would not show.
  EXPECT_TRUE(std::ranges::any_of(attempts, [&](const json& a) {
    return a["verdict"] == "accepted" && a["user"] == stand_in.info()["proxy_user"];
  }));

  // A file that lost its client builds one that still uses the proxy.
  auto detached = records->at(0).files.at(0);
  detached.file_data.clear();
  detached.http_client.reset();
  ASSERT_TRUE(detached.get_file_data());
  const auto again = fixture.requests("download");
  ASSERT_EQ(again.size(), 2u);
  EXPECT_TRUE(again[1]["via_proxy"].get<bool>());
}

TEST_F(ZsmFetchTest, ListsFoldersWithKeysAndNames) {
  Fixture fixture{stand_in};
  // Two folders without data, one at the top and one below Shared, since the two levels yield
  // different keys in that case.
  const auto no_data = fixture.folder({{"name", "Hidden"}, {"data", false}});
  const auto sub_no_data = fixture.folder({{"name", "Hidden sub"}, {"parent", fixture.shared}, {"data", false}});
  // A client that is not bound yet completes its binding from the listing.
  auto client = zsm_test::bound_client(stand_in, fixture.app);
  auto folders = client.get_folders();
  ASSERT_TRUE(folders) << folders.error();
  EXPECT_TRUE(stored(client, ConfigKeys::KeyAppKey));

  const auto dump = fixture.dump();
  // Shared, Sub and SubSub from the fixture plus the two folders added above.
  ASSERT_EQ(folders->size(), 5u);
  EXPECT_TRUE((*folders)[0].parent_uid.empty()) << "shared folders come first";
  for (const auto& expected : dump["folders"]) {
    const std::string uid = expected["uid"];
    SCOPED_TRACE(expected["name"].get<std::string>());
    const auto found = std::ranges::find(*folders, uid, &zsm::dto::ZevrinFolder::folder_uid);
    ASSERT_NE(found, folders->end());
    EXPECT_EQ(found->parent_uid, expected["parent"].is_null() ? "" : expected["parent"].get<std::string>());
    const auto key = zsm::utils::base64_to_bytes(expected["key"].get<std::string>()).value();
    if (uid == sub_no_data) {
      // Without data the sub-folder's key keeps the padding of its CBC envelope.
      EXPECT_TRUE(found->name.empty());
      // A 32-byte key fills two blocks of 16 bytes, and the padding then adds a whole third one,
      // which makes 48. The real key is the beginning of it.
      ASSERT_EQ(found->folder_key.size(), 48u);
      EXPECT_TRUE(std::equal(key.begin(), key.end(), found->folder_key.begin()));
    } else {
      EXPECT_EQ(found->name, uid == no_data ? "" : expected["name"].get<std::string>());
      EXPECT_EQ(found->folder_key, key);
    }
  }

  // A sub-folder's key is opened with that of its shared folder, so the listing depends on shared
  // folders arriving first. In the reverse order it must fail and not return folders without keys.
  stand_in.set_faults(fixture.app, {{"sub_folders_first", true}});
  auto reversed = client.get_folders();
  ASSERT_FALSE(reversed);
  EXPECT_EQ(reversed.error().kind(), ZSMRErrorKind::CryptoError);
}

TEST_F(ZsmFetchTest, AParentCycleEndsTheListingWithAnError) {
  Fixture fixture{stand_in};
  // Sub and sub-sub name each other as parent.
  stand_in.control("POST", "/apps/" + fixture.app + "/folders/" + fixture.sub + "/parent",
                   {{"parent", fixture.sub_sub}});
  // Binding still works with the cycle in place, so the error below belongs to the folder listing
  // alone.
  auto client = bound(fixture);
  auto folders = client.get_folders();
  ASSERT_FALSE(folders);
  EXPECT_EQ(folders.error().kind(), ZSMRErrorKind::CryptoError);

  // The same cycle in its smallest form: a names b and b names a. Folder "a" even has a decrypted
  // key, but the search must not accept it, because "a" has a parent and so isn't a shared folder
  // at the top. It has to end with no key instead of going round.
  std::vector<nlohmann::json> raw = {{{"folderUid", "a"}, {"parent", "b"}}, {{"folderUid", "b"}, {"parent", "a"}}};
  zsm::dto::ZevrinFolder decrypted;
  decrypted.folder_uid = "a";
  decrypted.folder_key = zsm::SecretBytes(32, 1);
  EXPECT_FALSE(SecretsManager::get_shared_folder_key({decrypted}, raw, "a"));
}

TEST_F(ZsmFetchTest, AnApplicationWithoutFoldersListsNone) {
  Fixture fixture{stand_in};
  // A second, empty application beside the fixture's. Its listing must be a success with no
  // entries, and none of the other application's folders may appear in it.
  const auto app = stand_in.create_app();
  auto client = zsm_test::bound_client(stand_in, app);
  auto folders = client.get_folders();
  ASSERT_TRUE(folders) << folders.error();
  EXPECT_TRUE(folders->empty());
}

}  // namespace
