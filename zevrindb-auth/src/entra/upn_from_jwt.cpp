#include <array>
#include <cstdint>

#include "zevrindb/auth/entra.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/value.hpp"

namespace zevrindb::auth {

namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Unpadded base64url; refuses padding, stray characters, an impossible
// length and non-zero bits left over after the last byte.
std::optional<std::string> decode_base64url(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    const int value = sextet(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  if ((bits & ((1U << held) - 1U)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> upn_from_jwt(std::string_view token) {
  const auto first_dot = token.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first_dot + 1);
  payload = payload.substr(0, payload.find('.'));
  const auto bytes = decode_base64url(payload);
  if (!bytes) return std::nullopt;
  const auto claims = core::json::parse(*bytes);
  if (!claims || !claims->is_object()) return std::nullopt;
  for (const std::string_view claim : {"preferred_username", "upn", "unique_name"}) {
    const core::json::JsonValue* value = claims->as_object().find(claim);
    if (value != nullptr && value->is_string()) return value->as_string();
  }
  return std::nullopt;
}

}  // namespace zevrindb::auth
