#pragma once

// The 32-byte AES-256 key that seals the local secrets file, and the error of
// the sources that hand it out. The key bytes are wiped when dropped and when
// moved from, are never copied implicitly and cannot be printed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

class MasterKeyBytes {
 public:
  static constexpr std::size_t kSize = 32;

  explicit MasterKeyBytes(std::span<const std::uint8_t, kSize> bytes) noexcept;
  // None unless `bytes` holds exactly 32 bytes.
  static std::optional<MasterKeyBytes> from_bytes(std::span<const std::uint8_t> bytes) noexcept;

  MasterKeyBytes(const MasterKeyBytes&) = delete;
  MasterKeyBytes& operator=(const MasterKeyBytes&) = delete;
  // Takes the bytes and wipes the source.
  MasterKeyBytes(MasterKeyBytes&& other) noexcept;
  MasterKeyBytes& operator=(MasterKeyBytes&& other) noexcept;
  ~MasterKeyBytes();

  // Overwrites all 32 bytes with zeros.
  void wipe() noexcept;
  std::span<const std::uint8_t, kSize> expose_secret() const noexcept { return bytes_; }

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

std::ostream& operator<<(std::ostream& os, const MasterKeyBytes& key) = delete;
void write_json(json::Writer& w, const MasterKeyBytes& key) = delete;

// What a MasterKeyStore hands out; the caller moves `bytes` into
// LockableVault::unlock.
struct MasterKey {
  MasterKeyBytes bytes;
};

class MasterKeyError {
 public:
  enum class Kind : std::uint8_t { Cancelled, Keychain, NotInitialised };

  static MasterKeyError cancelled() { return MasterKeyError(Kind::Cancelled, {}); }
  static MasterKeyError keychain(std::string text) { return MasterKeyError(Kind::Keychain, std::move(text)); }
  static MasterKeyError not_initialised() { return MasterKeyError(Kind::NotInitialised, {}); }

  Kind kind() const noexcept { return kind_; }
  // The keychain's own text; empty for the other kinds.
  const std::string& detail() const noexcept { return detail_; }
  std::string message() const;

  friend bool operator==(const MasterKeyError&, const MasterKeyError&) = default;

 private:
  MasterKeyError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

std::ostream& operator<<(std::ostream& os, const MasterKeyError& error);

}  // namespace zevrindb::core
