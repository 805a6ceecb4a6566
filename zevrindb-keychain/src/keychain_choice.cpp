#include <fmt/format.h>

#include "zevrindb/core/logging.hpp"
#include "zevrindb/keychain/keychain.hpp"

namespace zevrindb::os_keychain {

std::expected<KeychainChoice, std::string> parse_keychain_choice(const std::optional<std::string>& value) {
  if (!value || value->empty() || *value == "secret-service") return KeychainChoice::SecretService;
  if (*value == "file") return KeychainChoice::File;
  return std::unexpected(
      fmt::format("ZEVRINDB_KEYCHAIN must be \"secret-service\" or \"file\", not {}", core::logging::quoted(*value)));
}

std::shared_ptr<KeychainAccess> make_keychain(KeychainChoice choice, const std::filesystem::path& data_dir) {
  return choice == KeychainChoice::File ? make_file_keychain(data_dir) : make_secret_service_keychain();
}

}  // namespace zevrindb::os_keychain
