#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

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
  AuthMode(Plain mode) : mode_(mode) {}                  // NOLINT: a mode is an AuthMode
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
