/*
 * Turns an AwsError into readable text and adds context to it. describe() puts a label chosen by
 * kind before the message; within() returns a copy with the context in front, so repeated calls
 * read from the outermost context inwards.
 */
#include "zevrindb/aws/error.hpp"

#include <fmt/format.h>

namespace zevrindb::aws {

std::string AwsError::describe() const {
  switch (kind) {
    case AwsErrorKind::Service: {
      std::string text = fmt::format("service error: HTTP {}", status.value_or(0));
      if (!code.empty()) text += " " + code;
      if (!service_message.empty()) text += ": " + service_message;
      if (code.empty() && service_message.empty()) text += " (no error details in the response)";
      // For service errors the message is context and goes first, as in "list: service error: HTTP
      // 403 AccessDenied".
      if (!message.empty()) text = message + ": " + text;
      return text;
    }
    case AwsErrorKind::Transport:
      return "transport error: " + message;
    case AwsErrorKind::Body:
      return "response body error: " + message;
    case AwsErrorKind::CredentialsNotLoaded:
    case AwsErrorKind::Credentials:
      return "credentials error: " + message;
    case AwsErrorKind::Configuration:
      return "configuration error: " + message;
  }
  return message;
}

AwsError AwsError::within(std::string_view context) const {
  AwsError wrapped = *this;
  wrapped.message = message.empty() ? std::string(context) : fmt::format("{}: {}", context, message);
  return wrapped;
}

}  // namespace zevrindb::aws
