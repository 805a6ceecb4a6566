#include "zevrindb/core/secret_string.hpp"

#include <cstring>

#include <openssl/crypto.h>

#include "zevrindb/core/json/reader.hpp"

namespace zevrindb::core {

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
  if (data_) OPENSSL_cleanse(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

bool operator==(const SecretString& a, const SecretString& b) noexcept {
  return a.size_ == b.size_ && CRYPTO_memcmp(a.data_.get(), b.data_.get(), a.size_) == 0;
}

void read_json(json::Reader& r, SecretString& secret) {
  if (r.peek() != json::ValueKind::String) r.fail_invalid_type("a string");
  secret.assign(r.consume_string());
  r.wipe_scratch();
}

}  // namespace zevrindb::core
