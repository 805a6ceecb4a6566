// Reading users' database records from a vault: the field lookups, the kind
// labels, ports, and which linked record signs a privileged-access record in.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zevrin_secrets_manager_core/utils.hpp"
#include "zevrindb/storage/vault/parser.hpp"
#include "zevrindb/storage/vault_storage/serializer.hpp"

namespace zevrindb::storage::vault {
namespace {

namespace zsm = zevrin_secrets_manager_core;
using core::DatabaseType;
using vault_storage::coerce_port;
using vault_storage::custom_field_first_string;
using vault_storage::first_value;

RecordData json_of(std::string_view text) { return RecordData::parse(text); }

// Turns a null pointer or a non-string value into a marker text, so that a failed lookup shows up
// in the comparison and null is not dereferenced.
std::string text_of(const RecordData* value) {
  if (value == nullptr || !value->is_string()) return "<none>";
  const auto& text = value->get_ref<const RecordData::string_t&>();
  return std::string(text.data(), text.size());
}

// A "databaseCredentials" record with the given kind, host value and extra fields.
RecordData creds(std::string_view type_value, std::string_view host_value = R"({"hostName":"db","port":"5432"})",
                 std::string_view more = "") {
  // The arguments are pasted in as raw JSON, so a text must bring its own quotes, while a bare 15
  // becomes a number. The extra text lands after the second field object and before the closing
  // brackets, so it must start with a comma to add fields.
  return json_of(std::string(R"({"fields":[{"type":"host","value":[)") + std::string(host_value) +
                 R"(]},{"type":"text","label":"type","value":[)" + std::string(type_value) + "]}" + std::string(more) +
                 "]}");
}

std::string b64(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return zsm::utils::bytes_to_base64(zsm::ByteView(bytes, text.size()));
}

// Builds one link of a record. The data is normally the base64 form of a JSON object holding the
// link's flags; some cases pass other content on purpose.
zsm::utils::JsonMap link(std::string uid, std::string data_text) {
  return {{"recordUid", std::move(uid)}, {"data", std::move(data_text)}};
}

TEST(VaultFieldLookup, CoercePortTable) {
  struct Case {
    const char* value;
    std::optional<std::uint16_t> port;
  };
  // Texts are trimmed and may carry a plus sign or leading zeros; the result must lie in 0 to
  // 65535, so "65536" gives nothing. A JSON number must be stored as an integer: 5432.0 is refused
  // although it is whole. An array is not opened, so callers pass its element. Empty braces stand
  // for no port.
  const Case cases[] = {
      {R"(" 5432 ")", 5432}, {R"("+5432")", 5432}, {R"("05432")", 5432},
      {"5432", 5432},        {R"("0")", 0},        {"0", 0},
      {R"("-1")", {}},       {R"("65536")", {}},   {"65536", {}},
      {"5432.5", {}},        {"5432.0", {}},       {R"("5432a")", {}},
      {R"("")", {}},         {R"("+")", {}},       {"-1", {}},
      {"true", {}},          {"null", {}},         {"[5432]", {}},
      {R"("70000")", {}},    {"70000", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(coerce_port(json_of(c.value)), c.port) << c.value;
}

TEST(VaultFieldLookup, FirstValueMatchesLabelOrTypeAndSkipsEmptyValues) {
  // Names match a label or a type, ignoring case: "host" finds the label HOST on a text field,
  // "login" finds the type on a field labelled User. The password entry in "fields" has an empty
  // value array, so the search goes on into "custom". The entry that is not an object must be
  // stepped over.
  const RecordData record = json_of(R"({
    "fields": [{"type": "text", "label": "HOST", "value": ["by-label"]},
               {"type": "password", "value": []},
               {"type": "login", "label": "User", "value": ["by-type"]},
               "not an object"],
    "custom": [{"type": "text", "label": "Password", "value": ["from-custom"]}]})");
  EXPECT_EQ(text_of(first_value(record, "host")), "by-label");
  EXPECT_EQ(text_of(first_value(record, "login")), "by-type");
  EXPECT_EQ(text_of(first_value(record, "password")), "from-custom");
  EXPECT_EQ(first_value(record, "database"), nullptr);
  // A "fields" member of the wrong type counts as having no fields.
  EXPECT_EQ(first_value(json_of(R"({"fields": "no array"})"), "host"), nullptr);
}

TEST(VaultFieldLookup, CustomFieldFirstStringTakesOnlyTheFirstLabelledField) {
  // Unlike first_value, this lookup stops at the first field with the label: its empty value gives
  // nullopt, and "later" is not reached.
  EXPECT_EQ(custom_field_first_string(json_of(R"({"custom":[{"label":"zevrindb_local_id","value":[]},
      {"label":"zevrindb_local_id","value":["later"]}]})"),
                                      "zevrindb_local_id"),
            std::nullopt);
  EXPECT_EQ(custom_field_first_string(json_of(R"({"custom":[{"label":"zevrindb_local_id","value":[7]}]})"),
                                      "zevrindb_local_id"),
            std::nullopt);
  EXPECT_EQ(custom_field_first_string(json_of(R"({"custom":[{"label":"ZEVRINDB_LOCAL_ID","value":["a1"]}]})"),
                                      "zevrindb_local_id"),
            "a1");
  // Only "custom" is searched, so the same label under "fields" is not found.
  EXPECT_EQ(custom_field_first_string(json_of(R"({"fields":[{"label":"zevrindb_local_id","value":["a1"]}]})"),
                                      "zevrindb_local_id"),
            std::nullopt);
}

TEST(VaultRecordParser, KindLabels) {
  struct Case {
    const char* label;
    std::optional<DatabaseType> kind;
  };
  // Labels are trimmed at both ends and compared without regard to case, but inner spaces count:
  // "sql server" with two spaces is unknown. So is a label with a version after it, as in
  // "Postgres 15". MariaDB shares the MySQL kind, and the spelling "postgress" is accepted.
  const Case cases[] = {
      {"  PostgreSQL ", DatabaseType::Postgres},
      {"postgress", DatabaseType::Postgres},
      {"MariaDB", DatabaseType::Mysql},
      {"mariadb", DatabaseType::Mysql},
      {"SQLite3", DatabaseType::Sqlite},
      {"Microsoft SQL Server", DatabaseType::Mssql},
      {"sql-server", DatabaseType::Mssql},
      {"Oracle", DatabaseType::Oracle},
      {"Amazon Redshift", DatabaseType::Redshift},
      {"sql  server", {}},
      {"Postgres 15", {}},
      {"mongodb", {}},
      {"dynamodb", {}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(db_type_from_label(c.label), c.kind) << '"' << c.label << '"';
}

TEST(VaultRecordParser, DatabaseCredentials) {
  // The extra text closes "fields" after the database entry and opens "custom", leaving the final
  // brackets to creds.
  const auto full = parse_database_credentials(creds(
      R"("  PostgreSQL ")", R"({"hostName":"db.local","port":" 5432 "})",
      R"(,{"type":"login","value":["app"]},{"type":"password","value":[]},{"type":"text","label":"database","value":["shop"]}],
      "custom":[{"type":"text","label":"Password","value":["s3cret"]})"));
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(full->host, "db.local");
  EXPECT_EQ(full->port, 5432);
  EXPECT_EQ(full->database_type, DatabaseType::Postgres);
  EXPECT_EQ(full->login, "app");
  ASSERT_TRUE(full->password);
  EXPECT_EQ(full->password->expose_secret(), "s3cret");  // the empty standard field falls through to custom
  EXPECT_EQ(full->database, "shop");

  struct PortCase {
    const char* host;
    std::optional<std::uint16_t> port;
  };
  // A port that is absent or out of range, such as 70000, stays unset and does not fail the
  // record. Login and password are optional too: a missing login becomes the empty text, a missing
  // password stays absent.
  for (const PortCase& c :
       {PortCase{R"({"hostName":"h","port":5432})", 5432}, PortCase{R"({"hostName":"h","port":"5432"})", 5432},
        PortCase{R"({"hostName":"h","port":70000})", std::nullopt}, PortCase{R"({"hostName":"h"})", std::nullopt}}) {
    const auto parsed = parse_database_credentials(creds(R"("mysql")", c.host));
    ASSERT_TRUE(parsed) << c.host;
    EXPECT_EQ(parsed->port, c.port) << c.host;
    EXPECT_FALSE(parsed->password);
    EXPECT_EQ(parsed->login, "");
  }

  struct FailCase {
    RecordData record;
    ParseError error;
  };
  // A record without a host field is missing it, while a host whose hostName is not a text is
  // malformed. A kind that is unknown, blank or not a text is reported as a missing "type", so the
  // rejected label does not show in the error.
  const FailCase failures[] = {
      {json_of(R"({"fields":[{"type":"text","label":"type","value":["postgres"]}]})"),
       {ParseError::Kind::MissingField, "host"}},
      {creds(R"("postgres")", R"({"hostName":5432})"), {ParseError::Kind::Malformed, "host.hostName missing"}},
      {creds(R"("Postgres 15")"), {ParseError::Kind::MissingField, "type"}},
      {creds(R"("mongodb")"), {ParseError::Kind::MissingField, "type"}},
      {creds(R"(" ")"), {ParseError::Kind::MissingField, "type"}},
      {creds("15"), {ParseError::Kind::MissingField, "type"}},
  };
  for (const FailCase& c : failures) {
    const auto parsed = parse_database_credentials(c.record);
    ASSERT_FALSE(parsed) << c.record.dump();
    EXPECT_EQ(parsed.error(), c.error) << c.record.dump();
  }
  // The extra parentheses keep the macro from splitting the braces at their comma.
  EXPECT_EQ((ParseError{ParseError::Kind::Malformed, "host.hostName missing"}.display()),
            "malformed field value: host.hostName missing");
  EXPECT_EQ((ParseError{ParseError::Kind::MissingField, "type"}.display()), "missing required field: type");
}

RecordData pam(std::string_view host, std::string_view connection) {
  // Both arguments are raw JSON, and the connection need not be an object; one of the failure
  // cases passes a text.
  return json_of(std::string(R"({"fields":[{"type":"pamHostname","value":[)") + std::string(host) +
                 R"(]},{"type":"pamSettings","value":[{"connection":)" + std::string(connection) + "}]}]}");
}

TEST(VaultRecordParser, PamDatabase) {
  // Both places give a port; the one in the connection, 6543, wins over the host's 5432. Of the
  // two user records the first becomes credential_uid.
  const auto parsed = pam(R"({"hostName":"pg","port":5432})",
                          R"({"protocol":"postgresql","port":6543,"database":"ops","userRecords":["U1","U2"]})");
  const auto full = parse_pam_database(parsed);
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(full->host, "pg");
  EXPECT_EQ(full->port, 6543);
  EXPECT_EQ(full->database_type, DatabaseType::Postgres);
  EXPECT_EQ(full->database, "ops");
  EXPECT_EQ(full->credential_uid, "U1");

  // "abc" is not a port, so the host's 5432 is used instead. A missing database becomes the empty
  // text.
  const auto letters =
      parse_pam_database(pam(R"({"hostName":"pg","port":5432})", R"({"protocol":"mysql","port":"abc"})"));
  ASSERT_TRUE(letters);
  EXPECT_EQ(letters->port, 5432);
  EXPECT_EQ(letters->database, "");
  EXPECT_EQ(letters->credential_uid, std::nullopt);

  // An empty uid is treated as no uid.
  const auto empty_user = parse_pam_database(pam(R"({"hostName":"pg"})", R"({"protocol":"mysql","userRecords":[""]})"));
  ASSERT_TRUE(empty_user);
  EXPECT_EQ(empty_user->credential_uid, std::nullopt);

  struct FailCase {
    RecordData record;
    ParseError error;
  };
  // A connection given as the text "postgres" is reported as lacking a protocol, and so is one
  // whose protocol is of no supported kind. Only an absent connection makes pamSettings malformed.
  const FailCase failures[] = {
      {json_of(R"({"fields":[]})"), {ParseError::Kind::MissingField, "pamHostname"}},
      {pam(R"({"hostName":null})", R"({"protocol":"mysql"})"),
       {ParseError::Kind::Malformed, "pamHostname.hostName missing"}},
      {json_of(R"({"fields":[{"type":"pamHostname","value":[{"hostName":"h"}]}]})"),
       {ParseError::Kind::MissingField, "pamSettings"}},
      {json_of(R"({"fields":[{"type":"pamHostname","value":[{"hostName":"h"}]},{"type":"pamSettings","value":[{}]}]})"),
       {ParseError::Kind::Malformed, "pamSettings.connection missing"}},
      {pam(R"({"hostName":"h"})", R"("postgres")"),
       {ParseError::Kind::MissingField, "pamSettings.connection.protocol"}},
      {pam(R"({"hostName":"h"})", R"({"protocol":"cassandra"})"),
       {ParseError::Kind::MissingField, "pamSettings.connection.protocol"}},
  };
  for (const FailCase& c : failures) {
    const auto result = parse_pam_database(c.record);
    ASSERT_FALSE(result) << c.record.dump();
    EXPECT_EQ(result.error(), c.error) << c.record.dump();
  }
}

TEST(VaultRecordParser, PamUser) {
  // An empty password is accepted here as long as it is a text; the number 1 counts as missing.
  // Login is required, in contrast to parse_database_credentials.
  const auto user =
      parse_pam_user(json_of(R"({"fields":[{"type":"login","value":["admin"]},{"type":"password","value":[""]}]})"));
  ASSERT_TRUE(user);
  EXPECT_EQ(user->login, "admin");
  EXPECT_EQ(user->password.expose_secret(), "");
  EXPECT_EQ(parse_pam_user(json_of(R"({"fields":[{"type":"password","value":["p"]}]})")).error(),
            (ParseError{ParseError::Kind::MissingField, "login"}));
  EXPECT_EQ(
      parse_pam_user(json_of(R"({"fields":[{"type":"login","value":["a"]},{"type":"password","value":[1]}]})")).error(),
      (ParseError{ParseError::Kind::MissingField, "password"}));
}

TEST(VaultRecordParser, LinkedCredentialChoice) {
  const std::string admin = b64(R"({"is_admin":true,"is_launch_credential":false})");
  const std::string launch = b64(R"({"is_admin":false,"is_launch_credential":true})");
  // The JSON is 29 bytes long, so its base64 form has 40 characters ending in one equals sign; the
  // loop leaves 39.
  std::string unpadded = b64(R"({"is_launch_credential":true})");
  while (unpadded.ends_with('=')) unpadded.pop_back();
  // Without padding to strip, the unpadded case below would test ordinary data.
  ASSERT_NE(unpadded, b64(R"({"is_launch_credential":true})"));

  struct Case {
    const char* name;
    std::vector<zsm::utils::JsonMap> links;
    std::optional<std::string> uid;
  };
  // A launch link beats an admin link even when the admin link comes first; among admin links the
  // first wins. A link whose data cannot be decoded, is not an object or has flags that are not
  // booleans is passed over without an error. The unpadded link carries the launch flag and would
  // win if it were decoded, so the answer A shows that it was skipped. A link with an empty uid is
  // not chosen, even with the launch flag.
  const Case cases[] = {
      {"launch beats an earlier admin", {link("A", admin), link("B", launch)}, "B"},
      {"first admin wins", {link("A", admin), link("C", admin)}, "A"},
      {"unpadded data is passed over", {link("X", unpadded), link("A", admin)}, "A"},
      {"an array is passed over", {link("X", b64(R"([{"is_launch_credential":true}])"))}, std::nullopt},
      {"not JSON", {link("X", b64("is_admin"))}, std::nullopt},
      {"empty uid", {link("", launch)}, std::nullopt},
      {"flags must be booleans", {link("X", b64(R"({"is_admin":"true"})"))}, std::nullopt},
      {"empty link", {zsm::utils::JsonMap{}, link("A", admin)}, "A"},
      {"no links", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pam_link_credential_uid(c.links), c.uid) << c.name;
}

}  // namespace
}  // namespace zevrindb::storage::vault
