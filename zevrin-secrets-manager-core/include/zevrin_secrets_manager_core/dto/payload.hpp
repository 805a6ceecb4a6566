#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "zevrin_secrets_manager_core/bytes.hpp"
#include "zevrin_secrets_manager_core/custom_error.hpp"
#include "zevrin_secrets_manager_core/zevrin_globals.hpp"

namespace zevrin_secrets_manager_core::dto::payload {

// Written as "" (no transaction), "general" and "rotation".
enum class UpdateTransactionType : std::uint8_t { None, General, Rotation };

std::string_view to_string(UpdateTransactionType type) noexcept;

// What the request layer handles every payload through.
class Payload {
 public:
  virtual ~Payload() = default;
  // The concrete type of the payload.
  virtual std::type_index type_id() const = 0;
  // A `const T*` to the concrete payload, for `std::any_cast`.
  virtual std::any as_any() const = 0;
  virtual std::expected<std::string, ZSMRError> to_json() const = 0;

  // Written first in every payload.
  std::string client_version{zevrin_globals::ZEVRIN_SECRETS_MANAGER_SDK_CLIENT_ID};
  std::string client_id;
};

template <typename Derived>
class PayloadOf : public Payload {
 public:
  std::type_index type_id() const final { return typeid(Derived); }
  std::any as_any() const final { return static_cast<const Derived*>(this); }

 private:
  // Only Derived itself may derive from it: another class would report
  // Derived's type and hand out a pointer to an object it is not.
  PayloadOf() = default;
  friend Derived;
};

// Written indented; absent options are written as null.
class GetPayload final : public PayloadOf<GetPayload> {
 public:
  std::optional<std::string> public_key;
  std::optional<std::vector<std::string>> requested_records;
  std::optional<std::vector<std::string>> requested_folders;
  std::optional<bool> request_links;

  // "records_filter" sets requested_records, "folders_filter" requested_folders;
  // any other name changes nothing.
  void set_optional_field(std::string_view name, std::optional<std::vector<std::string>> value);
  std::expected<std::string, ZSMRError> to_json() const override;
};

class CreatePayload final : public PayloadOf<CreatePayload> {
 public:
  std::string record_uid;
  std::string record_key;
  std::string folder_uid;
  std::string folder_key;
  std::string data;
  std::optional<std::string> sub_folder_uid;

  std::expected<std::string, ZSMRError> to_json() const override;
};

class DeletePayload final : public PayloadOf<DeletePayload> {
 public:
  std::vector<std::string> record_uids;

  std::expected<std::string, ZSMRError> to_json() const override;
};

class UpdatePayload final : public PayloadOf<UpdatePayload> {
 public:
  std::string record_uid;
  std::int64_t revision = 0;
  std::string data;
  std::optional<UpdateTransactionType> transaction_type;
  std::optional<std::vector<std::string>> links2_remove;

  // A non-empty list replaces links2_remove; an empty one clears it.
  void set_links_to_remove(std::vector<std::string> links);
  std::expected<std::string, ZSMRError> to_json() const override;
};

class FileUploadPayload final : public PayloadOf<FileUploadPayload> {
 public:
  std::string file_record_uid;
  std::string file_record_key;
  std::string file_record_data;
  std::string owner_record_uid;
  std::string owner_record_data;
  std::string link_key;
  std::int32_t file_size = 0;

  std::expected<std::string, ZSMRError> to_json() const override;
};

// Written indented.
class CreateFolderPayload final : public PayloadOf<CreateFolderPayload> {
 public:
  std::string folder_uid;
  std::string shared_folder_uid;
  std::string shared_folder_key;
  std::string data;
  std::string parent_uid;

  std::expected<std::string, ZSMRError> to_json() const override;
};

// The per-request key: the service key it was sealed to, the key, and the sealed key.
struct TransmissionKey {
  std::string public_key_id;
  SecretBytes key;
  Bytes encrypted_key;
};

struct FileUploadFunctionResult {
  FileUploadPayload payload;
  Bytes encrypted_data;

  FileUploadPayload get_payload() const { return payload; }
  Bytes get_encrypted_data() const { return encrypted_data; }
};

// Succeeds for the six payload types above; nothing else is inspected.
std::expected<void, ZSMRError> validate_payload(const Payload& payload);

// Appends `value` indented by four spaces per level, `level` being the level
// of the value itself. Fails only for a text that is not UTF-8.
std::expected<void, ZSMRError> format_json(const nlohmann::ordered_json& value, std::string& out, std::size_t level);

}  // namespace zevrin_secrets_manager_core::dto::payload
