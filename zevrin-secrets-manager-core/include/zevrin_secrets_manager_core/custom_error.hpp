#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace zevrin_secrets_manager_core::custom_error {

// Declared order matters: it is the order callers and logs know the kinds by.
enum class ZSMRErrorKind : std::uint8_t {
  InvalidBase64,
  DecodedBytesTooShort,
  NotImplemented,
  InvalidLength,
  InsufficientBytes,
  CacheSaveError,
  CacheRetrieveError,
  CachePurgeError,
  SecretManagerCreationError,
  StorageError,
  DirectoryCreationError,
  FileCreationError,
  FileWriteError,
  SerializationError,
  DeserializationError,
  HTTPError,
  DataConversionError,
  CustomError,
  DecodeError,
  StringConversionError,
  CryptoError,
  RecordDataError,
  InvalidPayloadError,
  IOError,
  PathError,
  KeyNotFoundError,
  FileError,
  PasswordCreationError,
  TOTPError,
  NotationError,
  RecordNotFoundError,
  FieldNotFoundError,
  AuthenticationError,
  InvalidTokenError,
  TransactionError,
  ConfigurationError,
};

inline constexpr std::size_t kZSMRErrorKindCount = 36;

std::string_view variant_name(ZSMRErrorKind kind) noexcept;

// Display form of an operating-system error: "No such file or directory (os error 2)".
std::string io_error_text(std::error_code error);

// The single error of the secrets-manager client. Most kinds carry a message;
// the three file kinds carry a path and the operating-system error instead, and
// InvalidBase64 / DecodedBytesTooShort carry nothing.
class ZSMRError {
 public:
  using Kind = ZSMRErrorKind;

  // A kind with a message (or, for the two payload-free kinds, an ignored one).
  ZSMRError(Kind kind, std::string message = {});
  // DirectoryCreationError, FileCreationError or FileWriteError.
  static ZSMRError with_path(Kind kind, std::string path, std::error_code io_error);

  Kind kind() const noexcept { return kind_; }
  bool is(Kind kind) const noexcept { return kind_ == kind; }
  // The message of a message kind; empty for the others.
  const std::string& message() const noexcept { return message_; }
  // The path of the three file kinds; empty for the others.
  const std::string& path() const noexcept { return path_; }
  std::error_code io_error() const noexcept { return io_error_; }

  // "Cryptography module Error: Invalid key size".
  std::string display() const;
  std::string to_string() const { return display(); }
  // `CryptoError("Invalid key size")`, `InvalidBase64`, `FileWriteError("/p", Os { ... })`.
  std::string debug() const;

  friend bool operator==(const ZSMRError& a, const ZSMRError& b) noexcept;

 private:
  Kind kind_;
  std::string message_;
  std::string path_;
  std::error_code io_error_;
};

bool operator==(const ZSMRError& a, const ZSMRError& b) noexcept;

// Quotes and escapes a text the way debug forms show it.
std::string debug_quoted(std::string_view text);

inline std::ostream& operator<<(std::ostream& os, const ZSMRError& error) { return os << error.debug(); }

// Shorthands for the kinds raised most often.
inline ZSMRError crypto_error(std::string message) { return {ZSMRErrorKind::CryptoError, std::move(message)}; }
inline ZSMRError decode_error(std::string message) { return {ZSMRErrorKind::DecodeError, std::move(message)}; }
inline ZSMRError storage_error(std::string message) { return {ZSMRErrorKind::StorageError, std::move(message)}; }
inline ZSMRError serialization_error(std::string message) {
  return {ZSMRErrorKind::SerializationError, std::move(message)};
}

}  // namespace zevrin_secrets_manager_core::custom_error

namespace zevrin_secrets_manager_core {
using custom_error::ZSMRError;
using custom_error::ZSMRErrorKind;
}  // namespace zevrin_secrets_manager_core

template <>
struct fmt::formatter<zevrin_secrets_manager_core::custom_error::ZSMRError> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const zevrin_secrets_manager_core::custom_error::ZSMRError& error, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(error.display(), ctx);
  }
};
