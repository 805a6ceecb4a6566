// Records, attachments and folders built from the objects of the service's
// answers, every ciphertext sealed by the stand-in from clear text.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "zevrin_secrets_manager_core/dto/dtos.hpp"
#include "zevrin_secrets_manager_core/testing/standin.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"

namespace zsm = zevrin_secrets_manager_core;
using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;
using zsm::ZSMRErrorKind;
using zsm::dto::Folder;
using zsm::dto::JsonMap;
using zsm::dto::Record;
using zsm::dto::ZevrinFile;
using zsm::dto::ZevrinFolder;

namespace {

// Log target handed to LevelLog by the tests that check logging. The lines it collects read as
// level, bar and message, for example "error|Not a folder".
constexpr const char* kDtoLogTarget = "zevrin_secrets_manager_core::dto::dtos";

zsm::SecretBytes key_of(const std::string& base64) { return zsm::utils::base64_to_bytes(base64).value(); }
// Copies the secret's characters into an ordinary string, so that they can be compared with
// expected text or parsed as JSON.
std::string plain_text(const zsm::SecretString& secret) { return std::string(secret.begin(), secret.end()); }
JsonMap map_of(const json& object) { return zsm::dto::json_object_to_map(object); }

// Gives each test a small chain of keys and the means to seal with them. gtest builds a new
// fixture object for every test, so keys are not shared between tests. stand_in is declared first
// because the key members below call it while they are being initialised.
class ZsmObjectsTest : public testing::Test {
 protected:
  const zsm_test::StandIn& stand_in = zsm_test::StandIn::shared();
  // Seals a throwaway text without naming a key and keeps only the key reported in the answer; the
  // envelope is dropped.
  std::string fresh_key() const { return stand_in.seal("k")["key"]; }
  // Seals one key under another. The envelope opens to the key's raw bytes, not to its base64
  // text: the record tests compare the opened key with key_of(record_key).
  std::string wrap(const std::string& key, const std::string& under) const {
    return stand_in.seal_bytes(key, under)["envelope"];
  }
  std::string seal(const json& value, const std::string& under) const {
    return stand_in.seal(value.is_string() ? value.get<std::string>() : value.dump(), under)["envelope"];
  }

