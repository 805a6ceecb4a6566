#pragma once

// RFC 4648 base64 with the strict decoding rules the readers share: no
// whitespace, no trailing bits in the last symbol, and a choice between
// canonical padding and none at all.

#include <expected>
#include <string>
#include <string_view>

#include "zevrin_secrets_manager_core/bytes.hpp"

namespace zevrin_secrets_manager_core::utils::base64 {

// Either: the symbols of both alphabets, as if '+' and '/' were '-' and '_'.
enum class Alphabet { Standard, UrlSafe, Either };
enum class Padding { RequireCanonical, RequireNone };

// On failure the decoder's text: "Invalid symbol {byte}, offset {index}.",
// "Invalid last symbol {byte}, offset {index}.", "Invalid padding" or
// "Invalid input length: {n}".
std::expected<SecretBytes, std::string> decode(std::string_view text, Alphabet alphabet, Padding padding);
// The same into memory that is not wiped, for what is no secret (ciphertexts).
std::expected<Bytes, std::string> decode_public(std::string_view text, Alphabet alphabet, Padding padding);
std::string encode(ByteView bytes, Alphabet alphabet, bool pad);

}  // namespace zevrin_secrets_manager_core::utils::base64
