/*
 * Pins the JSON form of the vault records: which members may be missing, the order they are
 * written in, the exact spellings of the enums and the wording of errors. Good values go through
 * expect_written, which compares the compact, pretty and in-memory forms with one expected text.
 * Bad texts are read and their messages compared after without_position has cut off the line and
 * column. A small SavedConnection record, defined here, shows how source and binding read as
 * members of a larger record.
 */
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connection_test_support.hpp"
#include "zevrindb/core/entities/connection/vault_binding.hpp"
#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {
namespace {

using testing::expect_written;
using testing::without_position;

// Must stay equal to the id spelled out in the JSON literals below, because the record built from
// it is compared with them.
constexpr std::string_view kVaultId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(VaultDescriptorTest, OptionalMembersAreLeftOut) {
  // The members come in alphabetical order, with hostname null and device_id missing. Both are
  // left out when written, and the order becomes that of the record, with vault_id first.
  const auto bare = json::from_text<VaultDescriptor>(
      R"({"created_at":"2024-05-01T12:30:45+00:00","hostname":null,"name":"Team","vault_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_EQ(bare->hostname, std::nullopt);
  expect_written(
      *bare,
      R"({"vault_id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Team","created_at":"2024-05-01T12:30:45+00:00"})",
      "{\n  \"vault_id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n  \"name\": \"Team\",\n"
      "  \"created_at\": \"2024-05-01T12:30:45+00:00\"\n}");

  const VaultDescriptor full{std::string(kVaultId), "Team", "vault.example.com", "dev-1",
                             "2024-05-01T12:30:45.120+00:00"};
  expect_written(
      full,
      R"({"vault_id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Team","hostname":"vault.example.com","device_id":"dev-1","created_at":"2024-05-01T12:30:45.120+00:00"})");
  // Reading the pretty form back shows that whitespace and line breaks change nothing in the
  // record.
  EXPECT_EQ(json::from_text<VaultDescriptor>(json::to_pretty(full)), full);

  // The profile's list.
  const auto list = json::from_text<std::vector<VaultDescriptor>>("[" + json::to_compact(full) + "]");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, std::vector<VaultDescriptor>{full});
}

// The fraction takes as many digits as the value needs, in groups of three: none for whole
// seconds, .120 for 120 ms, .120500 for 120500 µs. The offset is written as +00:00, not Z.
TEST(VaultDescriptorTest, CreatedAtOfARegistration) {
  using namespace std::chrono;
  // The date stands for midnight UTC, and the durations add the time of day, giving 12:30:45.
  const UtcTimestamp whole = sys_days{2024y / May / 1} + 12h + 30min + 45s;
  EXPECT_EQ(VaultDescriptor::created_at_text(whole), "2024-05-01T12:30:45+00:00");
  EXPECT_EQ(VaultDescriptor::created_at_text(whole + 120ms), "2024-05-01T12:30:45.120+00:00");
  EXPECT_EQ(VaultDescriptor::created_at_text(whole + 120500us), "2024-05-01T12:30:45.120500+00:00");
}

TEST(VaultBindingTest, EveryMemberRequiredAndWrittenInOrder) {
  const auto binding = json::from_text<VaultBinding>(
      R"({"has_credentials":true,"record_type":"pam_database","record_uid":"r1","vault_name":"Team","vault_id":"v1"})");
  ASSERT_TRUE(binding) << binding.error().message;
  expect_written(
      *binding,
      R"({"vault_id":"v1","vault_name":"Team","record_uid":"r1","record_type":"pam_database","has_credentials":true})");
  // The values are matched by position, and the first three are all strings, so the compiler would
  // not notice a swap; the expected text does.
  expect_written(
      VaultBinding{"v", "n", "r", VaultRecordType::DatabaseCredentials, false},
      R"({"vault_id":"v","vault_name":"n","record_uid":"r","record_type":"database_credentials","has_credentials":false})");
  expect_written(SharedFolderInfo{"f1", "Drive", true}, R"({"folder_uid":"f1","name":"Drive","is_zevrin_drive":true})");
}

// Each text has one fault, and the message must name exactly that one.
TEST(VaultRecordsTest, RefusesWhatTheyDoNotDefine) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The three leading members without braces; each case below adds the rest and closes the object.
  const std::string kBinding = R"("vault_id":"v","vault_name":"n","record_uid":"r")";
  // A created_at of "t" is accepted, as the later faults in the second and fourth texts are the
  // ones reported: the timestamp is read as plain text, not checked as a date.
  const Case descriptor_cases[] = {
      {R"({"vault_id":"v","name":"n"})", "missing field `created_at`"},
      {R"({"vault_id":"v","name":"n","created_at":"t","name":"m"})", "duplicate field `name`"},
      {R"({"vault_id":"v","name":"n","created_at":5})", "invalid type: integer `5`, expected a string"},
      {R"({"vault_id":"v","name":"n","created_at":"t","device_id":1})", "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : descriptor_cases) {
    const auto read = json::from_text<VaultDescriptor>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(without_position(read.error()), c.error) << c.text;
  }
  // The camelCase spellings are the ones vault_type_name returns, yet JSON accepts only the
  // snake_case ones. A map is not taken as a variant, nor the string "true" as a boolean.
  const Case binding_cases[] = {
      {"{" + kBinding + R"(,"record_type":"pam_database"})", "missing field `has_credentials`"},
      {"{" + kBinding + R"(,"record_type":"pamDatabase","has_credentials":true})",
       "unknown variant `pamDatabase`, expected `pam_database` or `database_credentials`"},
      {"{" + kBinding + R"(,"record_type":"databaseCredentials","has_credentials":true})",
       "unknown variant `databaseCredentials`, expected `pam_database` or `database_credentials`"},
      {"{" + kBinding + R"(,"record_type":{"pam_database":null},"has_credentials":true})",
       "invalid type: map, expected a string"},
      {"{" + kBinding + R"(,"record_type":"pam_database","has_credentials":"true"})",
       "invalid type: string, expected a boolean"},
  };
  for (const Case& c : binding_cases) {
    const auto read = json::from_text<VaultBinding>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(without_position(read.error()), c.error) << c.text;
  }
}

// A saved connection as far as its source and binding go.
struct SavedConnection {
  std::string id;
  ConnectionSource source = ConnectionSource::Local;
  std::optional<VaultBinding> vault;
};
// Only id must be present. A text without source reads as Local, and a null vault reads as an
// empty optional.
constexpr auto kSavedShape = json::record("SavedConnection",                                    //
                                          json::required("id", &SavedConnection::id),           //
                                          json::defaulted("source", &SavedConnection::source),  //
                                          json::skip_if_absent("vault", &SavedConnection::vault));
// Stays in the namespace of SavedConnection, so that json::from_text can find it through its
// argument type.
void read_json(json::Reader& r, SavedConnection& saved) { json::read_record(r, saved, kSavedShape); }

TEST(ConnectionSourceTest, LocalByDefaultAndExactSpellings) {
  const auto local = json::from_text<SavedConnection>(R"({"id":"c1","vault":null})");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->source, ConnectionSource::Local);
  EXPECT_EQ(local->vault, std::nullopt);

