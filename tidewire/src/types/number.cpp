#include "tidewire/types/number.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "tidewire/utf8.hpp"

namespace tidewire {
namespace {

constexpr std::uint8_t kNegativeTerminator = 102;
constexpr std::size_t kMaxTextLength = 172;
constexpr std::size_t kMaxDigits = 40;
constexpr std::size_t kMaxMantissaBytes = 20;
constexpr std::size_t kMaxWireLength = 22;
constexpr std::int64_t kMinExponent = -129;
constexpr std::int64_t kMaxExponent = 126;

constexpr const char* kOutOfRange = "Number out of range for Oracle NUMBER";

// A fixed-size copy compiles to a few moves where a sized one calls memcpy;
// it covers every run of digits a NUMBER has.
constexpr std::size_t kCopyBytes = 3 * kMaxWireLength;

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839404142434445464748495051525354"
    "555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";

std::string_view trim(std::string_view text) {
  const ByteView bytes = as_bytes(text);
  std::size_t start = 0;
  std::size_t end = 0;
  bool seen_content = false;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Char c = utf8_char_at(bytes, i);
    const std::size_t length = c.length == 0 ? bytes.size() - i : c.length;
    if (!(c.valid && is_unicode_whitespace(c.code_point))) {
      if (!seen_content) start = i;
      seen_content = true;
      end = i + length;
    }
    i += length;
  }
  return seen_content ? text.substr(start, end - start) : std::string_view();
}

std::string char_at(std::string_view text, std::size_t index) {
  const Utf8Char c = utf8_char_at(as_bytes(text), index);
  std::string out;
  append_utf8(c.valid ? c.code_point : char32_t{0xFFFD}, out);
  return out;
}

Error invalid_character(std::string_view text, std::size_t index) {
  return Error::data_conversion(fmt::format("Invalid character '{}' in number", char_at(text, index)));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

namespace {

// The text of a NUMBER in its usual form: a first mantissa digit of 1 to 99,
// then digits of 0 to 99 ending in a non-zero one. Each digit is written once
// into its final place, behind the sign at `start`; none for any other form,
// which the general decoding below handles. `point` counts the decimal places
// ahead of the point, as the exponent gives them.
struct CanonicalText {
  char* end;
  bool is_integer;
};

std::optional<CanonicalText> canonical_text(ByteView mantissa, bool positive, int point, char* start) {
  const std::size_t n = mantissa.size();
  if (n == 0) return std::nullopt;
  const auto digit_of = [positive](std::uint8_t byte) { return positive ? byte - 1 : 101 - byte; };
  const int first = digit_of(mantissa[0]);
  const int final_digit = digit_of(mantissa[n - 1]);
  if (first < 1 || first > 99 || final_digit < 1 || final_digit > 99) return std::nullopt;
  // A first digit under 10 has a leading zero, which only moves the point.
  const int lead = first < 10 ? 1 : 0;
  point -= lead;
  const int count = static_cast<int>(2 * n) - lead - (final_digit % 10 == 0 ? 1 : 0);
  // Below 1 the text is "0." and zeros ahead of the digits; otherwise the
  // point sits between digit `point - 1` and digit `point`.
  char* base = start;
  int gap = point;
  if (point <= 0) {
    start[0] = '0';
    start[1] = '.';
    std::memset(start + 2, '0', static_cast<std::size_t>(-point));
    base = start + 2 - point;
    gap = count + 2;
  }
  const auto put = [base, gap](int k, char c) { base[k + (k >= gap ? 1 : 0)] = c; };
  int k = 0;
  if (lead != 0) {
    put(k++, static_cast<char>('0' + first));
  } else {
    put(k++, kDigitPairs[2 * first]);
    put(k++, kDigitPairs[2 * first + 1]);
  }
  for (std::size_t i = 1; i < n; ++i) {
    const int v = digit_of(mantissa[i]);
    if (v < 0 || v > 99) return std::nullopt;
    // The last pair's second digit may be a zero that is no digit: written
    // past the end all the same.
    put(k++, kDigitPairs[2 * v]);
    put(k++, kDigitPairs[2 * v + 1]);
  }
  if (point <= 0) return CanonicalText{base + count, false};
  if (count > point) {
    base[point] = '.';
    return CanonicalText{base + count + 1, false};
  }
  std::memset(base + count, '0', static_cast<std::size_t>(point - count));
  return CanonicalText{base + point, true};
}

}  // namespace

namespace {

// The text of a NUMBER fits in this many characters, with the room the fixed
// moves below need behind it: the point lies within 170 places of the digits
// either way (each of at most 21 mantissa bytes gives at most three digits),
// so the text stays under 256 characters.
constexpr std::size_t kTextRoom = 256 + kCopyBytes;

struct DecodedText {
  std::size_t length = 0;
  OracleNumberShape shape;
};

// The mantissa without the terminator a negative number may end in.
ByteView mantissa_of(ByteView bytes, bool positive) {
  ByteView mantissa = bytes.subspan(1);
  if (!positive && !mantissa.empty() && mantissa.back() == kNegativeTerminator) {
    mantissa = mantissa.first(mantissa.size() - 1);
  }
  return mantissa;
}

// Why decode_text refused `bytes`. Kept apart so that the decoding itself
// carries no error value, which costs more than the decoding of a short value.
Error decode_fault(ByteView bytes) {
  if (bytes.empty()) return Error::data_conversion("Empty data for Oracle NUMBER");
  if (bytes.size() > kMaxWireLength) {
    return Error::data_conversion(
        fmt::format("Oracle NUMBER of {} bytes is longer than {}", bytes.size(), kMaxWireLength));
  }
  const bool positive = (bytes[0] & 0x80) != 0;
  for (const std::uint8_t byte : mantissa_of(bytes, positive)) {
    const int v = positive ? byte - 1 : 101 - byte;
    if (static_cast<unsigned>(v) > 100) {
      return Error::data_conversion(fmt::format("Invalid mantissa byte {} in Oracle NUMBER", byte));
    }
  }
  return Error::data_conversion("Invalid Oracle NUMBER");
}

// Writes the text into `text` (kTextRoom characters) and tells its length;
// none for bytes that are no NUMBER (decode_fault tells why).
std::optional<DecodedText> decode_text(ByteView bytes, char* text) noexcept {
  // An exponent byte, at most 21 mantissa bytes and a terminator: anything
  // longer is no NUMBER, and would decode to digits no NUMBER holds.
  if (bytes.empty() || bytes.size() > kMaxWireLength) return std::nullopt;
  const bool positive = (bytes[0] & 0x80) != 0;
  if (bytes.size() == 1) {
    if (!positive) return DecodedText{0, {false, true}};
    text[0] = '0';
    return DecodedText{1, {true, false}};
  }
  const int exponent_byte = positive ? bytes[0] : static_cast<std::uint8_t>(~bytes[0]);
  const ByteView mantissa = mantissa_of(bytes, positive);

  int point = 2 * exponent_byte - 384;
  // The digits go straight behind the sign; the point and any zeros ahead of
  // them are put in after.
  if (!positive) text[0] = '-';
  char* const digits = text + (positive ? 0 : 1);
  if (const auto canonical = canonical_text(mantissa, positive, point, digits)) {
    return DecodedText{static_cast<std::size_t>(canonical->end - text), {canonical->is_integer, false}};
  }
  int count = 0;
  const std::size_t last = mantissa.size() - 1;
  for (std::size_t i = 0; i < mantissa.size(); ++i) {
    const int v = positive ? mantissa[i] - 1 : 101 - mantissa[i];
    // A byte outside the base-100 digit range would turn into characters
    // that are no decimal digits.
    if (static_cast<unsigned>(v) > 100) [[unlikely]]
      return std::nullopt;
    // A zero in the last byte's second place is no digit of the number.
    const bool last_zero = i == last && v % 10 == 0;
    if (count > 0 && v < 100) [[likely]] {
      std::memcpy(digits + count, kDigitPairs + 2 * v, 2);
      count += last_zero ? 1 : 2;
      continue;
    }
    const int hi = v / 10;
    const int lo = v % 10;
    // Zeros ahead of the first significant digit only move the point, so
    // that a malformed mantissa led by zero bytes still reads as plain text.
    const auto put = [&](int digit) {
      if (digit == 0 && count == 0) {
        --point;
      } else {
        digits[count++] = static_cast<char>('0' + digit);
      }
    };
    if (hi == 10) {
      put(1);
      put(0);
      ++point;
    } else {
      put(hi);
    }
    if (!last_zero) put(lo);
  }
  while (count > 0 && digits[count - 1] == '0' && count > point) --count;
  // A mantissa of zero digits (or none at all) is zero, whatever the
  // exponent says; padding it with the exponent's zeros gave "00000" or "-0000".
  if (count == 0) {
    text[0] = '0';
    return DecodedText{1, {true, false}};
  }

  char* end = digits + count;
  // Moves the digits from `at` on `by` places to the right.
  const auto shift = [&](char* at, int by) {
    char moved[kCopyBytes];
    std::memcpy(moved, at, kCopyBytes);
    std::memcpy(at + by, moved, kCopyBytes);
    end += by;
  };
  if (point <= 0) {
    shift(digits, 2 - point);
    digits[0] = '0';
    digits[1] = '.';
    std::memset(digits + 2, '0', static_cast<std::size_t>(-point));
  } else if (count > point) {
    shift(digits + point, 1);
    digits[point] = '.';
  } else {
    std::memset(end, '0', static_cast<std::size_t>(point - count));
    end += point - count;
  }
  return DecodedText{static_cast<std::size_t>(end - text), {point > 0 && count <= point, false}};
}

}  // namespace

Result<OracleNumber> decode_oracle_number(ByteView bytes) {
  // Written on the stack and copied once, so that the string is allocated at
  // most once and at its exact size.
  char text[kTextRoom];
  const auto decoded = decode_text(bytes, text);
  if (!decoded) return fail(decode_fault(bytes));
  // Built in place and returned as it is: a move would copy a short text again.
  Result<OracleNumber> number(std::in_place);
  number->value.assign(text, decoded->length);
  number->is_integer = decoded->shape.is_integer;
  number->is_max_negative = decoded->shape.is_max_negative;
  return number;
}

Result<OracleNumberShape> append_oracle_number(ByteView bytes, std::string& out) {
  const std::size_t start = out.size();
  std::optional<DecodedText> decoded;
  // Written straight into the caller's buffer: no copy, and no allocation
  // once the buffer has grown to hold a value's room.
  out.resize_and_overwrite(start + kTextRoom, [&](char* data, std::size_t) noexcept {
    decoded = decode_text(bytes, data + start);
    return start + (decoded ? decoded->length : 0);
  });
  if (!decoded) return fail(decode_fault(bytes));
  return decoded->shape;
}

Result<Bytes> encode_oracle_number(std::string_view input) {
  const std::string_view text = trim(input);
  if (text.empty()) return fail(Error::data_conversion("Empty string cannot be encoded as Oracle NUMBER"));
  if (text.size() > kMaxTextLength) return fail(Error::data_conversion("Number string too long for Oracle NUMBER"));

  std::size_t i = 0;
  const bool negative = text[0] == '-';
  if (negative) ++i;

  std::string digits;
  std::int64_t exponent = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (is_digit(c)) {
      if (c == '0' && digits.empty()) continue;
      digits.push_back(c);
    } else if (c == '.' || c == 'e' || c == 'E') {
      break;
    } else {
      return fail(invalid_character(text, i));
    }
  }
  exponent = static_cast<std::int64_t>(digits.size());
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size(); ++i) {
      const char c = text[i];
      if (c == 'e' || c == 'E') break;
      if (!is_digit(c)) return fail(invalid_character(text, i));
      if (c == '0' && digits.empty()) {
        --exponent;
      } else {
        digits.push_back(c);
      }
    }
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool minus = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) minus = text[i++] == '-';
    if (i >= text.size() || !is_digit(text[i])) return fail(Error::data_conversion("Missing exponent value"));
    std::int64_t value = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      value = value * 10 + (text[i] - '0');
      if (value > INT32_MAX) return fail(Error::data_conversion("Invalid exponent"));
    }
    exponent += minus ? -value : value;
  }

  if (digits.empty()) {
    if (exponent < kMinExponent || exponent > kMaxExponent) return fail(Error::data_conversion(kOutOfRange));
    return Bytes{0x80};
  }
  while (digits.back() == '0') digits.pop_back();
  if (digits.size() > kMaxDigits || exponent < kMinExponent || exponent > kMaxExponent) {
    return fail(Error::data_conversion(kOutOfRange));
  }
  if (exponent % 2 != 0) {
    // 40 digits behind an odd exponent would need a 21st mantissa byte, one
    // more than the format holds.
    if (digits.size() == kMaxDigits) {
      return fail(Error::data_conversion("Number has too many significant digits for Oracle NUMBER"));
    }
    digits.insert(digits.begin(), '0');
    ++exponent;
  }
  if (digits.size() % 2 != 0) digits.push_back('0');

  Bytes out;
  out.reserve(2 + digits.size() / 2);
  out.push_back(static_cast<std::uint8_t>(negative ? 63 - exponent / 2 : 192 + exponent / 2));
  for (std::size_t k = 0; k < digits.size(); k += 2) {
    const int d = 10 * (digits[k] - '0') + (digits[k + 1] - '0');
    out.push_back(static_cast<std::uint8_t>(negative ? 101 - d : d + 1));
  }
  if (negative && out.size() - 1 < kMaxMantissaBytes) out.push_back(kNegativeTerminator);
  return out;
}

Result<std::int64_t> OracleNumber::to_i64() const {
  if (is_max_negative) {
    return fail(Error::data_conversion("Maximum negative Oracle number cannot be represented as i64"));
  }
  auto reason = [](const char* why) {
    return fail(Error::data_conversion(std::string("Cannot parse as i64: ") + why));
  };
  std::string_view text = value;
  if (text.empty()) return reason("cannot parse integer from empty string");
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
    if (text.empty()) return reason("invalid digit found in string");
  }
  // Accumulate toward the sign so that the most negative value fits.
  std::int64_t result = 0;
  for (char c : text) {
    if (!is_digit(c)) return reason("invalid digit found in string");
    const int d = c - '0';
    if (negative) {
      if (result < (INT64_MIN + d) / 10) return reason("number too small to fit in target type");
      result = result * 10 - d;
    } else {
      if (result > (INT64_MAX - d) / 10) return reason("number too large to fit in target type");
      result = result * 10 + d;
    }
  }
  return result;
}

}  // namespace tidewire
