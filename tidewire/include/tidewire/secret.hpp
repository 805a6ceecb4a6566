#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "tidewire/bytes.hpp"
#include "zevrindb/base/secret_string.hpp"

namespace tidewire {

// A password or key text: overwritten when it goes away (copies and
// moved-from values included) and never printed.
class Secret : public zevrindb::base::SecretString {
 public:
  Secret() = default;
  explicit Secret(std::string_view value) : SecretString(value) {}
  explicit Secret(const std::string& value) : SecretString(std::string_view(value)) {}
  explicit Secret(const char* value) : SecretString(std::string_view(value)) {}

  std::string_view expose() const noexcept { return expose_secret(); }
  // Overwrites the bytes and leaves the secret empty.
  void wipe() noexcept { clear(); }
};

// Prints a fixed mask, so a secret that reaches a log shows nothing.
std::ostream& operator<<(std::ostream& os, const Secret& secret);

// Key material and decrypted plaintext: a fixed-size byte buffer that is
// overwritten when it goes away. It never grows, so no unwiped copy is left
// behind by a reallocation.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size, 0) {}
  explicit SecretBytes(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes() { wipe(); }

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
  std::uint8_t operator[](std::size_t i) const noexcept { return bytes_[i]; }
  ByteView view() const noexcept { return bytes_; }
  std::span<std::uint8_t> span() noexcept { return bytes_; }
  // The first `count` bytes (all of them when fewer), as a new buffer.
  SecretBytes prefix(std::size_t count) const;
  void wipe() noexcept;

 private:
  Bytes bytes_;
};

}  // namespace tidewire
