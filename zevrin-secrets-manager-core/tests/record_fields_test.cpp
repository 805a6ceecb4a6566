// Field look-ups and edits on a record's decrypted data, and the readers of
// the small JSON objects of folders and application data.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "zevrin_secrets_manager_core/dto/dtos.hpp"
#include "zevrin_secrets_manager_core/dto/field_structs.hpp"

namespace zsm = zevrin_secrets_manager_core;
using testing::HasSubstr;
using zsm::ZSMRErrorKind;
using zsm::dto::Record;
using zsm::dto::SecretJson;
using zsm::dto::SecretJsonMap;

namespace {

// Stores the data twice: parsed into record_dict member by member, and as the untouched text in
// raw_json. Several tests below rely on the two being separate to see which calls bring raw_json
// up to date. The data must be a JSON object, and neither record_type nor password is filled in
// here.
Record record_of(std::string_view data, std::string title = "T") {
  Record record;
  record.title = std::move(title);
  auto parsed = SecretJson::parse(data);
  for (auto& [name, value] : parsed.get_ref<SecretJson::object_t&>()) record.record_dict_mut()[name] = value;
  record.raw_json = zsm::SecretString(data);
  return record;
}

std::string text(const zsm::SecretString& secret) { return std::string(secret.begin(), secret.end()); }

// The marker for a missing member is not valid JSON, so it can't be mistaken for a stored value.
std::string dump(const Record& record, std::string_view member) {
  const auto found = record.record_dict().find(member);
  return found == record.record_dict().end() ? "<absent>" : text(found->second.dump());
}

// A look-up by name succeeds on the exact label or on the type in any letter case. "TEXT" finds
// the custom field by its type, while "port" fails because the label is "Port" and the type is
// "text".
TEST(ZsmRecordFieldsTest, LooksFieldsUpByExactLabelOrCaseFreeType) {
  auto record = record_of(R"({"fields": [{"type": "login", "value": ["u"]}, {"type": "password", "value": ["p"]}],
                              "custom": [{"type": "text", "label": "Port", "value": ["5432"]}]})");
  struct Case {
    bool custom;
    std::string name;
    std::optional<std::string> found;  // the value of the field found, or the error text
    std::string error;
  };
  const std::vector<Case> cases = {
      {false, "Password", R"(["p"])", ""},
      {false, "LOGIN", R"(["u"])", ""},
      {false, "url", std::nullopt, "Field url not found in record"},
      {true, "Port", R"(["5432"])", ""},
      {true, "port", std::nullopt, "Field port not found in record"},  // labels match exactly
      {true, "TEXT", R"(["5432"])", ""},                               // types ignore case
  };
  // The section decides which getter is called. A successful look-up yields a reference wrapper,
  // hence the get() before the member access.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto field = c.custom ? record.get_custom_field_mut(c.name) : record.get_standard_field_mut(c.name);
    if (c.found) {
      ASSERT_TRUE(field) << field.error();
      EXPECT_EQ(text(field->get()["value"].dump()), *c.found);
    } else {
      ASSERT_FALSE(field);
      EXPECT_EQ(field.error().kind(), ZSMRErrorKind::RecordDataError);
      EXPECT_EQ(field.error().message(), c.error);
    }
  }
  // This record has no sections at all, and the message for standard fields differs from the one
  // for a section that lacks the field. For custom fields only the mention of the name is pinned.
  auto bare = record_of(R"({"title": "x"})");
  EXPECT_EQ(bare.get_standard_field_mut("password").error().message(), "Cannot find standard field password in record");
  EXPECT_THAT(bare.get_custom_field_mut("Port").error().message(), HasSubstr("Port"));
}

