#include "query_redaction.hpp"

#include <array>
#include <string>

namespace zevrindb_frozen::core {
namespace {

constexpr std::array<std::string_view, 38> kCredentialWords = {
    "password",      "identified",     "pwd",          "connect",
    "dblink",        "crypt",          "hmac",         "dearmor",
    "private key",   "passphrase",     "secret",       "symmetric",
    "keyring",       "encode",         "decode",       "kdf",
    "credential",    "signby",         "setapprole",   "linkedsrvlogin",
    "addlogin",      "openrowset",     "adddistributor", "_agent",
    "set_authentication", "rekey",     "hexkey",       "textkey",
    "addapprole",    "change_users_login", "privatekey", "distpublisher",
    "link_publication", "wallet",      "utl_smtp",     "bind_s",
    "authorization", "conninfo",
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes the JSON-style escapes that could hide a word ("\u0070assword",
// "\/"), then lower-cases ASCII.
std::string normalise(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    std::size_t used = 1;
    if (c == '\\' && i + 6 <= text.size() && text[i + 1] == 'u') {
      int value = 0;
      bool hex = true;
      for (std::size_t k = 2; k < 6; ++k) {
        const int digit = hex_value(text[i + k]);
        if (digit < 0) {
          hex = false;
          break;
        }
        value = value * 16 + digit;
      }
      if (hex && value < 0x80) {
        c = static_cast<char>(value);
        used = 6;
      }
    }
    if (used == 1 && c == '\\' && i + 1 < text.size() && text[i + 1] == '/') {
      c = '/';
      used = 2;
    }
    out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
    i += used;
  }
  return out;
}

bool is_token_break(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

template <class Visit>
bool any_token(std::string_view text, Visit visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_token_break(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !is_token_break(text[end])) ++end;
    if (end > i && visit(text.substr(i, end - i))) return true;
    i = end;
  }
  return false;
}

// scheme://user:password@host
bool has_url_credentials(std::string_view token) {
  if (token.size() < 3) return false;
  const std::size_t scheme_end = token.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::size_t after = scheme_end + 3;
  const std::size_t at = token.rfind('@');
  if (at == std::string_view::npos || at < after) return false;
  return token.substr(after, at - after).find(':') != std::string_view::npos;
}

// user/password@service; "//" (as in a URL) does not count as the slash.
bool has_connect_string(std::string_view token) {
  if (token.size() <= 1) return false;
  bool single_slash = token[0] == '/' && token[1] != '/';
  std::size_t slash = 0;
  for (std::size_t i = 1; i < token.size(); ++i) {
    const char c = token[i];
    if (c == '/') {
      if (token[i - 1] == '/') {
        single_slash = false;
      } else if (i + 1 >= token.size() || token[i + 1] != '/') {
        single_slash = true;
        slash = i;
      }
    } else if (c == '@' && single_slash && i - slash > 1) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string_view redact_credentials(std::string_view text) {
  const std::string folded = normalise(text);
  const std::string_view view = folded;
  for (const std::string_view word : kCredentialWords) {
    if (view.find(word) != std::string_view::npos) return kWithheldQueryText;
  }
  if (any_token(view, has_url_credentials) || any_token(view, has_connect_string)) return kWithheldQueryText;
  return text;
}

}  // namespace zevrindb_frozen::core
