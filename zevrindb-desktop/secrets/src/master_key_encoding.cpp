#include "master_key_encoding.hpp"

#include <cstdint>
#include <span>

#include <fmt/format.h>

#include "zevrindb/core/base64.hpp"
#include "zevrindb/core/utf8_check.hpp"

namespace zevrindb::desktop {

namespace {

namespace base64 = core::base64;

std::span<const std::uint8_t> as_bytes(std::string_view data) {
  return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

}  // namespace

std::expected<core::MasterKeyBytes, core::MasterKeyError> master_key_from_stored(std::string_view data) {
  if (auto raw = core::MasterKeyBytes::from_bytes(as_bytes(data))) return std::move(*raw);
  if (core::is_valid_utf8(data)) {
    std::string_view text = data;
    while (!text.empty() && std::string_view(" \t\n\v\f\r").find(text.back()) != std::string_view::npos) {
      text.remove_suffix(1);
    }
    if (auto decoded = base64::decode(text, base64::Alphabet::Standard, base64::Padding::Forbidden)) {
      if (auto key = core::MasterKeyBytes::from_bytes(as_bytes(decoded->expose_secret()))) return std::move(*key);
    }
  }
  return std::unexpected(
      core::MasterKeyError::keychain(fmt::format("unexpected master-key length: {} bytes", data.size())));
}

}  // namespace zevrindb::desktop
