/*
 * Wraps the base64 decoder, the UTF-8 check, the padding remover and nlohmann's JSON parser so
 * that failures come back as ZSMRError, or as a log line and an empty optional from json_to_dict.
 * The decoding helpers differ in the alphabet and padding they demand and in whether the bytes
 * land in SecretBytes or Bytes. Bytes become text through bytes_to_string, which checks them
 * first; bytes_to_string_unpad strips the padding and then goes the same way.
 */
#include "zevrin_secrets_manager_core/utils.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "log.hpp"
#include "utils/base64.hpp"
#include "utils/utf8.hpp"
#include "zevrin_secrets_manager_core/crypto.hpp"
#include "zevrin_secrets_manager_core/json_error.hpp"

namespace zevrin_secrets_manager_core::utils {
namespace {

constexpr std::string_view kTarget = "zevrin_secrets_manager_core::utils";

std::string_view as_text(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

}  // namespace

// Both "+/8=" and "-_8=" give the bytes FB FF; without the "=" either one is refused.
std::expected<SecretBytes, ZSMRError> base64_to_bytes(std::string_view text) {
  auto bytes = base64::decode(text, base64::Alphabet::Either, base64::Padding::RequireCanonical);
  if (!bytes) return std::unexpected(custom_error::decode_error(bytes.error()));
  return std::move(*bytes);
}

std::expected<Bytes, ZSMRError> base64_to_public_bytes(std::string_view text) {
  auto bytes = base64::decode_public(text, base64::Alphabet::Either, base64::Padding::RequireCanonical);
  if (!bytes) return std::unexpected(custom_error::decode_error(bytes.error()));
  return std::move(*bytes);
}

// Takes "-_8" as FB FF and refuses "-_8=", the reverse of base64_to_bytes on padding.
std::expected<SecretBytes, ZSMRError> url_safe_str_to_bytes(std::string_view text) {
  auto bytes = base64::decode(text, base64::Alphabet::UrlSafe, base64::Padding::RequireNone);
  if (!bytes) return std::unexpected(custom_error::decode_error(bytes.error()));
  return std::move(*bytes);
}

std::string bytes_to_base64(ByteView bytes) { return base64::encode(bytes, base64::Alphabet::Standard, true); }

std::expected<std::string, ZSMRError> bytes_to_string(ByteView bytes) {
  if (auto bad = utf8_error(as_text(bytes))) return std::unexpected(custom_error::decode_error(*bad));
  return std::string(as_text(bytes));
}

Bytes string_to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::expected<std::string, ZSMRError> bytes_to_string_unpad(ByteView bytes) {
  auto unpadded = crypto::unpad_data(bytes);
  if (!unpadded) return std::unexpected(unpadded.error());
  return bytes_to_string(*unpadded);
}

Bytes generate_uid_bytes_from(const std::function<SecretBytes()>& draw) {
  constexpr int kMaxDraws = 8;
  // A first byte of 0xF8 has 62 in its top six bits, which URL-safe base64 writes as "-"; 0xF7 has
  // 61, a "9".
  constexpr std::uint8_t kFirstByteLimit = 248;  // 0xF8 and up start the text with "-" or "_"
  SecretBytes uid;
  for (int attempt = 0; attempt < kMaxDraws; ++attempt) {
    uid = draw();
    if (!uid.empty() && uid[0] < kFirstByteLimit) return Bytes(uid.begin(), uid.end());
  }
  // Reached after eight refused draws: clearing the top bit brings the last one under the limit,
  // so 0xFF becomes 0x7F and the text starts with "f".
  if (!uid.empty()) uid[0] &= 0x7F;
  return Bytes(uid.begin(), uid.end());
}

Bytes generate_uid_bytes() {
  return generate_uid_bytes_from([] { return crypto::CryptoUtils::generate_random_bytes(kUidSize); });
}

std::optional<JsonMap> json_to_dict(std::string_view text) {
  try {
    auto value = nlohmann::json::parse(text);
    if (!value.is_object()) {
      target_logger(kTarget)->warn("JSON decode error: expected a JSON object, found {}", value.type_name());
      return std::nullopt;
    }
    return std::move(value.get_ref<nlohmann::json::object_t&>());
  } catch (const nlohmann::json::exception& error) {
    target_logger(kTarget)->warn("JSON decode error: {}", custom_error::json_error_text(error));
    return std::nullopt;
  }
}

std::expected<std::string, ZSMRError> dict_to_json(const JsonMap& map) {
  try {
    // dump throws when a string in the map is not valid UTF-8, which the catch turns into an error
    // value.
    return nlohmann::json(map).dump(2);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(custom_error::from_json_error(error));
  }
}

}  // namespace zevrin_secrets_manager_core::utils
