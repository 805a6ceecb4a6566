#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>

#include "zevrindb/auth/credential_payload.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::auth {

// How the server signs browsers in. The key texts are secrets: they wipe
// themselves when the configuration is released.
class AuthMode {
 public:
  // URL credentials are plain base64 JSON; no hand-off staging.
  struct Plain {};
  // URL credentials are sealed with AES-256-GCM under this key (standard
  // base64 with padding of 32 bytes); hand-off staging is allowed.
  struct Symmetric {
    core::SecretString key_text;
  };
  // URL credentials are refused; the key text is carried but not read.
  struct Handoff {
    core::SecretString key_text;
  };

  AuthMode() = default;
  AuthMode(Plain mode) : mode_(mode) {}                 // NOLINT: a mode is an AuthMode
  AuthMode(Symmetric mode) : mode_(std::move(mode)) {}  // NOLINT
  AuthMode(Handoff mode) : mode_(std::move(mode)) {}    // NOLINT

  template <typename T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&mode_);
  }
  template <typename T>
  bool is() const noexcept {
    return std::holds_alternative<T>(mode_);
  }
  // "plain", "symmetric" or "handoff"; never the key.
  std::string_view name() const noexcept;

  // A URL sign-in credential blob as this mode writes it. Every failure is
  // an Auth error; a blob that is not base64 gets one message whatever the
  // fault, whose detail goes to the debug log only.
  std::expected<CredentialPayload, core::ZevrinDbError> decode_credentials(std::string_view blob) const;
  // The 32 bytes of a Symmetric key text.
  static std::expected<core::SecretString, core::ZevrinDbError> decode_key(std::string_view key_text);

 private:
  std::variant<Plain, Symmetric, Handoff> mode_;
};

struct AuthConfig {
  AuthMode mode;
  // Lifetime of a staged hand-off token.
  std::uint64_t handoff_ttl_secs = 30;
  // Staging is refused while this many hand-off tokens are live.
  std::size_t handoff_cache_max = 100;
};

}  // namespace zevrindb::auth
