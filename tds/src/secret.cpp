#include <openssl/crypto.h>

#include "tds/config.hpp"

namespace tds {

Secret::Secret(std::string_view value) : value_(value) {}
Secret::Secret(const Secret& other) : value_(other.value_) {}
Secret::Secret(Secret&& other) noexcept : value_(other.value_) { other.wipe(); }

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) {
    wipe();
    value_ = other.value_;
  }
  return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe();
    value_ = other.value_;
    other.wipe();
  }
  return *this;
}

Secret::~Secret() { wipe(); }

void Secret::wipe() noexcept {
  // Cleanse the whole capacity: a shorter value may have left older bytes behind it.
  if (value_.capacity() > 0) OPENSSL_cleanse(value_.data(), value_.capacity());
  value_.clear();
}

}  // namespace tds
