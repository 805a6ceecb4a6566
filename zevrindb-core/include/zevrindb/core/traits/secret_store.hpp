#pragma once

// Named secrets: saved-connection passwords, AI provider keys. Synchronous:
// each call returns once the store has answered. Shared by many threads at
// once; implementations guard their own state. Failures of the medium are
// Internal; a store over a locked vault answers Locked.

#include <expected>
#include <optional>
#include <string_view>

#include "zevrindb/core/error.hpp"
#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::core {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // None, not an error, when no secret is stored under the name.
  virtual std::expected<std::optional<SecretString>, ZevrinDbError> get_secret(std::string_view name) const = 0;
  // Replaces any earlier value.
  virtual std::expected<void, ZevrinDbError> set_secret(std::string_view name, const SecretString& value) = 0;
  virtual std::expected<void, ZevrinDbError> delete_secret(std::string_view name) = 0;
};

}  // namespace zevrindb::core
