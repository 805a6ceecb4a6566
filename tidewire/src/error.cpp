#include "tidewire/error.hpp"

#include <fmt/format.h>

#include <ostream>

#include "tidewire/constants.hpp"

namespace tidewire {
namespace {

// The short diagnostic form of a duration: the largest unit that keeps an
// integer part (s, ms, µs, ns) and only the fraction digits that are not zero,
// so 30 seconds print as 30s and 1500 milliseconds as 1.5s.
std::string short_duration(std::chrono::nanoseconds duration) {
  const std::uint64_t total = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
  const std::uint64_t secs = total / 1'000'000'000;
  const std::uint64_t nanos = total % 1'000'000'000;
  auto decimal = [](std::uint64_t whole, std::uint64_t fraction, std::uint64_t divisor, const char* unit) {
    std::string text = std::to_string(whole);
    if (fraction > 0) {
      text.push_back('.');
      while (fraction > 0 && divisor > 0) {
        text.push_back(static_cast<char>('0' + fraction / divisor));
        fraction %= divisor;
        divisor /= 10;
      }
    }
    return text + unit;
  };
  if (secs > 0) return decimal(secs, nanos, 100'000'000, "s");
  if (nanos >= 1'000'000) return decimal(nanos / 1'000'000, nanos % 1'000'000, 100'000, "ms");
  if (nanos >= 1'000) return decimal(nanos / 1'000, nanos % 1'000, 100, "\u00b5s");
  return decimal(nanos, 0, 1, "ns");
}

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace

Error Error::io(std::error_code code) { return errors::Io{code, code.message()}; }

std::string Error::message() const {
  using namespace errors;
  return std::visit(
      Overloaded{
          [](const InvalidPacketType& e) { return fmt::format("invalid packet type: {}", e.packet_type); },
          [](const InvalidMessageType& e) { return fmt::format("invalid message type: {}", e.message_type); },
          [](const PacketTooShort& e) {
            return fmt::format("packet too short: expected at least {} bytes, got {}", e.expected, e.actual);
          },
          [](const UnexpectedPacketType& e) {
            return fmt::format("unexpected packet type: expected {}, got {}", packet_type_name(e.expected),
                               packet_type_name(e.actual));
          },
          [](const UnsupportedProtocolVersion& e) {
            return fmt::format("server protocol version {} not supported (minimum: {})", e.version, e.minimum);
          },
          [](const Protocol& e) { return fmt::format("protocol error: {}", e.message); },
          [](const BufferUnderflow& e) {
            return fmt::format("buffer underflow: need {} bytes but only {} available", e.needed, e.available);
          },
          [](const BufferOverflow& e) {
            return fmt::format("buffer overflow: need {} bytes but only {} available", e.needed, e.available);
          },
          [](const InvalidLengthIndicator& e) { return fmt::format("invalid length indicator: {}", e.indicator); },
          [](const ConnectionRefused& e) {
            return fmt::format("connection refused{}: {}", e.code ? fmt::format(" (error {})", *e.code) : "",
                               e.message ? *e.message : "unknown reason");
          },
          [](const Redirected& e) { return fmt::format("connection redirected to: {}", e.address); },
          [](const ConnectionClosed&) { return std::string("connection closed unexpectedly"); },
          [](const Message& e) { return e.text; },
          [](const ConnectionNotReady&) { return std::string("connection not ready"); },
          [](const CursorClosed&) { return std::string("cursor is closed"); },
          [](const InvalidCursor& e) { return fmt::format("invalid cursor: {}", e.message); },
          [](const ConnectionTimeout& e) {
            return fmt::format("connection timeout after {}", short_duration(e.duration));
          },
          [](const InvalidConnectionString& e) { return fmt::format("invalid connection string: {}", e.message); },
          [](const InvalidServiceName& e) {
            return fmt::format("invalid service name{}: {}", e.service_name ? ": " + *e.service_name : "",
                               e.message ? *e.message : "service not found");
          },
          [](const InvalidSid& e) {
            return fmt::format("invalid SID{}: {}", e.sid ? ": " + *e.sid : "",
                               e.message ? *e.message : "SID not found");
          },
          [](const AuthenticationFailed& e) { return fmt::format("authentication failed: {}", e.message); },
          [](const InvalidCredentials&) { return std::string("invalid username or password"); },
          [](const UnsupportedVerifierType& e) {
            return fmt::format("unsupported verifier type: {:#x}", e.verifier_type);
          },
          [](const Oracle& e) { return fmt::format("ORA-{:05}: {}", e.code, e.message); },
          [](const SqlExecution& e) { return fmt::format("SQL execution error: {}", e.message); },
          [](const NoDataFound&) { return std::string("no data found"); },
          [](const ServerError& e) { return fmt::format("server error ({}): {}", e.code, e.message); },
          [](const InvalidDataType& e) { return fmt::format("invalid data type: {}", e.data_type); },
          [](const InvalidOracleType& e) { return fmt::format("invalid Oracle type: {}", e.oracle_type); },
          [](const DataConversion& e) { return fmt::format("data conversion error: {}", e.message); },
          [](const UnexpectedNull&) { return std::string("unexpected NULL value"); },
          [](const Io& e) { return fmt::format("I/O error: {}", e.description); },
          [](const FeatureNotSupported& e) { return fmt::format("feature not supported: {}", e.feature); },
          [](const NativeEncryptionRequired&) {
            return std::string("native network encryption and data integrity is required but not supported");
          },
          [](const Internal& e) { return fmt::format("internal error: {}", e.message); },
      },
      detail_);
}

std::ostream& operator<<(std::ostream& os, const Error& error) { return os << error.message(); }

}  // namespace tidewire
