#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::auth {

// Inflates one gzip stream into a wiping buffer, refusing more than `limit`
// bytes of output ("inflated data too large"); other errors are zlib's text.
std::expected<core::SecretString, std::string> gunzip(std::string_view stream, std::size_t limit);

}  // namespace zevrindb::auth
