#include <cstddef>

#include "zevrindb/auth/entra.hpp"
#include "zevrindb/core/json/record.hpp"

namespace zevrindb::auth {

namespace json = core::json;

namespace {

constexpr auto kTokenResponseShape = json::record("TokenResponse",                                               //
                                                  json::required("access_token", &TokenResponse::access_token),  //
                                                  json::nullable("expires_in", &TokenResponse::expires_in));

constexpr auto kTokenErrorShape = json::record("TokenError",                                 //
                                               json::nullable("error", &TokenError::error),  //
                                               json::nullable("error_description", &TokenError::error_description));

constexpr std::size_t kMaxShownCharacters = 300;

// The first `count` characters of UTF-8 text (a character is a lead byte and
// its continuation bytes).
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool lead = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (lead && seen++ == count) return text.substr(0, i);
  }
  return text;
}

}  // namespace

void read_json(json::Reader& r, TokenResponse& response) { json::read_record(r, response, kTokenResponseShape); }
void read_json(json::Reader& r, TokenError& error) { json::read_record(r, error, kTokenErrorShape); }

std::optional<TokenResponse> parse_token_response(std::string_view body) {
  auto parsed = json::from_text<TokenResponse>(body);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<TokenError> parse_token_error(std::string_view body) {
  auto parsed = json::from_text<TokenError>(body);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::string sanitize_entra_error(std::optional<TokenError> error) {
  std::string message = "Microsoft sign-in failed";
  if (!error) return message;
  const std::optional<std::string>& chosen = error->error_description ? error->error_description : error->error;
  if (!chosen) return message;
  message += ": ";
  message += first_characters(*chosen, kMaxShownCharacters);
  return message;
}

}  // namespace zevrindb::auth
