#include "zevrindb/core/secrets_vault/master_key.hpp"

#include <algorithm>
#include <ostream>

#include <openssl/crypto.h>

namespace zevrindb::core {

MasterKeyBytes::MasterKeyBytes(std::span<const std::uint8_t, kSize> bytes) noexcept {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

std::optional<MasterKeyBytes> MasterKeyBytes::from_bytes(std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.size() != kSize) return std::nullopt;
  return MasterKeyBytes(bytes.first<kSize>());
}

MasterKeyBytes::MasterKeyBytes(MasterKeyBytes&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }

MasterKeyBytes& MasterKeyBytes::operator=(MasterKeyBytes&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    other.wipe();
  }
  return *this;
}

MasterKeyBytes::~MasterKeyBytes() { wipe(); }

void MasterKeyBytes::wipe() noexcept { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

std::string MasterKeyError::message() const {
  switch (kind_) {
    case Kind::Cancelled:
      return "User cancelled the unlock prompt";
    case Kind::Keychain:
      return "Keychain error: " + detail_;
    case Kind::NotInitialised:
      return "Master key not initialised \u2014 run setup first";
  }
  return {};
}

std::ostream& operator<<(std::ostream& os, const MasterKeyError& error) { return os << error.message(); }

}  // namespace zevrindb::core
