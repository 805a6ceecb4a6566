#pragma once

// Text that must not outlive its use or leak: passwords, tokens, keys.
//
// The bytes live in one exactly-sized heap block that is overwritten when the
// value is destroyed, assigned over or cleared; moving hands the block over
// without copying it, so no unwiped copy is left in a moved-from inline
// buffer. There is no stream output and no conversion to text: the bytes are
// reached only through expose_secret().

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string_view>

namespace zevrindb::base {

class SecretString {
 public:
  SecretString() noexcept = default;
  explicit SecretString(std::string_view text);
  SecretString(const SecretString& other);
  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(const SecretString& other);
  SecretString& operator=(SecretString&& other) noexcept;
  ~SecretString();

  // Wipes the old value before taking the new one.
  void assign(std::string_view text);
  void clear() noexcept;

  // The one way to the bytes; the name makes each use visible in review.
  std::string_view expose_secret() const noexcept { return {data_.get(), size_}; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }

  // Compares in time independent of where the texts differ.
  friend bool operator==(const SecretString& a, const SecretString& b) noexcept;

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

std::ostream& operator<<(std::ostream& os, const SecretString& secret) = delete;

// Overwrites `size` bytes in a way the compiler may not drop as a dead store.
void wipe_bytes(void* data, std::size_t size) noexcept;

}  // namespace zevrindb::base
