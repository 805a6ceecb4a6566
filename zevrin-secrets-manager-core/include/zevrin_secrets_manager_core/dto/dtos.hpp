#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrin_secrets_manager_core/bytes.hpp"
#include "zevrin_secrets_manager_core/core/http_client.hpp"
#include "zevrin_secrets_manager_core/custom_error.hpp"
#include "zevrin_secrets_manager_core/dto/field_structs.hpp"
#include "zevrin_secrets_manager_core/dto/payload.hpp"
#include "zevrin_secrets_manager_core/dto/secret_json.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"

namespace zevrin_secrets_manager_core::dto {

using utils::JsonMap;

namespace detail {
class ScannedObject;

// A record's data members, built from its data text when first asked for:
// a fetch builds many records whose members nobody reads. Reading from
// several threads at once is as safe as reading the map it stands for.
class LazyMembers {
 public:
  LazyMembers() = default;
  LazyMembers(const LazyMembers& other);
  LazyMembers(LazyMembers&& other) noexcept;
  LazyMembers& operator=(const LazyMembers& other);
  LazyMembers& operator=(LazyMembers&& other) noexcept;
  ~LazyMembers() = default;

  // The members of `text` (a JSON object) unless they were built or set
  // before; empty for any other text.
  const SecretJsonMap& get(std::string_view text) const;
  SecretJsonMap& get(std::string_view text);
  void set(SecretJsonMap members);
  bool built() const;

 private:
  mutable std::mutex lock_;
  mutable std::optional<SecretJsonMap> members_;
};
}  // namespace detail

// The filter of a fetch; empty lists filter nothing.
struct QueryOptions {
  std::vector<std::string> records_filter;
  std::vector<std::string> folders_filter;
  std::optional<bool> request_links;
};

// One attachment of a record: metadata read when built, content downloaded on
// request. Used by one thread at a time.
class ZevrinFile {
 public:
  // Reads the metadata; a file whose metadata does not open is not built.
  static std::expected<ZevrinFile, ZSMRError> new_from_json(JsonMap file_object, SecretBytes record_key);

  // The decrypted metadata; cached once it is not empty.
  std::expected<JsonMap, ZSMRError> get_meta();
  // Decrypted again on every call.
  std::expected<SecretBytes, ZSMRError> decrypt_file_key() const;
  std::string get_url() const;
  // The client's own HTTP client when the file was given one, else a new one
  // with certificate verification on and no proxy.
  std::expected<std::shared_ptr<const core::HttpClient>, ZSMRError> resolve_http_client() const;
  // Downloads and decrypts the content; cached once it is not empty.
  std::expected<SecretBytes, ZSMRError> get_file_data();

  std::string file_uid;
  std::string name;
  std::string title;
  std::string file_type;
  std::int64_t size = 0;
  std::int64_t last_modified = 0;
  std::optional<std::string> url;
  std::optional<std::string> thumbnail_url;
  SecretBytes record_key;
  JsonMap file_object;
  JsonMap metadata;
  SecretBytes file_data;
  // The connection settings of the client that fetched the record.
  std::optional<SecretString> proxy_url;
  bool verify_ssl_certs = true;
  std::shared_ptr<const core::HttpClient> http_client;
};

// The decrypted, editable view of one record.
class Record {
 public:
  // Opens "recordKey" under `wrapping_key` and "data" under the record key.
  static std::expected<Record, ZSMRError> new_from_json(const JsonMap& record_object, ByteView wrapping_key,
                                                        std::optional<std::string> folder_uid);
  // The same, read in place from an element of a parsed answer.
  static std::expected<Record, ZSMRError> new_from_json(const nlohmann::json& record_object, ByteView wrapping_key,
                                                        std::optional<std::string> folder_uid);
  // The same, read in place from the answer's text.
  static std::expected<Record, ZSMRError> new_from_json(const detail::ScannedObject& record_object,
                                                        ByteView wrapping_key, std::optional<std::string> folder_uid);

  bool field_exists(std::string_view section, std::string_view field_type) const;
  // Appends to "fields" or "custom", creating the section when it is missing.
  std::expected<void, ZSMRError> insert_field(std::string_view section, SecretJsonMap field);
  // First field of "fields" whose label is `name`, or whose type is `name` ignoring ASCII case.
  std::expected<std::reference_wrapper<SecretJson>, ZSMRError> get_standard_field_mut(std::string_view name);
  // The same over "custom".
  std::expected<std::reference_wrapper<SecretJson>, ZSMRError> get_custom_field_mut(std::string_view name);
  // Sets the custom field's value to [value], then `update`.
  std::expected<void, ZSMRError> set_custom_field_value_mut(std::string_view name, SecretJson value);
  // Writes title and "record_type" into record_dict, derives the password again
  // and rewrites raw_json.
  std::expected<void, ZSMRError> update();
  // Merges the "fileRef" fields into one at the place of the first.
  void consolidate_file_refs();

  // The members of the record's data, read from raw_json when first asked
  // for; the mutable form is what `update` writes back.
  const SecretJsonMap& record_dict() const { return dict_.get(raw_view()); }
  SecretJsonMap& record_dict_mut() { return dict_.get(raw_view()); }
  // Whether the members are built (or were set or edited), so that raw_json
  // may no longer be the text they stand for; before that it is.
  bool members_built() const { return dict_.built(); }

