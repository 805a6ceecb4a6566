#include "zevrindb/base/secret_string.hpp"

#include <string.h>  // explicit_bzero

#include <cstring>

namespace zevrindb::base {

void wipe_bytes(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) explicit_bzero(data, size);
}

SecretString::SecretString(std::string_view text) { assign(text); }

SecretString::SecretString(const SecretString& other) { assign(other.expose_secret()); }

SecretString::SecretString(SecretString&& other) noexcept : data_(std::move(other.data_)), size_(other.size_) {
  other.size_ = 0;
}

SecretString& SecretString::operator=(const SecretString& other) {
  if (this != &other) assign(other.expose_secret());
  return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::move(other.data_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

SecretString::~SecretString() { clear(); }

void SecretString::assign(std::string_view text) {
  clear();
  if (text.empty()) return;
  data_ = std::make_unique_for_overwrite<char[]>(text.size());
  std::memcpy(data_.get(), text.data(), text.size());
  size_ = text.size();
}

void SecretString::clear() noexcept {
  wipe_bytes(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

bool operator==(const SecretString& a, const SecretString& b) noexcept {
  if (a.size_ != b.size_) return false;
  // Every byte is read whatever the first difference; volatile keeps the loop whole.
  volatile unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size_; ++i) differ = differ | (a.data_[i] ^ b.data_[i]);
  return differ == 0;
}

}  // namespace zevrindb::base
