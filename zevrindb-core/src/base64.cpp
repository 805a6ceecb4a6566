#include "zevrindb/core/base64.hpp"

#include <array>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include <openssl/crypto.h>

namespace zevrindb::core::base64 {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c, Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  const bool standard = alphabet == Alphabet::Standard;
  if (c == (standard ? '+' : '-')) return 62;
  if (c == (standard ? '/' : '_')) return 63;
  return -1;
}

// A std::string whose bytes are wiped when it goes away.
struct WipedBuffer {
  std::string bytes;
  explicit WipedBuffer(std::size_t capacity) { bytes.reserve(capacity); }
  ~WipedBuffer() { OPENSSL_cleanse(bytes.data(), bytes.capacity()); }
};

}  // namespace

SecretString encode_secret(std::string_view bytes) {
  WipedBuffer out((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                            (static_cast<std::uint8_t>(bytes[i + 1]) << 8) | static_cast<std::uint8_t>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.bytes.push_back(kAlphabet[(n >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out.bytes.push_back(kAlphabet[(n >> 18) & 63]);
    out.bytes.push_back(kAlphabet[(n >> 12) & 63]);
    out.bytes.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.bytes.push_back('=');
  }
  return SecretString(out.bytes);
}

std::expected<SecretString, std::string> decode(std::string_view text, Alphabet alphabet, Padding padding) {
  std::size_t pad = 0;
  while (pad < text.size() && pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  const std::string_view body = text.substr(0, text.size() - pad);
  if (padding == Padding::Forbidden && pad != 0) return std::unexpected("padding is not allowed");
  if (padding == Padding::Required && text.size() % 4 != 0) return std::unexpected("invalid padding or length");
  if (body.size() % 4 == 1) return std::unexpected(fmt::format("invalid length {}", text.size()));

  WipedBuffer out(body.size() / 4 * 3 + 2);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const int v = value_of(body[i], alphabet);
    if (v < 0) return std::unexpected(fmt::format("invalid symbol at offset {}", i));
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.bytes.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
    }
  }
  // Only the canonical encoding is accepted: leftover bits must be zero.
  const bool canonical = (accumulator & ((1u << bits) - 1)) == 0;
  accumulator = 0;
  if (!canonical) return std::unexpected("invalid last symbol");
  return SecretString(out.bytes);
}

std::string encode(std::string_view bytes) { return std::string(encode_secret(bytes).expose_secret()); }

std::string encode(std::span<const std::uint8_t> bytes) {
  return encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  auto decoded = decode(text, Alphabet::Standard, Padding::Required);
  if (!decoded) return std::nullopt;
  const std::string_view bytes = decoded->expose_secret();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace zevrindb::core::base64
