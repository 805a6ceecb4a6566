#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Standard base64 (RFC 4648 section 4) for the keys, signatures and
// challenges of MCP pairing. The decoder accepts exactly one spelling per byte
// string, so two texts that compare unequal never name the same key: padding
// must be present and canonical, unused trailing bits must be zero, and
// anything outside the standard alphabet (white space, "-", "_") is refused.
// OpenSSL's EVP decoder accepts all of those, hence this codec.
namespace zevrindb::core::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

// None for any text that `encode` would not have produced.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace zevrindb::core::base64