// Unlike the getters, field_exists compares the type with its letter case, so "Password" doesn't
// answer for "password". An entry that is no object, or whose value is no array, ends the search
// with false even when a good field follows. An empty value array does no such harm. A section
// that is missing or isn't an array also gives false.
TEST(ZsmRecordFieldsTest, FieldExistsWalksTheSectionAsStored) {
  struct Case {
    std::string data;
    std::string section;
    std::string type;
    bool exists;
  };
  const std::vector<Case> cases = {
      {R"({"fields": [{"type": "password", "value": ["p"]}]})", "fields", "password", true},
      {R"({"fields": [{"type": "password", "value": []}, {"type": "password", "value": ["p"]}]})", "fields", "password",
       true},
      {R"({"fields": [7, {"type": "password", "value": ["p"]}]})", "fields", "password", false},
      {R"({"fields": [{"type": "password", "value": "p"}, {"type": "password", "value": ["p"]}]})", "fields",
       "password", false},
      {R"({"fields": [{"type": "Password", "value": ["p"]}]})", "fields", "password", false},
      {R"({"custom": [{"type": "text", "value": ["x"]}]})", "custom", "text", true},
      {R"({"custom": [{"type": "text", "value": ["x"]}]})", "notes", "text", false},
      {R"({"fields": {}})", "fields", "password", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(record_of(c.data).field_exists(c.section, c.type), c.exists);
  }
}

TEST(ZsmRecordFieldsTest, InsertFieldCreatesTheSectionAndRefusesOthers) {
  // The custom section is missing and "fields" is an object, so one record serves both the case
  // where a section is created and the case where it is refused.
  auto record = record_of(R"({"type": "login", "fields": {}})");
  SecretJsonMap field;
  field["type"] = "text";
  field["value"] = SecretJson::array({"v"});
  ASSERT_TRUE(record.insert_field("custom", field));
  EXPECT_EQ(dump(record, "custom"), R"([{"type":"text","value":["v"]}])");
  EXPECT_EQ(text(record.raw_json), R"({"type": "login", "fields": {}})") << "raw_json follows only update";

  // The section name is checked as well as its shape: "notes" is refused rather than created,
  // although "custom" was just created from nothing. An existing section of the wrong type is
  // reported, not overwritten.
  auto notes = record.insert_field("notes", field);
  ASSERT_FALSE(notes);
  EXPECT_EQ(notes.error().message(), "Unknown field section 'notes'");
  auto not_array = record.insert_field("fields", field);
  ASSERT_FALSE(not_array);
  EXPECT_EQ(not_array.error().message(), "Section 'fields' is not an array");
}

// Changing a custom value has effects beyond that field. The plain string "x" is stored as the
// array ["x"], raw_json is written anew with an added record_type member beside the original type,
// and the password is taken from the standard fields. The members "b" and "a" stand in that order
// on purpose, since a writer that sorts its keys would swap them.
TEST(ZsmRecordFieldsTest, SettingACustomValueRewritesRawJsonWithTheRecordType) {
  auto record = record_of(R"({"type": "databaseCredentials", "title": "db",
                              "fields": [{"type": "password", "value": ["s3cret"]}],
                              "custom": [{"label": "Host", "type": "text", "value": ["old"], "extra": {"b": 1, "a": 2}}]})",
                          "db");
  // Set by hand because record_of leaves it alone, and the rewritten raw_json is expected to carry
  // it.
  record.record_type = "databaseCredentials";
  EXPECT_FALSE(record.password) << "only a login gets its password at construction";
  ASSERT_TRUE(record.set_custom_field_value_mut("Host", SecretJson("x")));
  // Parsed again from raw_json, so the checks see what was written out and not the dictionary in
  // memory.
  const auto raw = SecretJson::parse(record.raw_json);
  EXPECT_EQ(text(raw["custom"][0]["value"].dump()), R"(["x"])");
  EXPECT_EQ(text(raw["custom"][0]["extra"].dump()), R"({"b":1,"a":2})") << "nested members keep their order";
  EXPECT_EQ(raw["record_type"], "databaseCredentials");
  EXPECT_EQ(raw["type"], "databaseCredentials");
  EXPECT_EQ(raw["title"], "db");
  ASSERT_TRUE(record.password);
  EXPECT_EQ(text(*record.password), "s3cret") << "update derives the password for every type";

  EXPECT_EQ(record.set_custom_field_value_mut("Nope", SecretJson("x")).error().message(),
            "Field Nope not found in record");
}

