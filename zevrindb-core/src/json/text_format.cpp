/*
 * Holds the lexical rules of JSON text: which string bytes need an escape, how long a string
 * becomes once escaped, how a double is laid out and how far a number reaches. The escape table
 * drives the length count, and the readers check their input against the same table and number
 * scan.
 */
#include "json/text_format.hpp"

#include <charconv>
#include <cstring>

namespace zevrindb::core::json::detail {

namespace {

// Zero marks a byte that stands for itself. All control bytes first get 'u', the six-byte form,
// and those with a short escape are overwritten after, so the order matters.
constexpr std::array<char, 256> make_escapes() {
  std::array<char, 256> table{};
  for (std::size_t b = 0; b < 0x20; ++b) table[b] = 'u';
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

const std::array<char, 256> kEscapes = make_escapes();

std::uint64_t escaped_length(std::string_view text) noexcept {
  // Two for the quotes, then the growth per escape: 5 for a six-byte form, 1 for a two-byte one.
  // The letter a, a newline and byte 0x01 give 2 + 3 + 1 + 5 = 11.
  std::uint64_t length = 2 + text.size();
  for (std::size_t i = next_escape(text, 0); i < text.size(); i = next_escape(text, i + 1)) {
    length += kEscapes[static_cast<unsigned char>(text[i])] == 'u' ? 5 : 1;
  }
  return length;
}

// Fixed notation for decimal exponents from -5 to 16, else scientific, as
// "1e20" and "1.5e-7": the shortest digits come from to_chars, the layout is ours
// so that 1000000.0 is not written "1e+06".
std::size_t format_finite_double(double value, char* out) noexcept {
  char sci[kMaxDoubleLength];
  const auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  char* o = out;
  if (*p == '-') *o++ = *p++;
  char digits[17];
  int n = 0;
  // Ends only at the exponent letter, which infinity and NaN lack, so the value must be finite.
  // Shortest round-trip output has at most 17 digits.
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  ++p;  // 'e'
  int exponent = 0;
  // from_chars accepts a minus sign but no plus, so a plus is stepped over.
  std::from_chars(*p == '+' ? p + 1 : p, res.ptr, exponent);
  const int kk = exponent + 1;  // the value is 0.digits times 10^kk
  const int k = kk - n;         // ... and digits times 10^k
  auto put_digits = [&](int from, int to) {
    std::memcpy(o, digits + from, static_cast<std::size_t>(to - from));
    o += to - from;
  };
  // 1234.5 has digits 12345, kk 4 and k -1, so the point falls inside the digits. 1000000.0 has
  // digit 1, kk 7 and k 6, so six zeros and ".0" follow. 1e16 has kk 17 and goes to the scientific
  // branch.
  if (k >= 0 && kk <= 16) {
    put_digits(0, n);
    std::memset(o, '0', static_cast<std::size_t>(k));
    o += k;
    *o++ = '.';
    *o++ = '0';
  } else if (kk > 0 && kk <= 16) {
    put_digits(0, kk);
    *o++ = '.';
    put_digits(kk, n);
  } else if (kk > -5 && kk <= 0) {
    *o++ = '0';
    *o++ = '.';
    std::memset(o, '0', static_cast<std::size_t>(-kk));
    o += -kk;
    put_digits(0, n);
  } else {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      put_digits(1, n);
    }
    *o++ = 'e';
    o = std::to_chars(o, o + 8, kk - 1).ptr;
  }
  return static_cast<std::size_t>(o - out);
}

// Returns 0 when no complete number starts the text, as for "-" or "1.", and otherwise stops at
// the first byte past it. "01" gives 1: the caller meets the second digit as leftover text.
std::size_t number_length(std::string_view text) noexcept {
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (i < n && text[i] == '-') ++i;
  if (i >= n) return 0;
  if (text[i] == '0') {
    ++i;
  } else if (is_digit(text[i])) {
    while (i < n && is_digit(text[i])) ++i;
  } else {
    return 0;
  }
  if (i < n && text[i] == '.') {
    ++i;
    if (i >= n || !is_digit(text[i])) return 0;
    while (i < n && is_digit(text[i])) ++i;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= n || !is_digit(text[i])) return 0;
    while (i < n && is_digit(text[i])) ++i;
  }
  return i;
}

}  // namespace zevrindb::core::json::detail
