// Folders of the record fetch and of the folder listing, and the small JSON
// objects read with them.

#include <ranges>
#include <set>

#include <fmt/format.h>

#include "core/text.hpp"
#include "dto/json_read.hpp"
#include "log.hpp"
#include "zevrin_secrets_manager_core/crypto.hpp"
#include "zevrin_secrets_manager_core/dto/dtos.hpp"
#include "zevrin_secrets_manager_core/json_error.hpp"

namespace zevrin_secrets_manager_core::dto {
namespace {

using crypto::CryptoUtils;

ZSMRError deserialization_error(std::string message) {
  return {ZSMRErrorKind::DeserializationError, std::move(message)};
}

// Parses a JSON object whose members must not repeat; `on_member` reads each
// wanted member and returns an error text for a value of the wrong type.
template <typename OnMember>
std::expected<void, ZSMRError> read_struct(std::string_view text, std::string_view expecting, OnMember on_member) {
  std::set<std::string, std::less<>> seen;
  std::optional<std::string> duplicate;
  const auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (depth == 1 && event == nlohmann::json::parse_event_t::key && parsed.is_string()) {
      if (!seen.insert(parsed.get<std::string>()).second && !duplicate) duplicate = parsed.get<std::string>();
    }
    return true;
  };
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text, watch);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(custom_error::from_json_error(error));
  }
  if (!value.is_object()) {
    return std::unexpected(
        deserialization_error(fmt::format("invalid type: {}, expected {}", value.type_name(), expecting)));
  }
  if (duplicate) return std::unexpected(deserialization_error(fmt::format("duplicate field `{}`", *duplicate)));
  for (const auto& [name, member] : value.items()) {
    if (auto wrong = on_member(name, member)) return std::unexpected(deserialization_error(*wrong));
  }
  return {};
}

std::optional<std::string> read_optional_text(const nlohmann::json& member, std::optional<std::string>& out) {
  if (member.is_null()) return std::nullopt;
  if (!member.is_string()) return fmt::format("invalid type: {}, expected a string", member.type_name());
  out = member.get<std::string>();
  return std::nullopt;
}

}  // namespace

std::optional<Folder> Folder::new_from_json(JsonMap folder_object, ByteView app_key) {
  auto logger = target_logger(detail::kDtoTarget);
  Folder folder;
  folder.folder_object = folder_object;
  const auto* uid = detail::text_member(folder_object, "folderUid");
  if (folder_object.empty() || uid == nullptr) {
    logger->error("Not a folder");
    return std::nullopt;
  }
  folder.folder_uid = core::trim_unicode(*uid);
  const auto* wrapped = detail::text_member(folder_object, "folderKey");
  if (wrapped == nullptr) return folder;

  // A key that is not base64 counts as one that does not open.
  auto bytes = utils::base64_to_public_bytes(*wrapped);
  std::expected<SecretBytes, ZSMRError> key =
      std::unexpected(bytes ? ZSMRError(ZSMRErrorKind::CryptoError) : bytes.error());
  if (bytes) key = CryptoUtils::decrypt_aes(*bytes, app_key);
  if (!key) {
    logger->error("Error decrypting folder key: {} - Folder UID: {}", key.error().debug(), folder.folder_uid);
    return folder;
  }
  folder.folder_key = std::move(*key);

  const auto records = folder_object.find("records");
  if (records != folder_object.end() && records->second.is_array()) {
    for (const auto& element : records->second) {
      if (!element.is_object()) {
        logger->error("Folder records JSON is in incorrect format");
        continue;
      }
      folder.record_objects.push_back(json_object_to_map(element));
    }
  }
  return folder;
}

namespace {

template <typename Objects>
std::vector<Record> open_records(const Objects& objects, const Folder& folder, std::vector<DroppedRecord>* dropped) {
  std::vector<Record> opened;
  for (const auto& object : objects) {
    auto record = Record::new_from_json(object, folder.folder_key, folder.folder_uid);
    if (record) {
      opened.push_back(std::move(*record));
      continue;
    }
    const nlohmann::json shown(object);
    target_logger(detail::kDtoTarget)->error("Error parsing folder record: {}", shown.dump());
    if (dropped != nullptr) {
      DroppedRecord entry;
      if (const auto* uid = detail::text_of(shown, "recordUid")) entry.record_uid = core::trim_unicode(*uid);
      entry.folder_uid = folder.folder_uid;
      if (const auto* inner = detail::text_of(shown, "innerFolderUid")) {
        entry.inner_folder_uid = std::string(core::trim_unicode(*inner));
      }
      dropped->push_back(std::move(entry));
    }
  }
  return opened;
}

}  // namespace

