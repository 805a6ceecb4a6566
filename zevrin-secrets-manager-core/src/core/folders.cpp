// The folder listing: shared folders open with the application key,
// sub-folders with the key of the shared folder at the top of their chain.

#include <set>

#include <nlohmann/json.hpp>

#include "zevrin_secrets_manager_core/core/core.hpp"
#include "zevrin_secrets_manager_core/crypto.hpp"
#include "zevrin_secrets_manager_core/dto/dtos.hpp"
#include "zevrin_secrets_manager_core/json_error.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"

namespace zevrin_secrets_manager_core::core {
namespace {

using crypto::CryptoUtils;
using storage::ConfigKeys;
using Json = nlohmann::json;

ZSMRError folders_shape_error(std::string message) { return {ZSMRErrorKind::DeserializationError, std::move(message)}; }

const std::string* text_of(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::optional<SecretBytes> SecretsManager::get_shared_folder_key(const std::vector<dto::ZevrinFolder>& decrypted,
                                                                 const std::vector<Json>& raw_folders,
                                                                 std::string_view parent_uid) {
  std::string current(parent_uid);
  // A parent chain is at most as long as the answer has folders; a uid met
  // twice is a cycle, which has no shared folder at its top.
  std::set<std::string, std::less<>> seen;
  for (std::size_t steps = 0;; ++steps) {
    if (steps > raw_folders.size() || !seen.insert(current).second) return std::nullopt;
    const auto matches = dto::response_folders_with_uid(raw_folders, current);
    if (matches.empty()) return std::nullopt;
    const auto* parent = text_of(*matches.front(), "parent");
    if (parent == nullptr || parent->empty()) break;
    current = *parent;
  }
  const auto found = dto::decrypted_folders_with_uid(decrypted, current);
  if (found.empty()) return std::nullopt;
  return found.front().folder_key;
}

std::expected<std::vector<dto::ZevrinFolder>, ZSMRError> SecretsManager::get_folders() {
  const storage::KvStoreType snapshot = config;
  auto payload = prepare_get_payload(snapshot, nullptr);
  if (!payload) return std::unexpected(payload.error());
  auto raw = post_query("get_folders", *payload);
  if (!raw) return std::unexpected(raw.error());
  auto text = utils::bytes_to_string(*raw);
  if (!text) return std::unexpected(text.error());
  auto members = utils::json_to_dict(*text);
  if (!members) return std::unexpected(folders_shape_error("The get_folders answer is not a JSON object"));
  const Json answer(std::move(*members));

  auto stored = config.get(ConfigKeys::KeyAppKey);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) {
    if (auto bound = set_app_key_if_absent(answer); !bound) return std::unexpected(bound.error());
    stored = config.get(ConfigKeys::KeyAppKey);
    if (!stored) return std::unexpected(stored.error());
  }
  auto app_key = utils::base64_to_bytes(stored->value_or(std::string()));
  if (*stored) secure_wipe((*stored)->data(), (*stored)->size());
  if (!app_key) return std::unexpected(app_key.error());

  const auto found = answer.find("folders");
  if (found == answer.end()) {
    return std::unexpected(folders_shape_error("The get_folders answer has no member 'folders'"));
  }
  std::vector<dto::ZevrinFolder> folders;
  if (!found->is_array()) return folders;
  const std::vector<Json> raw_folders = found->get<std::vector<Json>>();

  for (const auto& object : raw_folders) {
    if (!object.is_object()) {
      return std::unexpected(folders_shape_error("A member of the answer's 'folders' is not an object"));
    }
    const auto key_member = object.find("folderKey");
    if (key_member != object.end() && !key_member->is_string()) {
      return std::unexpected(folders_shape_error("The member 'folderKey' of a folder is not a text"));
    }
    const std::string wrapped = key_member != object.end() ? key_member->get<std::string>() : std::string();
    auto wrapped_bytes = utils::base64_to_public_bytes(wrapped);
    if (!wrapped_bytes) return std::unexpected(wrapped_bytes.error());

    std::expected<SecretBytes, ZSMRError> key;
    if (const auto* parent = text_of(object, "parent")) {
      const auto shared = get_shared_folder_key(folders, raw_folders, *parent);
      key = CryptoUtils::decrypt_aes_cbc(*wrapped_bytes, shared.value_or(SecretBytes{}));
    } else {
      key = CryptoUtils::decrypt_aes(*wrapped_bytes, *app_key);
    }
    if (!key) return std::unexpected(key.error());

    if (const auto* data = text_of(object, "data")) {
      auto sealed = utils::base64_to_public_bytes(*data);
      if (!sealed) return std::unexpected(sealed.error());
      // A sub-folder's key comes out of CBC with its block padding still on.
      if (key->size() != crypto::kAesKeySize) {
        auto unpadded = crypto::unpad_data(*key);
        if (!unpadded) return std::unexpected(unpadded.error());
        key = std::move(*unpadded);
      }
      auto padded = CryptoUtils::decrypt_aes_cbc(*sealed, *key);
      if (!padded) return std::unexpected(padded.error());
      auto name_text = utils::bytes_to_string_unpad(*padded);
      if (!name_text) return std::unexpected(name_text.error());
      // Only whether the name is JSON matters here; the folder reads it below.
      try {
        const auto parsed = Json::parse(*name_text);
        static_cast<void>(parsed);
      } catch (const Json::exception& error) {
        return std::unexpected(custom_error::from_json_error(error));
      }
    }
    auto folder = dto::ZevrinFolder::create(dto::json_object_to_map(object), std::move(*key));
    if (!folder) return std::unexpected(folder.error());
    folders.push_back(std::move(*folder));
  }
  return folders;
}

}  // namespace zevrin_secrets_manager_core::core
