#pragma once

#include <expected>
#include <string_view>

#include "zevrindb/core/secrets_vault/master_key.hpp"

namespace zevrindb::desktop {

// The stored forms of the master key: exactly 32 bytes as they are, or UTF-8
// text that, less trailing white space, is the unpadded standard base64 of
// 32 bytes. Anything else is "unexpected master-key length: {} bytes" with
// the stored length.
std::expected<core::MasterKeyBytes, core::MasterKeyError> master_key_from_stored(std::string_view data);

}  // namespace zevrindb::desktop
