#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "zevrin_secrets_manager_core/bytes.hpp"
#include "zevrin_secrets_manager_core/custom_error.hpp"

namespace zevrin_secrets_manager_core::utils {

// A JSON object as a map (the same type as nlohmann::json::object_t).
using JsonMap = std::map<std::string, nlohmann::json, std::less<>>;

inline constexpr std::size_t kUidSize = 16;

// Padded base64 in either alphabet; no minimum length.
std::expected<SecretBytes, ZSMRError> base64_to_bytes(std::string_view text);
// The same for a ciphertext, which is no secret and so is not wiped.
std::expected<Bytes, ZSMRError> base64_to_public_bytes(std::string_view text);
// URL-safe alphabet only, no padding, no minimum length.
std::expected<SecretBytes, ZSMRError> url_safe_str_to_bytes(std::string_view text);
// Standard alphabet with padding.
std::string bytes_to_base64(ByteView bytes);

// Strict UTF-8.
std::expected<std::string, ZSMRError> bytes_to_string(ByteView bytes);
Bytes string_to_bytes(std::string_view text);
std::expected<std::string, ZSMRError> bytes_to_string_unpad(ByteView bytes);

// 16 random bytes whose first byte is below 248, so that the URL-safe text of
// an identifier never starts with "-" or "_".
Bytes generate_uid_bytes();
// The same rule over an arbitrary source of 16-byte draws.
Bytes generate_uid_bytes_from(const std::function<SecretBytes()>& draw);

// Nothing (and one warning in the log) when the text is not a JSON object.
std::optional<JsonMap> json_to_dict(std::string_view text);
// Two-space indentation.
std::expected<std::string, ZSMRError> dict_to_json(const JsonMap& map);

}  // namespace zevrin_secrets_manager_core::utils
