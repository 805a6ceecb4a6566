#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

namespace tidewire {

enum class PacketType : std::uint8_t;

// One struct per failure kind, in the order of `ErrorKind`.
namespace errors {
struct InvalidPacketType {
  std::uint8_t packet_type = 0;
  bool operator==(const InvalidPacketType&) const = default;
};
struct InvalidMessageType {
  std::uint8_t message_type = 0;
  bool operator==(const InvalidMessageType&) const = default;
};
struct PacketTooShort {
  std::size_t expected = 0;
  std::size_t actual = 0;
  bool operator==(const PacketTooShort&) const = default;
};
struct UnexpectedPacketType {
  PacketType expected{};
  PacketType actual{};
  bool operator==(const UnexpectedPacketType&) const = default;
};
struct UnsupportedProtocolVersion {
  std::uint16_t version = 0;
  std::uint16_t minimum = 0;
  bool operator==(const UnsupportedProtocolVersion&) const = default;
};
struct Protocol {
  std::string message;
  bool operator==(const Protocol&) const = default;
};
struct BufferUnderflow {
  std::size_t needed = 0;
  std::size_t available = 0;
  bool operator==(const BufferUnderflow&) const = default;
};
struct BufferOverflow {
  std::size_t needed = 0;
  std::size_t available = 0;
  bool operator==(const BufferOverflow&) const = default;
};
struct InvalidLengthIndicator {
  std::uint8_t indicator = 0;
  bool operator==(const InvalidLengthIndicator&) const = default;
};
struct ConnectionRefused {
  std::optional<std::uint32_t> code;
  std::optional<std::string> message;
  bool operator==(const ConnectionRefused&) const = default;
};
struct Redirected {
  std::string address;
  bool operator==(const Redirected&) const = default;
};
struct ConnectionClosed {
  bool operator==(const ConnectionClosed&) const = default;
};
struct Message {
  std::string text;
  bool operator==(const Message&) const = default;
};
struct ConnectionNotReady {
  bool operator==(const ConnectionNotReady&) const = default;
};
struct CursorClosed {
  bool operator==(const CursorClosed&) const = default;
};
struct InvalidCursor {
  std::string message;
  bool operator==(const InvalidCursor&) const = default;
};
struct ConnectionTimeout {
  std::chrono::nanoseconds duration{};
  bool operator==(const ConnectionTimeout&) const = default;
};
struct InvalidConnectionString {
  std::string message;
  bool operator==(const InvalidConnectionString&) const = default;
};
struct InvalidServiceName {
  std::optional<std::string> service_name;
  std::optional<std::string> message;
  bool operator==(const InvalidServiceName&) const = default;
};
struct InvalidSid {
  std::optional<std::string> sid;
  std::optional<std::string> message;
  bool operator==(const InvalidSid&) const = default;
};
struct AuthenticationFailed {
  std::string message;
  bool operator==(const AuthenticationFailed&) const = default;
};
struct InvalidCredentials {
  bool operator==(const InvalidCredentials&) const = default;
};
struct UnsupportedVerifierType {
  std::uint32_t verifier_type = 0;
  bool operator==(const UnsupportedVerifierType&) const = default;
};
struct Oracle {
  std::uint32_t code = 0;
  std::string message;
  bool operator==(const Oracle&) const = default;
};
struct SqlExecution {
  std::string message;
  bool operator==(const SqlExecution&) const = default;
};
struct NoDataFound {
  bool operator==(const NoDataFound&) const = default;
};
struct ServerError {
  std::uint32_t code = 0;
  std::string message;
  bool operator==(const ServerError&) const = default;
};
struct InvalidDataType {
  std::uint16_t data_type = 0;
  bool operator==(const InvalidDataType&) const = default;
};
struct InvalidOracleType {
  std::uint8_t oracle_type = 0;
  bool operator==(const InvalidOracleType&) const = default;
};
struct DataConversion {
  std::string message;
  bool operator==(const DataConversion&) const = default;
};
struct UnexpectedNull {
  bool operator==(const UnexpectedNull&) const = default;
};
// A transport failure: the system's code where there is one, and the text shown.
struct Io {
  std::error_code code;
  std::string description;
  bool operator==(const Io&) const = default;
};
struct FeatureNotSupported {
  std::string feature;
  bool operator==(const FeatureNotSupported&) const = default;
};
struct NativeEncryptionRequired {
  bool operator==(const NativeEncryptionRequired&) const = default;
};
struct Internal {
  std::string message;
  bool operator==(const Internal&) const = default;
};
}  // namespace errors

enum class ErrorKind : std::uint8_t {
  InvalidPacketType,
  InvalidMessageType,
  PacketTooShort,
  UnexpectedPacketType,
  UnsupportedProtocolVersion,
  Protocol,
  BufferUnderflow,
  BufferOverflow,
  InvalidLengthIndicator,
  ConnectionRefused,
  Redirected,
  ConnectionClosed,
  Message,
  ConnectionNotReady,
  CursorClosed,
  InvalidCursor,
  ConnectionTimeout,
  InvalidConnectionString,
  InvalidServiceName,
  InvalidSid,
  AuthenticationFailed,
  InvalidCredentials,
  UnsupportedVerifierType,
  Oracle,
  SqlExecution,
  NoDataFound,
  ServerError,
  InvalidDataType,
  InvalidOracleType,
  DataConversion,
  UnexpectedNull,
  Io,
  FeatureNotSupported,
  NativeEncryptionRequired,
  Internal,
};

// The wire client's single error type; `message()` is its display text.
class Error {
 public:
  using Variant =
      std::variant<errors::InvalidPacketType, errors::InvalidMessageType, errors::PacketTooShort,
                   errors::UnexpectedPacketType, errors::UnsupportedProtocolVersion, errors::Protocol,
                   errors::BufferUnderflow, errors::BufferOverflow, errors::InvalidLengthIndicator,
                   errors::ConnectionRefused, errors::Redirected, errors::ConnectionClosed, errors::Message,
                   errors::ConnectionNotReady, errors::CursorClosed, errors::InvalidCursor, errors::ConnectionTimeout,
                   errors::InvalidConnectionString, errors::InvalidServiceName, errors::InvalidSid,
                   errors::AuthenticationFailed, errors::InvalidCredentials, errors::UnsupportedVerifierType,
                   errors::Oracle, errors::SqlExecution, errors::NoDataFound, errors::ServerError,
                   errors::InvalidDataType, errors::InvalidOracleType, errors::DataConversion, errors::UnexpectedNull,
                   errors::Io, errors::FeatureNotSupported, errors::NativeEncryptionRequired, errors::Internal>;

  template <typename T>
    requires std::is_constructible_v<Variant, T&&>
  Error(T&& detail) : detail_(std::forward<T>(detail)) {}  // NOLINT: implicit by design

  static Error protocol(std::string message) { return errors::Protocol{std::move(message)}; }
  static Error data_conversion(std::string message) { return errors::DataConversion{std::move(message)}; }
  static Error buffer_underflow(std::size_t needed, std::size_t available) {
    return errors::BufferUnderflow{needed, available};
  }
  static Error io(std::error_code code);

  ErrorKind kind() const noexcept { return static_cast<ErrorKind>(detail_.index()); }
  const Variant& detail() const noexcept { return detail_; }
  template <typename T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&detail_);
  }
  template <typename T>
  bool is() const noexcept {
    return std::holds_alternative<T>(detail_);
  }

  std::string message() const;

  bool operator==(const Error&) const = default;

 private:
  Variant detail_;
};

std::ostream& operator<<(std::ostream& os, const Error& error);

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace tidewire