  std::string uid;
  std::string title;
  std::string record_type;
  SecretBytes record_key;
  SecretString raw_json;
  std::vector<ZevrinFile> files;
  std::vector<JsonMap> links;
  std::string folder_uid;
  std::optional<SecretBytes> folder_key;
  std::optional<std::string> inner_folder_uid;
  std::optional<SecretString> password;
  bool is_editable = false;
  std::optional<std::int64_t> revision;

 private:
  std::string_view raw_view() const { return {raw_json.data(), raw_json.size()}; }
  template <typename Object>
  static std::expected<Record, ZSMRError> from_object(const Object& record_object, ByteView wrapping_key,
                                                      std::optional<std::string> folder_uid);
  std::expected<std::reference_wrapper<SecretJson>, ZSMRError> find_field(std::string_view section,
                                                                          std::string_view name);
  void derive_password();
  std::optional<SecretString> write_dict() const;

  detail::LazyMembers dict_;
};

// A record the fetch left out because its key or data did not open.
struct DroppedRecord {
  std::string record_uid;
  std::string folder_uid;  // the shared folder it came through; empty for a direct record
  std::optional<std::string> inner_folder_uid;
};

// A shared folder of a record fetch.
class Folder {
 public:
  // Nothing without a text "folderUid"; a folder without key and records when
  // its key is missing or does not open.
  static std::optional<Folder> new_from_json(JsonMap folder_object, ByteView app_key);

  SecretBytes get_folder_key() const { return folder_key; }
  // The records that open under the folder key; the others are logged and,
  // when `dropped` is given, listed there.
  std::vector<Record> records(std::vector<DroppedRecord>* dropped = nullptr) const;
  // The same over the folder's "records" array of a parsed answer, read in
  // place (for a folder built without its record objects).
  std::vector<Record> records_of(const nlohmann::json& record_array,
                                 std::vector<DroppedRecord>* dropped = nullptr) const;

  SecretBytes folder_key;
  std::string folder_uid;
  std::vector<JsonMap> record_objects;
  JsonMap folder_object;
};

// A folder of the folder listing.
class ZevrinFolder {
 public:
  // Fails only when "data" does not decode; a name that does not open stays empty.
  static std::expected<ZevrinFolder, ZSMRError> create(const JsonMap& folder_object, SecretBytes folder_key);

  SecretBytes folder_key;
  std::string folder_uid;
  std::string parent_uid;
  std::string name;
};

struct AppData {
  std::optional<std::string> title;
  std::optional<std::string> app_type;

  static std::expected<AppData, ZSMRError> from_json(std::string_view text);
};

struct FolderName {
  std::string name;

  static std::expected<FolderName, ZSMRError> from_json(std::string_view text);
};

// The result of a full fetch.
struct SecretsManagerResponse {
  std::vector<Record> records;  // direct records, then each folder's records
  std::vector<Folder> folders;
  std::optional<AppData> app_data;
  std::int64_t expires_on = 0;
  std::optional<std::string> warnings;
  bool just_bound = false;
  // What did not open and is therefore missing above.
  std::vector<DroppedRecord> dropped_records;
  std::vector<std::string> dropped_folders;  // uids of folders whose key did not open
};

// A record that does not exist yet.
struct RecordCreate {
  std::string record_type;
  std::string title;
  std::optional<std::string> notes;
  std::optional<std::vector<ZevrinField>> fields;
  std::optional<std::vector<ZevrinField>> custom;  // never checked

  // A non-blank title, non-blank notes when present, and standard fields of
  // allowed types with non-empty value arrays.
  std::expected<void, ZSMRError> validate() const;
  std::expected<SecretJsonMap, ZSMRError> to_dict() const;
  // Compact record data JSON, validated first.
  std::expected<SecretString, ZSMRError> to_json() const;
};

// The 45 field types a new record's standard fields may have, in their order.
const std::vector<std::string_view>& allowed_field_types();

// Where a new record or folder goes.
struct CreateOptions {
  std::string folder_uid;                    // the shared folder
  std::optional<std::string> subfolder_uid;  // a folder inside it
};

struct UpdateOptions {
  payload::UpdateTransactionType transaction_type = payload::UpdateTransactionType::None;
  std::vector<std::string> links_to_remove;  // attachment uids to unlink
};

// A file to attach to a record.
struct FileUpload {
  std::string name;
  SecretBytes content;  // in clear
  std::string title;
  std::string type;  // MIME type
};

// One entry of a delete answer: each member's compact JSON text.
using DeleteResult = std::map<std::string, std::string, std::less<>>;

// A JSON object's members, copied; an empty map for any other value.
JsonMap json_object_to_map(const nlohmann::json& object);

// Response-folder match: the objects among `folders` whose text "folderUid" is `uid`.
std::vector<const nlohmann::json*> response_folders_with_uid(const std::vector<nlohmann::json>& folders,
                                                             std::string_view uid);
// Decrypted-folder match.
std::vector<ZevrinFolder> decrypted_folders_with_uid(const std::vector<ZevrinFolder>& folders, std::string_view uid);

}  // namespace zevrin_secrets_manager_core::dto
