#pragma once

// Base64 (RFC 4648). Decoding takes the canonical form only: padding as the
// rule says, no white space, no characters of the other alphabet, and zero
// bits left over in the last character, so two texts that compare unequal
// never name the same bytes. OpenSSL's EVP decoder accepts all of those,
// hence this codec.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::core::base64 {

enum class Alphabet { Standard, UrlSafe };  // "+/" or "-_"
enum class Padding { Required, Forbidden };

// Standard alphabet, padded.
std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);
// The same into a wiping buffer, for key and credential material.
SecretString encode_secret(std::string_view bytes);

// Fails for any character outside the alphabet, a wrong length, padding that
// breaks the rule, or non-zero bits left over in the last character. The
// error names the fault, never the input. The result wipes itself.
std::expected<SecretString, std::string> decode(std::string_view text, Alphabet alphabet, Padding padding);

// Standard alphabet, padded: none for any text that `encode` would not have produced.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace zevrindb::core::base64