std::vector<Record> Folder::records(std::vector<DroppedRecord>* dropped) const {
  return open_records(record_objects, *this, dropped);
}

std::vector<Record> Folder::records_of(const nlohmann::json& record_array, std::vector<DroppedRecord>* dropped) const {
  if (!record_array.is_array()) return {};
  std::vector<const nlohmann::json*> objects;
  for (const auto& element : record_array) {
    if (element.is_object()) {
      objects.push_back(&element);
    } else {
      target_logger(detail::kDtoTarget)->error("Folder records JSON is in incorrect format");
    }
  }
  return open_records(
      objects | std::views::transform([](const nlohmann::json* e) -> const nlohmann::json& { return *e; }), *this,
      dropped);
}

std::expected<ZevrinFolder, ZSMRError> ZevrinFolder::create(const JsonMap& folder_object, SecretBytes folder_key) {
  ZevrinFolder folder;
  folder.folder_key = std::move(folder_key);
  if (folder_object.empty()) return folder;
  if (const auto* uid = detail::text_member(folder_object, "folderUid")) folder.folder_uid = *uid;
  if (const auto* parent = detail::text_member(folder_object, "parent")) folder.parent_uid = *parent;
  const auto* data = detail::text_member(folder_object, "data");
  if (data == nullptr) return folder;

  auto bytes = CryptoUtils::url_safe_str_to_bytes(*data);
  if (!bytes && bytes.error().display().find("Invalid padding") != std::string::npos) {
    bytes = CryptoUtils::url_safe_str_to_bytes_trim_padding(*data);
  }
  if (!bytes) return std::unexpected(bytes.error());
  auto padded = CryptoUtils::decrypt_aes_cbc(*bytes, folder.folder_key);
  if (!padded) return folder;
  auto plain = crypto::unpad_data(*padded);
  if (!plain) return folder;  // as unreadable as a name that does not parse
  const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
  auto name = FolderName::from_json(text);
  if (!name) {
    target_logger(detail::kDtoTarget)->error("Error parsing folder name from decrypted data");
    return folder;
  }
  folder.name = std::move(name->name);
  return folder;
}

std::expected<AppData, ZSMRError> AppData::from_json(std::string_view text) {
  AppData data;
  auto read = read_struct(text, "struct AppData", [&](const std::string& name, const nlohmann::json& member) {
    if (name == "title") return read_optional_text(member, data.title);
    if (name == "app_type") return read_optional_text(member, data.app_type);
    return std::optional<std::string>();
  });
  if (!read) return std::unexpected(read.error());
  return data;
}

std::expected<FolderName, ZSMRError> FolderName::from_json(std::string_view text) {
  std::optional<std::string> name;
  auto read = read_struct(text, "struct FolderName", [&](const std::string& member_name, const nlohmann::json& member) {
    if (member_name != "name") return std::optional<std::string>();
    if (!member.is_string())
      return std::optional<std::string>(fmt::format("invalid type: {}, expected a string", member.type_name()));
    name = member.get<std::string>();
    return std::optional<std::string>();
  });
  if (!read) return std::unexpected(read.error());
  if (!name) return std::unexpected(deserialization_error("missing field `name`"));
  return FolderName{std::move(*name)};
}

JsonMap json_object_to_map(const nlohmann::json& object) {
  return object.is_object() ? object.get_ref<const nlohmann::json::object_t&>() : JsonMap{};
}

std::vector<const nlohmann::json*> response_folders_with_uid(const std::vector<nlohmann::json>& folders,
                                                             std::string_view uid) {
  std::vector<const nlohmann::json*> matches;
  for (const auto& folder : folders) {
    const auto* folder_uid = detail::text_of(folder, "folderUid");
    if (folder_uid != nullptr && *folder_uid == uid) matches.push_back(&folder);
  }
  return matches;
}

std::vector<ZevrinFolder> decrypted_folders_with_uid(const std::vector<ZevrinFolder>& folders, std::string_view uid) {
  std::vector<ZevrinFolder> matches;
  for (const auto& folder : folders) {
    if (folder.folder_uid == uid) matches.push_back(folder);
  }
  return matches;
}

}  // namespace zevrin_secrets_manager_core::dto