  // wrapping takes the place of the key the caller already holds, record_key is sealed under it,
  // and the record's data is sealed under record_key. other belongs to no chain and serves the
  // cases in which something must fail to open.
  const std::string wrapping = fresh_key();
  const std::string record_key = fresh_key();
  const std::string other = fresh_key();
};

// Runs answer objects through Record::new_from_json and checks what each field becomes when its
// input is padded, missing, blank, too large or of the wrong type. In the case with two password
// fields the first has an empty value array, so the password stays unset although the second holds
// "late".
TEST_F(ZsmObjectsTest, BuildsRecordsFromRecordObjects) {
  // Title and type are both padded with spaces on purpose: the first case shows that the title is
  // trimmed and the type is not.
  const json login = {{"title", "  Prod DB  "},
                      {"type", " login "},
                      {"notes", "n"},
                      {"fields", {{{"type", "password"}, {"value", {"pw"}}}}}};
  struct Case {
    std::string name;
    json object;
    // Uid of the folder, given as the third argument of new_from_json. A blank text has the same
    // effect as nullopt: no folder uid is set.
    std::optional<std::string> folder;
    std::function<void(const Record&)> check;
  };
  const std::vector<Case> cases = {
      {"a full record",
       {{"recordUid", "  u1 "},
        {"recordKey", wrap(record_key, wrapping)},
        {"data", seal(login, record_key)},
        {"revision", 7.9},
        {"isEditable", true},
        {"innerFolderUid", " in "},
        {"links", {{{"recordUid", "l"}}, 5}}},
       "f1",
       [&](const Record& r) {
         EXPECT_EQ(r.uid, "u1");
         EXPECT_EQ(r.title, "Prod DB");
         // The type is kept with its spaces, and it must equal "login" exactly before a password
         // is looked for, hence the next check.
         EXPECT_EQ(r.record_type, " login ");
         EXPECT_FALSE(r.password) << "the type is not exactly login";
         EXPECT_EQ(r.record_key, key_of(record_key));
         // The fraction is cut off, not rounded: 7.9 becomes 7.
         EXPECT_EQ(r.revision, 7);
         EXPECT_TRUE(r.is_editable);
         EXPECT_EQ(r.inner_folder_uid, "in");
         // The array holds an object and the number 5; only the object is kept.
         EXPECT_EQ(r.links.size(), 1u);
         EXPECT_EQ(r.folder_uid, "f1");
         // When a folder uid is given, the key passed in to open the record is also stored as the
         // folder's key.
         EXPECT_EQ(r.folder_key, key_of(wrapping));
         // The raw text keeps the title's spaces; trimming touches only the title field.
         EXPECT_EQ(json::parse(plain_text(r.raw_json)), login);
         EXPECT_EQ(r.record_dict().count("notes"), 1u);
       }},
      {"no recordKey: the wrapping key opens the data",
       {{"recordUid", "u2"}, {"data", seal({{"title", "t"}}, wrapping)}, {"revision", 1e30}, {"isEditable", "true"}},
       "  ",
       [&](const Record& r) {
         EXPECT_EQ(r.title, "t");
         // With no recordKey in the object, the wrapping key opens the data and is stored as the
         // record's own key.
         EXPECT_EQ(r.record_key, key_of(wrapping));
         // 1e30 does not fit into 64 bits, so the revision is held at the largest value,
         // 9223372036854775807.
         EXPECT_EQ(r.revision, std::numeric_limits<std::int64_t>::max());
         // The text "true" is not the boolean true, so the flag stays false.
         EXPECT_FALSE(r.is_editable);
         EXPECT_TRUE(r.folder_uid.empty());
         // A blank folder uid leaves the folder key unset as well, so the two are present or
         // absent together.
         EXPECT_FALSE(r.folder_key);
       }},
      {"a blank recordKey: no data",
       {{"recordUid", "u3"}, {"recordKey", "  "}, {"data", seal(login, record_key)}, {"revision", "7"}},
       std::nullopt,
       [&](const Record& r) {
         EXPECT_EQ(r.uid, "u3");
         // A blank recordKey differs from a missing one: there is no fallback to the wrapping key.
         // The data stays closed and the record is still returned, with its uid but without title,
         // type or members.
         EXPECT_TRUE(r.title.empty());
         EXPECT_TRUE(r.record_type.empty());
         EXPECT_TRUE(r.record_dict().empty());
         EXPECT_TRUE(r.raw_json.empty());
         // A revision given as text is not converted; "7" leaves it unset.
         EXPECT_FALSE(r.revision);
       }},
      {"a login takes its first password field only",
       {{"recordKey", wrap(record_key, wrapping)},
        {"data",
         seal({{"type", "login"},
               {"fields",
                {{{"type", "password"}, {"value", json::array()}}, {{"type", "password"}, {"value", {"late"}}}}}},
              record_key)}},
       std::nullopt,
       [&](const Record& r) { EXPECT_FALSE(r.password); }},
      {"a login with a password",
       {{"recordKey", wrap(record_key, wrapping)},
        {"data", seal({{"type", "login"}, {"fields", login["fields"]}}, record_key)}},
       std::nullopt,
       [&](const Record& r) {
         // Asserted because the next line dereferences the optional. The fields are those of the
         // first case, so the exact type "login" is what makes the password appear here.
         ASSERT_TRUE(r.password);
         EXPECT_EQ(plain_text(*r.password), "pw");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed ASSERT in this loop ends the whole test, while one inside a check leaves only that
    // lambda and the next case still runs.
    auto record = Record::new_from_json(map_of(c.object), key_of(wrapping), c.folder);
    ASSERT_TRUE(record) << record.error();
    c.check(*record);
  }
}

// The title, type and password are read from the data text without its
// members; they must be what the members hold, which are built on request.
TEST_F(ZsmObjectsTest, ReadsTitleTypeAndPasswordAsTheMembersHoldThem) {
  // Valid JSON made of 300 arrays, one inside the next. It becomes the value of notes, which the
  // expected title, type and password do not depend on, so the depth alone sets that case apart.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  struct Case {
    std::string name;
    std::string data;
    std::string title;
    std::string type;
    // nullopt means that the record has no password at all, which is not the same as an empty one.
    std::optional<std::string> password;
  };
  const std::vector<Case> cases = {
      {"escaped names and texts",
       R"({"ti\u0074le":" A\u00e9 ","typ\u0065":"login","fields":[{"ty\u0070e":"pass\u0077ord","value":["p\"w\u00e9"]}]})",
       "A\xC3\xA9", "login", "p\"w\xC3\xA9"},
      {"a name given twice keeps its last value",
       R"({"title":"first","type":"login","title":"last","fields":[{"type":"password","value":["old"]}],)"
       R"("fields":[{"type":"password","type":"text","value":["no"]},{"type":"password","value":["x"],"value":["new"]}]})",
       "last", "login", "new"},
      {"elements that are not fields, then a first value that is no text",
       R"({"type":"login","fields":[5,"password",[],{"value":["untyped"]},{"type":"password","value":[7,"x"]},)"
       R"({"type":"password","value":["late"]}]})",
       "", "login", std::nullopt},
      {"fields that are no array", R"({"type":"login","fields":{"type":"password","value":["pw"]}})", "", "login",
       std::nullopt},
      {"a title and type that are no texts", R"({"title":5,"type":["login"],"fields":[]})", "", "", std::nullopt},
      {"only a login gets a password", R"({"type":"general","fields":[{"type":"password","value":["pw"]}]})", "",
       "general", std::nullopt},
      {"white space everywhere",
       " {\n \"title\" : \"t\" ,\"type\":\"login\", \"fields\" : [ {\"type\" : \"password\", \"value\" : [ \"pw\" ] } "
       "] } ",
       "t", "login", "pw"},
      {"nesting deeper than the in-place reader goes",
       R"({"title":"deep","type":"login","fields":[{"type":"password","value":["pw"]}],"notes":)" + deep + "}", "deep",
       "login", "pw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json object = {{"recordKey", wrap(record_key, wrapping)}, {"data", seal(c.data, record_key)}};
    auto record = Record::new_from_json(map_of(object), key_of(wrapping), std::nullopt);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->title, c.title);
    EXPECT_EQ(record->record_type, c.type);
    // The secret is copied into a plain string so that both sides are optionals of the same type;
    // an unset password must then match nullopt.
    EXPECT_EQ(record->password ? std::optional(plain_text(*record->password)) : std::nullopt, c.password);
    // The raw text is kept character for character, with its escapes, repeated names and white
    // space, not written anew from the parsed members.
    EXPECT_EQ(plain_text(record->raw_json), c.data);
    // An independent parse of the same text gives the reference. Equal sizes, together with each
    // reference name being found with an equal value, show that record_dict() has neither lost nor
    // added a member.
    const auto members = zsm::dto::SecretJson::parse(c.data);
    EXPECT_EQ(record->record_dict().size(), members.size());
    for (const auto& [name, value] : members.items()) {
      const auto found = record->record_dict().find(name);
      // Must stay an ASSERT: the next line dereferences the iterator.
      ASSERT_NE(found, record->record_dict().end()) << name;
      EXPECT_EQ(found->second, value) << name;
    }
  }

  // Copies taken before and after the members are built stand apart.
  const json object = {{"recordKey", wrap(record_key, wrapping)}, {"data", seal(R"({"title":"t"})", record_key)}};
  auto record = Record::new_from_json(map_of(object), key_of(wrapping), std::nullopt);
  ASSERT_TRUE(record) << record.error();
  // Copied before anything has asked record for its members. A call to record_dict() above this
  // line would build them and leave the early half of the check without its purpose; the copy
  // named late is taken after line-by-line reads have built them.
  Record early = *record;
  early.record_dict_mut()[zsm::SecretString("title")] = zsm::SecretString("early");
  EXPECT_EQ(record->record_dict().at("title"), "t");
  Record late = *record;
  late.record_dict_mut()[zsm::SecretString("title")] = zsm::SecretString("late");
  // The change made in late must travel with the move. late is not read again afterwards.
  Record moved = std::move(late);
  EXPECT_EQ(record->record_dict().at("title"), "t");
  EXPECT_EQ(early.record_dict().at("title"), "early");
  EXPECT_EQ(moved.record_dict().at("title"), "late");
}

