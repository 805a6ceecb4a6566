#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tds::detail {

// MD4 (RFC 1320), needed only for the NT hash of NTLM. OpenSSL 3 keeps MD4 in
// its legacy provider, which a process should not have to load for this.
std::array<std::uint8_t, 16> md4(std::span<const std::uint8_t> data);

}  // namespace tds::detail
