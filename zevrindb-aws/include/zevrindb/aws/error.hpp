#pragma once

// The one error type of the AWS library. Its texts are built from what is safe
// to log: HTTP status, the service's error code and message, the transport's
// error text and our own words. They never carry a key, a session token, a
// signature or a header value that holds one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zevrindb::aws {

enum class AwsErrorKind : std::uint8_t {
  // A credential source found nothing configured; a chain goes on to the next.
  CredentialsNotLoaded,
  // Credentials were configured but could not be obtained (no chain goes on).
  Credentials,
  // Region, endpoint or profile settings are missing or unusable.
  Configuration,
  // No HTTP response: connect, TLS, time-out, reset.
  Transport,
  // A successful status arrived but its body did not.
  Body,
  // The service answered with an error status.
  Service,
};

struct AwsError {
  AwsErrorKind kind = AwsErrorKind::Transport;
  std::string message;          // our description, causes included
  std::optional<long> status;   // HTTP status when a response arrived
  std::string code;             // the service's error code ("NoSuchKey"), when it sent one
  std::string service_message;  // the service's own message, when it sent one

  static AwsError make(AwsErrorKind kind, std::string message) {
    AwsError error;
    error.kind = kind;
    error.message = std::move(message);
    return error;
  }
  static AwsError not_loaded(std::string message) {
    return make(AwsErrorKind::CredentialsNotLoaded, std::move(message));
  }
  static AwsError credentials(std::string message) { return make(AwsErrorKind::Credentials, std::move(message)); }
  static AwsError configuration(std::string message) { return make(AwsErrorKind::Configuration, std::move(message)); }
  static AwsError transport(std::string message) { return make(AwsErrorKind::Transport, std::move(message)); }

  // The full text for error payloads and logs, e.g.
  // "service error: HTTP 403 AccessDenied: Access Denied" or
  // "transport error: Operation timed out after 1000 milliseconds with 0 bytes received".
  std::string describe() const;

  // The same error with `context` and ": " put before its message.
  AwsError within(std::string_view context) const;
};

}  // namespace zevrindb::aws