// Several fileRef fields become one, placed where the first stood, holding the values in order:
// ["a"], [] and ["b","c"] give ["a","b","c"]. The merged field has no label, even though the first
// one had "a". A lone fileRef keeps its label, and if no values remain, the fields vanish
// altogether. A missing value counts as empty.
TEST(ZsmRecordFieldsTest, ConsolidatesFileRefFields) {
  struct Case {
    std::string name;
    std::string fields;
    std::string expected;  // "fields" afterwards
    // False when there was nothing to merge, in which case raw_json must stay as it was, byte for
    // byte.
    bool raw_rewritten;
  };
  const std::vector<Case> cases = {
      {"three into one at the first's place",
       R"([{"type":"login","value":["u"]},{"type":"fileRef","label":"a","value":["a"]},{"type":"text","value":[]},
           {"type":"fileRef","value":[]},{"type":"url","value":[]},{"type":"fileRef","value":["b","c"]}])",
       R"([{"type":"login","value":["u"]},{"type":"fileRef","value":["a","b","c"]},{"type":"text","value":[]},{"type":"url","value":[]}])",
       true},
      {"a single one stays", R"([{"type":"fileRef","label":"x","value":["a"]},{"type":"text","value":[]}])",
       R"([{"type":"fileRef","label":"x","value":["a"]},{"type":"text","value":[]}])", false},
      {"two empty ones go", R"([{"type":"fileRef","value":[]},{"type":"text","value":[]},{"type":"fileRef"}])",
       R"([{"type":"text","value":[]}])", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = R"({"title":"t","fields":)" + c.fields + "}";
    auto record = record_of(data);
    record.consolidate_file_refs();
    EXPECT_EQ(dump(record, "fields"), c.expected);
    // When fields did change, the dictionary and raw_json must agree. Otherwise the raw text is
    // compared with the input itself, which would also expose a needless rewrite that alters only
    // the formatting.
    if (c.raw_rewritten) {
      EXPECT_EQ(text(SecretJson::parse(record.raw_json)["fields"].dump()), c.expected);
    } else {
      EXPECT_EQ(text(record.raw_json), data);
    }
  }
}

// An empty label and flags that are false are still written, so readers can count on finding the
// five members.
TEST(ZsmRecordFieldsTest, ZevrinFieldWritesAllFiveMembersInOrder) {
  zsm::dto::ZevrinField field{"password", "", SecretJson::array({"p"}), false, false};
  EXPECT_EQ(text(field.to_json().dump()),
            R"({"type":"password","label":"","value":["p"],"required":false,"privacyScreen":false})");
}

TEST(ZsmRecordFieldsTest, ReadsAppDataAndFolderNames) {
  struct Case {
    std::string text;
    std::optional<std::string> title;  // AppData title, or "<error>"
  };
  // A title that is absent or null is accepted and gives no title, and unknown members are
  // ignored. A duplicate title, a title of the wrong type, a top level that is no object and text
  // that isn't JSON are errors.
  const std::vector<Case> app_cases = {
      {"{}", std::nullopt},
      {R"({"title": null})", std::nullopt},
      {R"({"title": "App", "app_type": "general", "other": 1})", "App"},
      {R"({"title": "a", "title": "b"})", "<error>"},
      {R"({"title": 5})", "<error>"},
      {"[1]", "<error>"},
      {"not json", "<error>"},
  };
  for (const auto& c : app_cases) {
    SCOPED_TRACE(c.text);
    auto data = zsm::dto::AppData::from_json(c.text);
    // The marker is compared with the optional itself, so a row without a title goes to the other
    // branch and expects a successful read.
    if (c.title == "<error>") {
      EXPECT_FALSE(data);
    } else {
      ASSERT_TRUE(data) << data.error();
      EXPECT_EQ(data->title, c.title);
    }
  }
  EXPECT_THAT(zsm::dto::AppData::from_json("[1]").error().message(), HasSubstr("struct AppData"));

  // A folder name is mandatory, so the empty object that AppData accepts is refused here. Unknown
  // members are again ignored and duplicates refused.
  EXPECT_EQ(zsm::dto::FolderName::from_json(R"({"name": "Team", "x": 1})").value().name, "Team");
  EXPECT_FALSE(zsm::dto::FolderName::from_json("{}"));
  EXPECT_FALSE(zsm::dto::FolderName::from_json(R"({"name": "a", "name": "b"})"));
  EXPECT_THAT(zsm::dto::FolderName::from_json("7").error().message(), HasSubstr("struct FolderName"));
}

TEST(ZsmRecordFieldsTest, FolderMatchesKeepOrderAndSkipNonObjects) {
  // The bare string "a" and the numeric uid 5 must be passed over without an error. The two
  // objects with uid "a" differ in n, which shows that duplicates are all returned and in their
  // original order.
  const std::vector<nlohmann::json> folders = {{{"folderUid", "a"}, {"n", 1}},
                                               nlohmann::json("a"),
                                               {{"folderUid", 5}},
                                               {{"folderUid", "a"}, {"n", 2}},
                                               {{"folderUid", "b"}}};
  const auto matches = zsm::dto::response_folders_with_uid(folders, "a");
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ((*matches[0])["n"], 1);
  EXPECT_EQ((*matches[1])["n"], 2);

  // The same rule for decrypted folders: two that share a uid are both returned, the earlier one
  // first.
  zsm::dto::ZevrinFolder first;
  first.folder_uid = "x";
  first.name = "one";
  zsm::dto::ZevrinFolder second = first;
  second.name = "two";
  const auto decrypted = zsm::dto::decrypted_folders_with_uid({first, second}, "x");
  ASSERT_EQ(decrypted.size(), 2u);
  EXPECT_EQ(decrypted[0].name, "one");
}

}  // namespace