TEST_F(ZsmObjectsTest, MergesFileRefFieldsHoweverTheTypeIsWritten) {
  struct Case {
    std::string name;
    std::string data;
    std::string fields;  // after the merge
  };
  const std::vector<Case> cases = {
      {"plain", R"({"fields":[{"type":"fileRef","value":["a"]},{"type":"text"},{"type":"fileRef","value":["b"]}]})",
       R"([{"type":"fileRef","value":["a","b"]},{"type":"text"}])"},
      {"escaped", R"({"fields":[{"type":"file\u0052ef","value":["a"]},{"type":"fil\u0065Ref","value":["b"]}]})",
       R"([{"type":"fileRef","value":["a","b"]}])"},
      {"none", R"({"fields":[{"type":"text","value":["\u0061"]}]})", R"([{"type":"text","value":["a"]}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json object = {{"recordKey", wrap(record_key, wrapping)}, {"data", seal(c.data, record_key)}};
    auto record = Record::new_from_json(map_of(object), key_of(wrapping), std::nullopt);
    ASSERT_TRUE(record) << record.error();
    // Changes the record in place, so the outcome is read back through record_dict().
    record->consolidate_file_refs();
    EXPECT_EQ(json::parse(record->record_dict().at("fields").dump()), json::parse(c.fields));
  }
}

// Goes through the stages at which building a record can fail: decoding the record key, opening
// it, opening the data and reading the data as an object. The expected kind and the start of the
// message tell which stage refused.
TEST_F(ZsmObjectsTest, RefusesRecordsWhoseKeyOrDataDoesNotOpen) {
  // An envelope that opens properly under record_key. The first case shows that a wrong record key
  // is reported even when the data is sound, and the case of double encoding wraps this very text
  // in base64 once more.
  const std::string envelope = seal({{"title", "t"}}, record_key);
  struct Case {
    std::string name;
    json object;
    ZSMRErrorKind kind;
    // An empty text matches any message, so for the malformed key only the error kind is checked.
    std::string starts;
  };
  const std::vector<Case> cases = {
      {"record key under another key",
       {{"recordUid", "u"}, {"recordKey", wrap(record_key, other)}, {"data", envelope}},
       ZSMRErrorKind::CryptoError,
       "Error decrypting record key: "},
      {"data under another key",
       {{"recordUid", "u"}, {"recordKey", wrap(record_key, wrapping)}, {"data", seal("{}", other)}},
       ZSMRErrorKind::CryptoError,
       "Error decrypting record data: "},
      // The decoded bytes are the envelope's base64 text: valid UTF-8 that must
      // not be decoded a second time.
      {"data encoded twice",
       {{"recordUid", "u"},
        {"recordKey", wrap(record_key, wrapping)},
        {"data", zsm::utils::bytes_to_base64(zsm::utils::string_to_bytes(envelope))}},
       ZSMRErrorKind::CryptoError,
       "Error decrypting record data: "},
      {"data that is not an object",
       {{"recordUid", "u"}, {"recordKey", wrap(record_key, wrapping)}, {"data", seal("[1]", record_key)}},
       ZSMRErrorKind::DeserializationError,
       "Record data is not a JSON object"},
      {"a record key that is not base64", {{"recordUid", "u"}, {"recordKey", "%%%"}}, ZSMRErrorKind::DecodeError, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set up before the call, so that it is in place when the error is logged.
    zsm_test::LevelLog log(kDtoLogTarget);
    auto record = Record::new_from_json(map_of(c.object), key_of(wrapping), std::nullopt);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().kind(), c.kind) << record.error();
    EXPECT_THAT(record.error().message(), StartsWith(c.starts));
    // Failures to decrypt must name the record and be logged with the same message that is
    // returned. The other kinds are held only to their kind and the start of the message.
    if (c.kind == ZSMRErrorKind::CryptoError) {
      EXPECT_THAT(record.error().message(), HasSubstr(" - Record UID: u"));
      EXPECT_TRUE(log.contains("error|" + record.error().message()));
    }
  }
}

// Checks ZevrinFile::new_from_json by itself first, then the way a record handles a list of files
// of which some cannot be built.
TEST_F(ZsmObjectsTest, ReadsAttachmentMetadata) {
  const std::string file_key = fresh_key();
  // One more link in the chain of keys: the record key opens the file key, and the file key opens
  // the metadata.
  const std::string wrapped = wrap(file_key, record_key);
  const auto meta = [&](const json& value) { return seal(value, file_key); };
  // The size has a fraction, to show that it is cut to 12, and lastModified is too large for 32
  // bits.
  const json full = {
      {"name", "a.txt"}, {"title", "A"}, {"type", "text/plain"}, {"size", 12.9}, {"lastModified", 1700000000000}};
  struct Case {
    std::string name;
    json object;
    // When set, building the file must fail with a message that starts like this. When nullopt, it
    // must succeed and check is run; the failing cases can therefore pass nullptr for check.
    std::optional<std::string> error;  // the error's message
    std::function<void(ZevrinFile&)> check;
  };
  const std::vector<Case> cases = {
      {"full metadata",
       {{"fileUid", "f"}, {"fileKey", wrapped}, {"data", meta(full)}, {"url", "https://h/x"}},
       std::nullopt,
       [](ZevrinFile& f) {
         EXPECT_EQ(f.file_uid, "f");
         EXPECT_EQ(f.name, "a.txt");
         EXPECT_EQ(f.title, "A");
         EXPECT_EQ(f.file_type, "text/plain");
         EXPECT_EQ(f.size, 12);
         EXPECT_EQ(f.last_modified, 1700000000000);
         // The url comes from the outer object, not from the sealed metadata.
         EXPECT_EQ(f.get_url(), "https://h/x");
       }},
      {"size as text",
       {{"fileKey", wrapped}, {"data", meta({{"name", "n"}, {"size", "12"}})}},
       std::nullopt,
       [](ZevrinFile& f) { EXPECT_EQ(f.size, 0); }},
      {"metadata that is an array",
       {{"fileKey", wrapped}, {"data", meta(json::array({1}))}},
       std::nullopt,
       [](ZevrinFile& f) {
         // Metadata that opens but is not an object is no error: the file is built with an empty
         // name and size 0.
         EXPECT_TRUE(f.name.empty());
         EXPECT_EQ(f.size, 0);
         EXPECT_TRUE(f.metadata.empty()) << "nothing to cache";
         EXPECT_TRUE(f.get_meta()) << "decrypted again";
         EXPECT_TRUE(f.get_url().empty());
       }},
      {"no data", {{"fileKey", wrapped}}, "Missing 'data' field in metadata", nullptr},
      {"no file key", {{"data", meta(full)}}, "fileKey not found in metadata", nullptr},
      {"a numeric file key", {{"fileKey", 5}, {"data", meta(full)}}, "fileKey is not a string", nullptr},
      {"a file key under another key",
       {{"fileKey", wrap(file_key, other)}, {"data", meta(full)}},
       "Failed to decrypt file key: ",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = ZevrinFile::new_from_json(map_of(c.object), key_of(record_key));
    if (c.error) {
      ASSERT_FALSE(file);
      EXPECT_THAT(file.error().message(), StartsWith(*c.error));
    } else {
      ASSERT_TRUE(file) << file.error();
      c.check(*file);
    }
  }

  // A record keeps the files that open and logs the others.
  zsm_test::LevelLog log(kDtoLogTarget);
  // Three entries: one complete, one without data, and a text in place of an object. The two bad
  // ones must not stop the record from being built.
  const json object = {{"recordKey", wrap(record_key, wrapping)},
                       {"data", seal("{}", record_key)},
                       {"files", {{{"fileKey", wrapped}, {"data", meta(full)}}, {{"fileKey", wrapped}}, "x"}}};
  auto record = Record::new_from_json(map_of(object), key_of(wrapping), std::nullopt);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->files.size(), 1u);
  // Only both ends of the line are compared, which leaves the wording between the prefix and the
  // cause free.
  EXPECT_TRUE(std::ranges::any_of(log.lines(), [](const std::string& l) {
    return l.starts_with("error|Error loading file: ") && l.ends_with("Missing 'data' field in metadata");
  }));
}

// Checks the folder that comes with its own sealed key and a list of records. The folder key takes
// the part the wrapping key has in the record tests: it opens the keys of the records inside.
TEST_F(ZsmObjectsTest, BuildsFoldersOfARecordFetch) {
  const std::string folder_key = fresh_key();
  const json good_record = {
      {"recordUid", "r1"}, {"recordKey", wrap(record_key, folder_key)}, {"data", seal("{}", record_key)}};
  // Its key is sealed under a key outside the chain, so it cannot open. It carries an
  // innerFolderUid so that the report of the dropped record can be checked for it.
  const json bad_record = {{"recordUid", "r2"}, {"recordKey", wrap(record_key, other)}, {"innerFolderUid", "sub"}};

  zsm_test::LevelLog log(kDtoLogTarget);
  // An object without a folderUid, or with one that is not text, gives no folder.
  EXPECT_FALSE(Folder::new_from_json({}, key_of(wrapping)));
  EXPECT_FALSE(Folder::new_from_json(map_of({{"folderUid", 5}}), key_of(wrapping)));
  EXPECT_TRUE(log.contains("error|Not a folder"));

  auto folder = Folder::new_from_json(map_of({{"folderUid", "  f1  "},
                                              {"folderKey", wrap(folder_key, wrapping)},
                                              {"records", {"x", good_record, bad_record}}}),
                                      key_of(wrapping));
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->folder_uid, "f1");
  EXPECT_EQ(folder->get_folder_key(), key_of(folder_key));
  // The text "x" is left out and logged, while both objects are kept, even the one whose key will
  // not open; that failure shows up only when records() is called.
  EXPECT_EQ(folder->record_objects.size(), 2u);
  EXPECT_TRUE(log.contains("error|Folder records JSON is in incorrect format"));

  std::vector<zsm::dto::DroppedRecord> dropped;
  // Returns the records that open and reports the others through the pointer, so that one bad
  // record does not cost the caller the rest.
  const auto records = folder->records(&dropped);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].uid, "r1");
  // The record is given the folder's uid in its trimmed form.
  EXPECT_EQ(records[0].folder_uid, "f1");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].record_uid, "r2");
  EXPECT_EQ(dropped[0].folder_uid, "f1");
  // The uids in the report are those in the record's object, which can be read although the record
  // itself did not open.
  EXPECT_EQ(dropped[0].inner_folder_uid, "sub");
  EXPECT_TRUE(std::ranges::any_of(
      log.lines(), [](const std::string& l) { return l.starts_with("error|Error parsing folder record: "); }));

  // Two ways for a folder key to fail: sealed under the wrong key, and not base64 at all. The
  // folder is still returned in both, but with an empty key and without its records, even though
  // good_record is sound in itself.
  for (const json& wrapped : {json(wrap(folder_key, other)), json("not base64!")}) {
    auto closed = Folder::new_from_json(
        map_of({{"folderUid", "f2"}, {"folderKey", wrapped}, {"records", {good_record}}}), key_of(wrapping));
    ASSERT_TRUE(closed) << wrapped;
    EXPECT_TRUE(closed->folder_key.empty());
    EXPECT_TRUE(closed->record_objects.empty());
  }
  EXPECT_TRUE(std::ranges::any_of(log.lines(), [](const std::string& l) {
    return l.starts_with("error|Error decrypting folder key: CryptoError(") && l.ends_with(" - Folder UID: f2");
  }));
}

