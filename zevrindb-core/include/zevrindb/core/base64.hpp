#pragma once

// Base64 (RFC 4648) for key and credential material: the results live in
// wiping buffers, and decoding takes the canonical form only.

#include <expected>
#include <string>
#include <string_view>

#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::core::base64 {

enum class Alphabet { Standard, UrlSafe };  // "+/" or "-_"
enum class Padding { Required, Forbidden };

// Standard alphabet, padded.
SecretString encode(std::string_view bytes);
// Fails for any character outside the alphabet, a wrong length, padding that
// breaks the rule, or non-zero bits left over in the last character. The
// error names the fault, never the input.
std::expected<SecretString, std::string> decode(std::string_view text, Alphabet alphabet, Padding padding);

}  // namespace zevrindb::core::base64