  const auto vault = json::from_text<SavedConnection>(
      R"({"id":"vault:v:r","source":"vault","vault":{"vault_id":"v","vault_name":"n","record_uid":"r","record_type":"database_credentials","has_credentials":false}})");
  ASSERT_TRUE(vault) << vault.error().message;
  EXPECT_EQ(vault->source, ConnectionSource::Vault);
  EXPECT_EQ(vault->vault->record_type, VaultRecordType::DatabaseCredentials);

  // Case, a leading space, a map around the name and a number are each refused; nothing is trimmed
  // or folded, unlike the case folding of database type names.
  for (const char* text : {R"("Vault")", R"("LOCAL")", R"(" local")", R"({"vault":null})", "1"}) {
    EXPECT_FALSE(json::from_text<ConnectionSource>(text)) << text;
  }
  EXPECT_EQ(without_position(json::from_text<ConnectionSource>(R"("Vault")").error()),
            "unknown variant `Vault`, expected `local` or `vault`");
  expect_written(std::vector<ConnectionSource>{ConnectionSource::Local, ConnectionSource::Vault},
                 R"(["local","vault"])");
  // These names are separate from the JSON spellings: PamDatabase is pamDatabase here but
  // pam_database in a binding.
  EXPECT_EQ(vault_type_name(VaultRecordType::PamDatabase), "pamDatabase");
  EXPECT_EQ(vault_type_name(VaultRecordType::DatabaseCredentials), "databaseCredentials");
}

}  // namespace
}  // namespace zevrindb::core
