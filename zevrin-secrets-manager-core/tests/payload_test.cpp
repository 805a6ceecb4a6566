/*
 * Pins the exact JSON that the six payload types write, and how the helpers around them behave.
 * Most tests build a payload through with_header, set members by hand and compare the output of
 * json_of with a literal string, so member order, spacing and escaping are all part of the
 * contract. GetPayload and CreateFolderPayload are written indented by four spaces, the other four
 * types compactly. Later tests cover refusal of bad UTF-8, the type check of validate_payload, the
 * log lines of set_links_to_remove, and copying.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support.hpp"
#include "zevrin_secrets_manager_core/dto/payload.hpp"

namespace zsm = zevrin_secrets_manager_core;
using namespace zsm::dto::payload;

namespace {

// A client id with each kind of character the writers must escape.
const std::string kClientId = "c\"i\\d\n\x01/\xC3\xA9";
const std::string kClientIdJson = R"("c\"i\\d\n\u0001/é")";

// Sets the client id and nothing else. The clientVersion in the goldens therefore comes from the
// payload's own default, and a change of that default must be followed in the expected strings.
template <typename T>
T with_header() {
  T payload;
  payload.client_id = kClientId;
  return payload;
}

// The error is streamed only when the expectation fails, because reading error() from a result
// that holds a value is undefined. A failed write then yields an empty string, so the caller's
// comparison fails as well and the test carries on.
std::string json_of(const Payload& payload) {
  auto text = payload.to_json();
  EXPECT_TRUE(text) << text.error();
  return text.value_or("");
}

}  // namespace

// Unset optional members of GetPayload are written as null rather than left out, in contrast to
// the optional members of the compact payloads.
TEST(ZsmPayloadTest, IndentedGetPayloadGoldens) {
  auto bare = with_header<GetPayload>();
  EXPECT_EQ(json_of(bare),
            "{\n"
            "    \"clientVersion\": \"mr17.2.0\",\n"
            "    \"clientId\": " +
                kClientIdJson +
                ",\n"
                "    \"publicKey\": null,\n"
                "    \"requestedRecords\": null,\n"
                "    \"requestedFolders\": null,\n"
                "    \"requestLinks\": null\n"
                "}");

  auto records = with_header<GetPayload>();
  records.set_optional_field("records_filter", std::vector<std::string>{"uid-1"});
  EXPECT_EQ(json_of(records),
            "{\n"
            "    \"clientVersion\": \"mr17.2.0\",\n"
            "    \"clientId\": " +
                kClientIdJson +
                ",\n"
                "    \"publicKey\": null,\n"
                "    \"requestedRecords\": [\n"
                "        \"uid-1\"\n"
                "    ],\n"
                "    \"requestedFolders\": null,\n"
                "    \"requestLinks\": null\n"
                "}");

  auto everything = with_header<GetPayload>();
  everything.public_key = "BPk=";
  // An empty filter is not the same as no filter: it is written as an array whose brackets stand
  // on separate lines, not as null. Folders are set before records here, yet requestedRecords
  // still comes first, so the output order doesn't depend on the order of calls.
  everything.set_optional_field("folders_filter", std::vector<std::string>{});
  everything.set_optional_field("records_filter", std::vector<std::string>{"a", "b"});
  everything.request_links = true;
  EXPECT_EQ(json_of(everything),
            "{\n"
            "    \"clientVersion\": \"mr17.2.0\",\n"
            "    \"clientId\": " +
                kClientIdJson +
                ",\n"
                "    \"publicKey\": \"BPk=\",\n"
                "    \"requestedRecords\": [\n"
                "        \"a\",\n"
                "        \"b\"\n"
                "    ],\n"
                "    \"requestedFolders\": [\n"
                "    ],\n"
                "    \"requestLinks\": true\n"
                "}");
}

// Names other than records_filter and folders_filter are ignored without an error, so a misspelt
// name leaves both filters unset. Passing nullopt clears a filter that was set before.
TEST(ZsmPayloadTest, SetOptionalFieldKnowsTwoNames) {
  auto payload = with_header<GetPayload>();
  payload.set_optional_field("records", std::vector<std::string>{"x"});
  payload.set_optional_field("folders", std::vector<std::string>{"x"});
  EXPECT_FALSE(payload.requested_records);
  EXPECT_FALSE(payload.requested_folders);
  payload.set_optional_field("folders_filter", std::vector<std::string>{"f"});
  EXPECT_EQ(payload.requested_folders, std::vector<std::string>{"f"});
  payload.set_optional_field("folders_filter", std::nullopt);
  EXPECT_FALSE(payload.requested_folders);
}

TEST(ZsmPayloadTest, IndentedCreateFolderPayloadGolden) {
  auto payload = with_header<CreateFolderPayload>();
  payload.folder_uid = "folder";
  payload.shared_folder_uid = "shared";
  payload.shared_folder_key = "key+/=";
  // The quote inside the value must come out as backslash and quote, which the C++ literal below
  // spells with three backslashes.
  payload.data = "da\"ta";
  payload.parent_uid = "parent";
  EXPECT_EQ(json_of(payload),
            "{\n"
            "    \"clientVersion\": \"mr17.2.0\",\n"
            "    \"clientId\": " +
                kClientIdJson +
                ",\n"
                "    \"folderUid\": \"folder\",\n"
                "    \"sharedFolderUid\": \"shared\",\n"
                "    \"sharedFolderKey\": \"key+/=\",\n"
                "    \"data\": \"da\\\"ta\",\n"
                "    \"parentUid\": \"parent\"\n"
                "}");
}

TEST(ZsmPayloadTest, CompactGoldens) {
  // The head has no closing brace. Each expected tail starts with a comma and closes the object
  // itself.
  const std::string head = R"({"clientVersion":"mr17.2.0","clientId":)" + kClientIdJson;

  auto remove = with_header<DeletePayload>();
  remove.record_uids = {"r1"};
  EXPECT_EQ(json_of(remove), head + R"(,"recordUids":["r1"]})");

  auto update = with_header<UpdatePayload>();
  update.record_uid = "r";
  // This is -(2^53 + 1), which a double cannot hold: it would round to -9007199254740992. The
  // golden thus fails if the revision ever passes through floating point.
  update.revision = -9007199254740993;
  update.data = "d\"";
  EXPECT_EQ(json_of(update), head + R"(,"recordUid":"r","revision":-9007199254740993,"data":"d\""})");
  update.transaction_type = UpdateTransactionType::General;
  update.set_links_to_remove({"l1", "l2"});
  EXPECT_EQ(
      json_of(update),
      head +
          R"(,"recordUid":"r","revision":-9007199254740993,"data":"d\"","transactionType":"general","links2Remove":["l1","l2"]})");
  // An empty list removes links2Remove from the output, whereas the transaction type None is
  // written as an empty string. Leaving transaction_type unset, as in the first update golden, is
  // what omits that member.
  update.set_links_to_remove({});
  update.transaction_type = UpdateTransactionType::None;
  EXPECT_EQ(json_of(update),
            head + R"(,"recordUid":"r","revision":-9007199254740993,"data":"d\"","transactionType":""})");

  auto create = with_header<CreatePayload>();
  create.record_uid = "r";
  create.record_key = "rk";
  create.folder_uid = "f";
  create.folder_key = "fk";
  create.data = "d";
  EXPECT_EQ(json_of(create),
            head + R"(,"recordUid":"r","recordKey":"rk","folderUid":"f","folderKey":"fk","data":"d"})");
  // The same object is written again with one more member, which shows that subFolderUid is left
  // out until it is set and then comes last.
  create.sub_folder_uid = "sub";
  EXPECT_EQ(
      json_of(create),
      head + R"(,"recordUid":"r","recordKey":"rk","folderUid":"f","folderKey":"fk","data":"d","subFolderUid":"sub"})");

  auto upload = with_header<FileUploadPayload>();
  upload.file_record_uid = "fr";
  upload.file_record_key = "frk";
  upload.file_record_data = "frd";
  upload.owner_record_uid = "or";
  upload.owner_record_data = "ord";
  upload.link_key = "lk";
  // The largest value of a signed 32-bit integer must come out unchanged.
  upload.file_size = 2147483647;
  EXPECT_EQ(json_of(upload),
            head + R"(,"fileRecordUid":"fr","fileRecordKey":"frk","fileRecordData":"frd",)"
                   R"("ownerRecordUid":"or","ownerRecordData":"ord","linkKey":"lk","fileSize":2147483647})");
}

TEST(ZsmPayloadTest, WritersRefuseTextThatIsNotUtf8) {
  auto remove = with_header<DeletePayload>();
  // Byte 0xFF can't occur anywhere in UTF-8, while the 0xC3 used further down opens a two-byte
  // sequence that never ends. The two inputs also cover both writers, the compact one here and the
  // indented one of CreateFolderPayload.
  remove.record_uids = {"\xFF"};
  auto compact = remove.to_json();
  ASSERT_FALSE(compact);
  EXPECT_EQ(compact.error().kind(), zsm::ZSMRErrorKind::SerializationError);
  EXPECT_TRUE(compact.error().message().starts_with("Error serializing DeletePayload to JSON: ")) << compact.error();

  auto folder = with_header<CreateFolderPayload>();
  folder.data = "\xC3";
  EXPECT_EQ(folder.to_json().error().kind(), zsm::ZSMRErrorKind::SerializationError);
}

namespace {

// A complete payload that is none of the six known types. Its to_json succeeds, so a refusal can
// only come from the type check. PayloadOf supplies the rest of the interface.
class ForeignPayload final : public PayloadOf<ForeignPayload> {
 public:
  std::expected<std::string, zsm::ZSMRError> to_json() const override { return "{}"; }
};

}  // namespace

TEST(ZsmPayloadTest, ValidationAcceptsExactlyTheSixTypes) {
  const GetPayload get;
  const CreatePayload create;
  const DeletePayload remove;
  const UpdatePayload update;
  const FileUploadPayload upload;
  const CreateFolderPayload folder;
  // The list type is spelled out because pointers to six different classes give the compiler no
  // common type to deduce.
  for (const Payload* payload :
       std::initializer_list<const Payload*>{&get, &create, &remove, &update, &upload, &folder}) {
    EXPECT_TRUE(validate_payload(*payload)) << payload->type_id().name();
  }
  auto refused = validate_payload(ForeignPayload());
  ASSERT_FALSE(refused);
  // The message carries the readable, qualified type name, so renaming ForeignPayload or moving it
  // out of the unnamed namespace changes the expected text.
  EXPECT_EQ(
      refused.error().display(),
      "payload doesn't belong to any of these types: Unknown payload type: (anonymous namespace)::ForeignPayload");

  const Payload& as_interface = get;
  // any_cast needs the exact pointer type, const included. Comparing addresses shows that as_any
  // hands out the object itself and not a copy.
  EXPECT_EQ(std::any_cast<const GetPayload*>(as_interface.as_any()), &get);
  EXPECT_EQ(as_interface.type_id(), std::type_index(typeid(GetPayload)));
}

TEST(ZsmPayloadTest, LinksToRemoveAreLogged) {
  // The capture must exist before the first call. Each call logs two lines, the argument as given
  // and then the stored state, where an empty list shows up as None.
  zsm_test::CapturedLog log("zevrin_secrets_manager_core::dto::payload");
  UpdatePayload update;
  update.set_links_to_remove({"a", "b"});
  update.set_links_to_remove({});
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "set_links_to_remove called with 2 links: [\"a\", \"b\"]",
                             "  -> links2_remove is now: Some([\"a\", \"b\"])",
                             "set_links_to_remove called with 0 links: []",
                             "  -> links2_remove is now: None",
                         }));
}

TEST(ZsmPayloadTest, TransmissionKeyAndUploadResultCopy) {
  TransmissionKey key{"10", zsm::SecretBytes(32, 7), zsm::Bytes(125, 4)};
  TransmissionKey copy = key;
  EXPECT_EQ(copy.public_key_id, "10");
  EXPECT_EQ(copy.key, key.key);
  EXPECT_EQ(copy.encrypted_key, key.encrypted_key);

  // Members are written directly and read back through the getters, so both must refer to the same
  // data.
  FileUploadFunctionResult result;
  result.payload.file_size = 3;
  result.encrypted_data = {1, 2, 3};
  EXPECT_EQ(result.get_payload().file_size, 3);
  EXPECT_EQ(result.get_encrypted_data(), (zsm::Bytes{1, 2, 3}));
}
