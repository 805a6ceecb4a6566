#include "zevrindb/core/query_redaction.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace zevrindb::core {
namespace {

constexpr std::array<std::string_view, 38> kCredentialWords = {
    "password",
    "identified",
    "pwd",
    "connect",
    "dblink",
    "crypt",
    "hmac",
    "dearmor",
    "private key",
    "passphrase",
    "secret",
    "symmetric",
    "keyring",
    "encode",
    "decode",
    "kdf",
    "credential",
    "signby",
    "setapprole",
    "linkedsrvlogin",
    "addlogin",
    "openrowset",
    "adddistributor",
    "_agent",
    "set_authentication",
    "rekey",
    "hexkey",
    "textkey",
    "addapprole",
    "change_users_login",
    "privatekey",
    "distpublisher",
    "link_publication",
    "wallet",
    "utl_smtp",
    "bind_s",
    "authorization",
    "conninfo",
};

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes the JSON-style escapes that could hide a word ("\u0070assword",
// "\/"). Only for texts that hold one of those: elsewhere the text is its own
// unescaped form. Case is left alone: the search folds it.
std::string unescape(std::string_view text) {
  std::string out(text.size(), '\0');
  char* write = out.data();
  std::size_t i = 0;
  while (i < text.size()) {
    const void* found = std::memchr(text.data() + i, '\\', text.size() - i);
    const std::size_t backslash =
        found == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::memcpy(write, text.data() + i, backslash - i);
    write += backslash - i;
    i = backslash;
    if (i == text.size()) break;
    char c = '\\';
    std::size_t used = 1;
    if (i + 6 <= text.size() && text[i + 1] == 'u') {
      int value = 0;
      bool hex = true;
      for (std::size_t k = 2; k < 6; ++k) {
        const int digit = hex_digit_value(text[i + k]);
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
    if (used == 1 && i + 1 < text.size() && text[i + 1] == '/') {
      c = '/';
      used = 2;
    }
    *write++ = c;
    i += used;
  }
  out.resize(static_cast<std::size_t>(write - out.data()));
  return out;
}

constexpr unsigned char fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// The credential words found in one pass: each position's last three bytes,
// five bits each (which folds ASCII case), index a bitmap of the words'
// first three bytes; a hit is checked against the words in full.
constexpr unsigned kTrigramBits = 15;
constexpr unsigned kTrigramMask = (1u << kTrigramBits) - 1;

constexpr unsigned trigram(unsigned char a, unsigned char b, unsigned char c) {
  return ((a & 31u) << 10) | ((b & 31u) << 5) | (c & 31u);
}

struct WordIndex {
  std::array<std::uint64_t, (1u << kTrigramBits) / 64> starts{};
  std::array<std::uint16_t, kCredentialWords.size()> trigrams{};
};

constexpr WordIndex make_word_index() {
  WordIndex index;
  for (std::size_t w = 0; w < kCredentialWords.size(); ++w) {
    const std::string_view word = kCredentialWords[w];
    const unsigned t = trigram(static_cast<unsigned char>(word[0]), static_cast<unsigned char>(word[1]),
                               static_cast<unsigned char>(word[2]));
    index.trigrams[w] = static_cast<std::uint16_t>(t);
    index.starts[t / 64] |= std::uint64_t{1} << (t % 64);
  }
  return index;
}

inline constexpr WordIndex kWordIndex = make_word_index();

// Whether the credential word matches the text at `start`, ASCII case folded.
bool word_at(std::string_view text, std::size_t start, std::string_view word) {
  if (text.size() - start < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (fold(static_cast<unsigned char>(text[start + k])) != static_cast<unsigned char>(word[k])) return false;
  }
  return true;
}

bool has_credential_word(std::string_view text) {
  const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (n < 3) return false;
  unsigned window = trigram(0, bytes[0], bytes[1]);
  for (std::size_t i = 2; i < n; ++i) {
    window = ((window << 5) | (bytes[i] & 31u)) & kTrigramMask;
    if ((kWordIndex.starts[window / 64] >> (window % 64) & 1u) == 0) continue;
    for (std::size_t w = 0; w < kCredentialWords.size(); ++w) {
      if (kWordIndex.trigrams[w] == window && word_at(text, i - 2, kCredentialWords[w])) return true;
    }
  }
  return false;
}

bool is_token_break(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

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

// Both token tests need an "@": only the tokens around one are read.
bool has_credential_token(std::string_view text) {
  std::size_t from = 0;
  while (from < text.size()) {
    const void* found = std::memchr(text.data() + from, '@', text.size() - from);
    if (found == nullptr) return false;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t start = at;
    while (start > 0 && !is_token_break(text[start - 1])) --start;
    std::size_t end = at + 1;
    while (end < text.size() && !is_token_break(text[end])) ++end;
    const std::string_view token = text.substr(start, end - start);
    if (has_url_credentials(token) || has_connect_string(token)) return true;
    from = end;
  }
  return false;
}

bool may_hold_credentials(std::string_view text) { return has_credential_word(text) || has_credential_token(text); }

// Whether unescape would change the text: only "\u" and "\/" are undone.
bool has_escapes(std::string_view text) {
  for (const char* at = static_cast<const char*>(std::memchr(text.data(), '\\', text.size())); at != nullptr;
       at = static_cast<const char*>(
           std::memchr(at + 1, '\\', static_cast<std::size_t>(text.data() + text.size() - at - 1)))) {
    const auto next = static_cast<std::size_t>(at - text.data()) + 1;
    if (next < text.size() && (text[next] == 'u' || text[next] == '/')) return true;
  }
  return false;
}

}  // namespace

std::string_view redact_credentials(std::string_view text) {
  const bool escaped = has_escapes(text);
  const bool withheld = escaped ? may_hold_credentials(unescape(text)) : may_hold_credentials(text);
  return withheld ? kWithheldQueryText : text;
}

}  // namespace zevrindb::core