// Checks ZevrinFolder::create, which gets the folder key ready to use instead of unwrapping it. A
// name that cannot be read leaves the folder usable with an empty name; data too short to hold an
// envelope is refused.
TEST_F(ZsmObjectsTest, BuildsFoldersOfTheListing) {
  const std::string folder_key = fresh_key();
  // Folder names are sealed in the "cbc" mode, unlike the record data above. The explicit get is
  // needed because the return type is deduced: without it the lambda would return a json value,
  // not a string.
  const auto name_data = [&](const json& value) {
    return stand_in.seal(value.dump(), folder_key, "cbc")["envelope"].get<std::string>();
  };
  const std::string padded = name_data({{"name", "Team"}});
  // Guards the unpadded case below. Without a "=" in the text, find would return npos, substr
  // would cut nothing, and that case would merely repeat the first.
  ASSERT_TRUE(padded.ends_with("=")) << "a one-block name has padding";

  zsm_test::LevelLog log(kDtoLogTarget);
  struct Case {
    std::string name;
    json object;
    std::string expected_name;
  };
  const std::vector<Case> cases = {
      {"padded data", {{"folderUid", " f "}, {"parent", "p"}, {"data", padded}}, "Team"},
      {"unpadded data", {{"folderUid", "f"}, {"data", padded.substr(0, padded.find('='))}}, "Team"},
      {"no data", {{"folderUid", "f"}, {"parent", "p"}}, ""},
      {"a name object without name", {{"folderUid", "f"}, {"data", name_data({{"x", 1}})}}, ""},
      {"data under another key", {{"folderUid", "f"}, {"data", stand_in.seal("{}", other, "cbc")["envelope"]}}, ""},
      {"a numeric uid", {{"folderUid", 5}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto folder = ZevrinFolder::create(map_of(c.object), key_of(folder_key));
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder->name, c.expected_name);
    EXPECT_EQ(folder->folder_key, key_of(folder_key));
    // The uid is kept with its spaces, " f " staying " f ", whereas Folder trims it. Each case
    // must contain folderUid, because operator[] on a const json does not add a missing name;
    // parent may be absent and is read through value() with a default.
    EXPECT_EQ(folder->folder_uid, c.object["folderUid"].is_string() ? c.object["folderUid"].get<std::string>() : "");
    EXPECT_EQ(folder->parent_uid, c.object.value("parent", ""));
  }
  EXPECT_TRUE(log.contains("error|Error parsing folder name from decrypted data"));

  // "AAAA" decodes to just three bytes. This is an error, in contrast to data of sufficient length
  // under the wrong key, which only leaves the name empty.
  auto short_data = ZevrinFolder::create(map_of({{"folderUid", "f"}, {"data", "AAAA"}}), key_of(folder_key));
  ASSERT_FALSE(short_data);
  EXPECT_EQ(short_data.error().kind(), ZSMRErrorKind::DecodedBytesTooShort);
}

}  // namespace
