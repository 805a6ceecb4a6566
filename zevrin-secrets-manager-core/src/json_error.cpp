#include "zevrin_secrets_manager_core/json_error.hpp"

#include <fmt/format.h>

namespace zevrin_secrets_manager_core::custom_error {
namespace {

// nlohmann prefixes every message with "[json.exception.<kind>.<id>] ".
std::string_view strip_exception_id(std::string_view text) {
  if (text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return text;
}

// The lexer appends "; last read: '<input excerpt>'", which can quote a secret
// from a broken configuration file.
std::string drop_input_excerpt(std::string_view text) {
  if (auto at = text.find("; last read: '"); at != std::string_view::npos) return std::string(text.substr(0, at));
  return std::string(text);
}

}  // namespace

std::string json_error_text(const nlohmann::json::exception& error) {
  std::string_view text = strip_exception_id(error.what());
  if (dynamic_cast<const nlohmann::json::parse_error*>(&error) != nullptr) {
    // "parse error at line 3, column 7: <message>"
    constexpr std::string_view kLead = "parse error at line ";
    if (text.starts_with(kLead)) {
      auto rest = text.substr(kLead.size());
      auto comma = rest.find(", column ");
      auto colon = rest.find(": ");
      if (comma != std::string_view::npos && colon != std::string_view::npos && comma < colon) {
        auto line = rest.substr(0, comma);
        auto column = rest.substr(comma + 9, colon - comma - 9);
        return fmt::format("{} at line {} column {}", drop_input_excerpt(rest.substr(colon + 2)), line, column);
      }
    }
    constexpr std::string_view kPlain = "parse error: ";
    if (text.starts_with(kPlain)) text.remove_prefix(kPlain.size());
  }
  return drop_input_excerpt(text);
}

ZSMRError from_json_error(const nlohmann::json::exception& error) {
  const bool malformed_text = dynamic_cast<const nlohmann::json::parse_error*>(&error) != nullptr ||
                              // 316: the writer met a string that is not UTF-8.
                              (dynamic_cast<const nlohmann::json::type_error*>(&error) != nullptr && error.id == 316);
  return {malformed_text ? ZSMRErrorKind::SerializationError : ZSMRErrorKind::DeserializationError,
          json_error_text(error)};
}

}  // namespace zevrin_secrets_manager_core::custom_error
