#pragma once

// The environment handed to programs this process starts (openers, helpers).
// The vault storage configuration and secrets-manager tokens carry private
// keys, so they stay in this process and never reach a child.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zevrindb::core {

// Variables kept from children: each holds a vault key or a token.
inline constexpr std::array<std::string_view, 5> kSecretEnvironmentNames = {
    "ZEVRINDB_ZSM_CONFIG", "GATEWAY_CONFIG", "ZSM_STORAGE_ZSMCONFIG", "ZSM_CONFIG", "ZSM_TOKEN"};

// A snapshot of this process's environment without those variables, in the
// "NAME=value" form execve and g_spawn_async take. Every spawn uses one.
class ChildEnvironment {
 public:
  ChildEnvironment();
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;

  // Null-terminated; valid while the object lives.
  char** envp() noexcept { return pointers_.data(); }
  const std::vector<std::string>& entries() const noexcept { return entries_; }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace zevrindb::core
