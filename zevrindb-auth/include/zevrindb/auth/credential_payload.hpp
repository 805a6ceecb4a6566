#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "zevrindb/core/entities/connection/advanced_options.hpp"
#include "zevrindb/core/entities/connection/host_entry.hpp"
#include "zevrindb/core/json/fwd.hpp"
#include "zevrindb/core/secret_string.hpp"
#include "zevrindb/core/storage_namespace.hpp"

namespace zevrindb::auth {

// What a URL sign-in credential blob carries: one database connection and
// the identity it is opened for. Every text is held in a wiping buffer, since
// a blob is the password (and, in plain mode, readable by anyone who sees it).
//
// JSON: an object in any order (unknown keys skipped, a repeated key and a
// missing `type` or `host` refused), or an array in the order of the members
// below whose first, second, third and seventh elements must be present.
struct CredentialPayload {
  core::SecretString type;  // database kind, by the core's names
  core::SecretString host;
  std::optional<std::uint16_t> port;
  core::SecretString username;
  core::SecretString password;  // or SQL Server's Entra access token
  core::SecretString database;
  std::optional<core::SecretString> ssl_mode;
  std::optional<core::SecretString> user_id;
  std::optional<core::PersistenceMode> session_persistence;
  std::optional<core::SecretString> resource_id;
  std::optional<std::vector<core::HostEntry>> hosts;
  std::optional<core::AdvancedOptions> advanced_options;

  CredentialPayload() = default;
  CredentialPayload(CredentialPayload&&) noexcept = default;
  CredentialPayload& operator=(CredentialPayload&&) noexcept = default;
  CredentialPayload(const CredentialPayload&) = delete;
  CredentialPayload& operator=(const CredentialPayload&) = delete;
  // Zeroes every text in place before its memory goes back.
  ~CredentialPayload();

  // Test hook: called from the destructor with the password's bytes after
  // they were zeroed and before they are freed.
  static void set_release_observer_for_testing(std::function<void(std::string_view password)> observer);
};

void read_json(core::json::Reader& r, CredentialPayload& payload);

}  // namespace zevrindb::auth
