#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tds/config.hpp"

namespace tds::detail {

enum class PreloginEncryption : std::uint8_t { Off = 0, On = 1, NotSupported = 2, Required = 3 };

struct PreloginReply {
  PreloginEncryption encryption = PreloginEncryption::NotSupported;
  bool fedauth_required = false;
  std::vector<std::uint8_t> nonce;  // 32 bytes when the server sent one
};

std::vector<std::uint8_t> build_prelogin(const Config& config);
PreloginReply parse_prelogin(std::span<const std::uint8_t> payload);

// The LOGIN7 message. It holds the obfuscated password or the token: the caller
// wipes it after sending.
std::vector<std::uint8_t> build_login7(const Config& config, const PreloginReply& prelogin,
                                       std::span<const std::uint8_t> sspi);

}  // namespace tds::detail