namespace {

using zsm::dto::RecordCreate;
using zsm::dto::ZevrinField;

// Fixes the label and both flags, since the validation cases differ only in type and value.
ZevrinField field_of(std::string type, SecretJson value) {
  return {std::move(type), "", std::move(value), false, false};
}

TEST(ZsmRecordCreateTest, ValidatesInOrder) {
  // Joins the allowed types exactly as the error message lists them, so the message case below
  // follows the table. The count and the first names are pinned separately, because a comparison
  // built from the same table wouldn't notice a change in it.
  std::string allowed;
  for (const auto type : zsm::dto::allowed_field_types()) allowed += (allowed.empty() ? "" : ", ") + std::string(type);
  ASSERT_EQ(zsm::dto::allowed_field_types().size(), 45u);
  EXPECT_THAT(allowed,
              testing::StartsWith("accountNumber, address, addressRef, appFiller, bankAccount, birthDate, cardRef"));

  const auto list = [](std::initializer_list<std::pair<const char*, SecretJson>> fields) {
    std::vector<ZevrinField> out;
    for (const auto& [type, value] : fields) out.push_back(field_of(type, value));
    return out;
  };
  struct Case {
    std::string name;
    std::string title;
    std::optional<std::string> notes;
    std::optional<std::vector<ZevrinField>> fields;
    std::string error;  // empty: valid
  };
  // Most rows break a rule, and some break several to show which one is reported. Title comes
  // before notes, and text made of spaces counts as empty. A value that is no array beats a type
  // that isn't allowed, even when the bad type comes first in the list. Types match with their
  // letter case, so of "login" and "Login" only the second is named. Empty arrays are reported
  // together, in field order.
  const std::vector<Case> cases = {
      {"a blank title first", "   ", "", list({{"Bad", "x"}}), "Record title should not be empty."},
      {"blank notes", "t", " ", std::nullopt, "Record notes should not be empty."},
      {"a capitalised type", "t", std::nullopt,
       list({{"login", SecretJson::array({"u"})}, {"Login", SecretJson::array({"u"})}}),
       "Following field types are not allowed: [Login]. Allowed field types are: [" + allowed + "]"},
      {"a value that is no array wins", "t", std::nullopt, list({{"Bad", SecretJson::array({"u"})}, {"password", "p"}}),
       "Field value is not Array"},
      {"empty values", "t", std::nullopt, list({{"login", SecretJson::array()}, {"password", SecretJson::array()}}),
       "Fields with the following types should have non-empty list values: [login, password]"},
      {"an empty field list", "t", std::nullopt, std::vector<ZevrinField>{}, ""},
      {"no notes, no fields", "t", std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each record also carries a custom field with an unknown type and a plain string as its
    // value. It would fail both the type and the array check if custom fields were validated like
    // standard ones.
    RecordCreate record{"login", c.title, c.notes, c.fields, std::vector<ZevrinField>{field_of("Anything", "x")}};
    auto json = record.to_json();
    if (c.error.empty()) {
      ASSERT_TRUE(json) << json.error();
      const auto parsed = nlohmann::json::parse(text(*json));
      // Unset options must be missing from the JSON, not null, while an empty field list is still
      // written as an empty array.
      EXPECT_EQ(parsed.contains("notes"), c.notes.has_value());
      EXPECT_EQ(parsed.contains("fields"), c.fields.has_value());
      if (c.fields) {
        EXPECT_EQ(parsed["fields"], nlohmann::json::array());
      }
      EXPECT_EQ(parsed["custom"][0]["type"], "Anything") << "custom fields are not checked";
    } else {
      ASSERT_FALSE(json);
      EXPECT_EQ(json.error().kind(), ZSMRErrorKind::RecordDataError);
      EXPECT_EQ(json.error().message(), c.error);
    }
  }
}

}  // namespace
