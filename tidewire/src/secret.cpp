/*
 * Overwrites secret bytes before an assignment replaces them, and prints a fixed marker in place
 * of a secret.
 */
#include "tidewire/secret.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <ostream>

namespace tidewire {

std::ostream& operator<<(std::ostream& os, const Secret&) { return os << "[redacted]"; }

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

SecretBytes SecretBytes::prefix(std::size_t count) const { return SecretBytes(view().first(std::min(count, size()))); }

// Cleansing must come before clear(), which sets the size to zero and leaves the old bytes in the
// buffer.
void SecretBytes::wipe() noexcept {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}

}  // namespace tidewire
