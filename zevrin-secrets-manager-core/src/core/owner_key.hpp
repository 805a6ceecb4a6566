#pragma once

#include <expected>
#include <string_view>

#include "zevrin_secrets_manager_core/bytes.hpp"
#include "zevrin_secrets_manager_core/crypto.hpp"

namespace zevrin_secrets_manager_core::core {

// The application owner's public key as the service sends and the client
// stores it: URL-safe base64, read a second time without its "=" when the
// padding is what failed; any other failure is a CryptoError.
inline std::expected<SecretBytes, ZSMRError> decode_owner_key(std::string_view text) {
  auto key = crypto::CryptoUtils::url_safe_str_to_bytes(text);
  if (key) return key;
  if (key.error().display().find("Invalid padding") == std::string::npos) {
    return std::unexpected(custom_error::crypto_error(key.error().display()));
  }
  return crypto::CryptoUtils::url_safe_str_to_bytes_trim_padding(text);
}

}  // namespace zevrin_secrets_manager_core::core
