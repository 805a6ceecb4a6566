/*
 * Converts between bytes and base64 text. Decoding runs in two parts: complete quads before the
 * last go through placed look-up tables, and the final quad, the only one that may carry padding,
 * is checked symbol by symbol. The tables are computed at compile time, one set per alphabet.
 * Errors name the offending symbol by its byte value and its offset in the text.
 */
#include "utils/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace zevrin_secrets_manager_core::utils::base64 {
namespace {

// Symbol values run from 0 to 63, so this cannot be mistaken for one.
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';
constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Table = std::array<std::uint8_t, 256>;

constexpr Table make_table(std::string_view symbols) {
  Table table{};
  for (auto& v : table) v = kInvalid;
  for (std::size_t i = 0; i < symbols.size(); ++i)
    table[static_cast<std::uint8_t>(symbols[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr Table kStandardTable = make_table(kStandard);
constexpr Table kUrlSafeTable = make_table(kUrlSafe);
// Accepts both spellings of the last two values: "-" and "+" are 62, "_" and "/" are 63.
constexpr Table kEitherTable = [] {
  Table table = make_table(kUrlSafe);
  table['+'] = 62;
  table['/'] = 63;
  return table;
}();

// A symbol's six bits already at their place among a quad's 24, a table per
// place, so a quad is four look-ups and three ORs; a byte outside the
// alphabet sets the high bit instead.
constexpr std::uint32_t kNotASymbol = 0x80000000U;
using PlacedTables = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr PlacedTables placed(const Table& table) {
  PlacedTables tables{};
  for (std::size_t place = 0; place < 4; ++place) {
    for (std::size_t c = 0; c < 256; ++c) {
      // The first place shifts by 18 bits and the last by 0: "B", value 1, becomes 0x40000 in the
      // first place and 1 in the last.
      tables[place][c] = table[c] == kInvalid ? kNotASymbol : std::uint32_t{table[c]} << (18 - 6 * place);
    }
  }
  return tables;
}

constexpr PlacedTables kStandardPlaced = placed(kStandardTable);
constexpr PlacedTables kUrlSafePlaced = placed(kUrlSafeTable);
constexpr PlacedTables kEitherPlaced = placed(kEitherTable);

// The symbol is printed as a number, so "=" shows as 61 and unprintable bytes stay readable.
std::string invalid_symbol(std::size_t offset, char c) {
  return fmt::format("Invalid symbol {}, offset {}.", static_cast<std::uint8_t>(c), offset);
}

template <typename Out>
std::expected<Out, std::string> decode_as(std::string_view text, Alphabet alphabet, Padding padding) {
  const Table& table = alphabet == Alphabet::Standard  ? kStandardTable
                       : alphabet == Alphabet::UrlSafe ? kUrlSafeTable
                                                       : kEitherTable;
  const PlacedTables& places = alphabet == Alphabet::Standard  ? kStandardPlaced
                               : alphabet == Alphabet::UrlSafe ? kUrlSafePlaced
                                                               : kEitherPlaced;
  auto value = [&](char c) { return table[static_cast<std::uint8_t>(c)]; };
  const std::size_t n = text.size();
  const std::size_t rem = n % 4;

  // A lone trailing symbol that is not base64 at all (a newline, say) is named
  // before anything else.
  if (rem == 1 && text[n - 1] != kPad && value(text[n - 1]) == kInvalid)
    return std::unexpected(invalid_symbol(n - 1, text[n - 1]));

  // Every complete quad but the last, which may carry padding.
  std::size_t body = n - rem;
  // With 8 symbols the body is 4 and the last quad is left for the tail; with 6 the body is also 4
  // and the tail has 2.
  if (rem == 0) body = body >= 4 ? body - 4 : 0;

  // An upper bound, cut to the real length at the end: 8 symbols reserve 9 bytes and yield at most
  // 6.
  Out out(n / 4 * 3 + 3);
  std::uint8_t* at = out.data();
  for (std::size_t i = 0; i < body; i += 4) {
    const auto symbol = [&](std::size_t k) { return places[k][static_cast<std::uint8_t>(text[i + k])]; };
    const std::uint32_t quad = symbol(0) | symbol(1) | symbol(2) | symbol(3);
    // Valid symbols reach no higher than bit 23, so the high bit is set exactly when one of the
    // four is invalid. That also guarantees that the search below stops inside this quad. Padding
    // counts as invalid here.
    if ((quad & kNotASymbol) != 0) {
      std::size_t j = i;
      while (value(text[j]) != kInvalid) ++j;
      return std::unexpected(invalid_symbol(j, text[j]));
    }
    at[0] = static_cast<std::uint8_t>(quad >> 16);
    at[1] = static_cast<std::uint8_t>(quad >> 8);
    at[2] = static_cast<std::uint8_t>(quad);
    at += 3;
  }

  std::array<std::uint8_t, 4> morsels{};
  std::size_t morsel_count = 0;
  std::size_t padding_count = 0;
  std::size_t first_padding = 0;
  char last_symbol = 0;
  for (std::size_t k = 0; body + k < n; ++k) {
    const char c = text[body + k];
    if (c == kPad) {
      // Padding may only follow two or three symbols of the quad.
      if (k < 2) return std::unexpected(invalid_symbol(body + k, c));
      if (padding_count == 0) first_padding = k;
      ++padding_count;
      continue;
    }
    // A symbol after padding is blamed on the first padding sign: "TQ=a" reports offset 2.
    if (padding_count > 0) return std::unexpected(invalid_symbol(body + first_padding, kPad));
    last_symbol = c;
    auto v = value(c);
    if (v == kInvalid) return std::unexpected(invalid_symbol(body + k, c));
    morsels[morsel_count++] = v;
  }

  // A single symbol carries six bits, too few for a byte: "ABCDE" leaves one after the body and
  // reports length 5.
  if (n != 0 && morsel_count < 2) return std::unexpected(fmt::format("Invalid input length: {}", body + morsel_count));

  // Canonical padding must fill the quad, so "TQ==" passes (2 + 2) and "TQ" does not; otherwise a
  // single padding sign is already an error.
  if (padding == Padding::RequireCanonical ? (padding_count + morsel_count) % 4 != 0 : padding_count > 0) {
    return std::unexpected(std::string("Invalid padding"));
  }

  // Two symbols give 1 byte (12 bits), three give 2 (18 bits) and four give 3.
  const std::size_t tail_bytes = morsel_count * 6 / 8;
  // The symbols are packed against the top of the word, so the first byte is in bits 24 to 31;
  // absent symbols stay zero.
  const std::uint32_t tail = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                             (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  const std::uint32_t unused_bits = tail_bytes == 0 ? ~std::uint32_t{0} : ~std::uint32_t{0} >> (tail_bytes * 8);
  // Bits beyond the last whole byte must be zero, so that each byte string has one spelling.
  // "TQ==" decodes to "M"; "TR==" would give the same byte but leaves a bit set and is rejected at
  // offset 1.
  if ((tail & unused_bits) != 0) {
    // The symbol as the URL-safe alphabet writes it.
    if (alphabet == Alphabet::Either && last_symbol == '+') last_symbol = '-';
    if (alphabet == Alphabet::Either && last_symbol == '/') last_symbol = '_';
    return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", static_cast<std::uint8_t>(last_symbol),
                                       body + morsel_count - 1));
  }
  for (std::size_t k = 0; k < tail_bytes; ++k) *at++ = static_cast<std::uint8_t>(tail >> (24 - 8 * k));
  out.resize(static_cast<std::size_t>(at - out.data()));
  return out;
}

}  // namespace

// Differs from decode_public only in the container that receives the bytes.
std::expected<SecretBytes, std::string> decode(std::string_view text, Alphabet alphabet, Padding padding) {
  return decode_as<SecretBytes>(text, alphabet, padding);
}

std::expected<Bytes, std::string> decode_public(std::string_view text, Alphabet alphabet, Padding padding) {
  return decode_as<Bytes>(text, alphabet, padding);
}

std::string encode(ByteView bytes, Alphabet alphabet, bool pad) {
  // Every alphabet other than Standard, Either included, is written with the URL-safe symbols.
  const std::string_view symbols = alphabet == Alphabet::Standard ? kStandard : kUrlSafe;
  std::string out;
  // Rounded up to whole quads: 4 bytes reserve 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(symbols[(v >> 18) & 63]);
    out.push_back(symbols[(v >> 12) & 63]);
    out.push_back(symbols[(v >> 6) & 63]);
    out.push_back(symbols[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // One leftover byte gives two symbols and two padding signs, two bytes give three and one. "M"
  // (0x4D) becomes 19 and 16, so "TQ==". The unfilled low bits are zero, as the decoder demands.
  std::uint32_t v = std::uint32_t{bytes[i]} << 16;
  if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
  out.push_back(symbols[(v >> 18) & 63]);
  out.push_back(symbols[(v >> 12) & 63]);
  if (rest == 2) out.push_back(symbols[(v >> 6) & 63]);
  if (pad) out.append(3 - rest, kPad);
  return out;
}

}  // namespace zevrin_secrets_manager_core::utils::base64
