#pragma once

#include <string_view>

namespace zevrindb_frozen::core {

// What stands in for a text that may carry a credential.
inline constexpr std::string_view kWithheldQueryText = "[query text withheld: may contain credentials]";

// Either `text` itself or `kWithheldQueryText`, never a partly edited copy:
// any credential-related word anywhere (identifiers and literals included), a
// URL with a user and password, or a user/password@service connect string
// withholds the whole text. The result views the input or static storage.
std::string_view redact_credentials(std::string_view text);

}  // namespace zevrindb_frozen::core
