#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tidewire/types/number.hpp"

namespace tidewire {
namespace {

TEST(TidewireNumberTest, DecodesTheByteForms) {
  struct Case {
    Bytes input;
    std::string text;
    bool is_integer;
  };
  const Case cases[] = {
      {{0x80}, "0", true},
      {{0xC1, 0x02}, "1", true},
      {{0xC2, 0x02, 0x18}, "123", true},
      {{0xC0, 0x06}, "0.05", false},
      {{0xC0, 0x33}, "0.5", false},
      {{0x3E, 0x64, 0x66}, "-1", true},
      {{0xC3, 0x02, 0x01, 0x01}, "10000", true},
      {{0xC1, 0x02, 0x33}, "1.5", false},
      {{0xC2, 0x02, 0x15}, "120", true},
      {{0x3F, 0x60, 0x66}, "-0.05", false},
      {{0x80, 0x02}, "0." + std::string(129, '0') + "1", false},
      {{0xFF, 0x65}, "1" + std::string(126, '0'), true},
      {{0xC1, 0x65}, "100", true},  // a base-100 digit of 100 carries into the next place
      {{0xD3, 0x0D, 0x23, 0x39, 0x4F, 0x5B, 0x0D, 0x23, 0x39, 0x4F,
        0x5B, 0x0D, 0x23, 0x39, 0x4F, 0x5B, 0x0D, 0x23, 0x39, 0x4F},
       "12345678901234567890123456789012345678",
       true},
      {{0xD3, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64,
        0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64, 0x64},
       std::string(38, '9'),
       true},
      {{0x3F, 0x59, 0x43, 0x2D, 0x17, 0x0B, 0x59, 0x43, 0x2D, 0x17, 0x0B,
        0x59, 0x43, 0x2D, 0x17, 0x0B, 0x59, 0x43, 0x2D, 0x17, 0x66},
       "-0.12345678901234567890123456789012345678",
       false},
      {{0xFF, 0x0B}, "1" + std::string(125, '0'), true},
      {{0x7F, 0x64, 0x66}, "-0." + std::string(129, '0') + "1", false},
      {{0x3D, 0x64, 0x4E, 0x38, 0x66}, "-123.45", false},
      {{0x3A, 0x5C, 0x02, 0x02, 0x02, 0x02, 0x59, 0x43, 0x2D, 0x66}, "-999999999.123456", false},
      {{0xBF, 0x02, 0x18}, "0.000123", false},
      {{0xC2, 0x0D, 0x23, 0x39, 0x4F}, "1234.5678", false},
      {{0xC1, 0x0D, 0x33}, "12.5", false},
      {{0xC2, 0x0D}, "1200", true},
      {{0xC2, 0x02, 0x65, 0x0B}, "1100.1", false},  // a digit of 100 behind the first one
  };
  for (const auto& c : cases) {
    auto got = decode_oracle_number(c.input);
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(got->value, c.text);
    EXPECT_EQ(got->is_integer, c.is_integer) << c.text;
    EXPECT_FALSE(got->is_max_negative) << c.text;
    // Appended to a buffer the text is the same, behind what it held.
    std::string buffer = "held|";
    auto shape = append_oracle_number(c.input, buffer);
    ASSERT_TRUE(shape) << c.text << ": " << shape.error();
    EXPECT_EQ(buffer, "held|" + c.text);
    EXPECT_EQ(shape->is_integer, c.is_integer) << c.text;
    EXPECT_FALSE(shape->is_max_negative) << c.text;
  }
}

TEST(TidewireNumberTest, AppendingKeepsTheBufferOnEveryOutcome) {
  // Many values into one buffer: it grows past its first room without losing a character.
  std::string buffer;
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    const std::string text = std::to_string(i * 7919 - 1'000'000) + ".25";
    ASSERT_TRUE(append_oracle_number(encode_oracle_number(text).value(), buffer));
    expected += text;
  }
  EXPECT_EQ(buffer, expected);

  const auto appended = [](const Bytes& input) {
    std::string out = "kept";
    const auto shape = append_oracle_number(input, out);
    return std::make_pair(out, shape);
  };
  const auto [max_negative, shape] = appended(Bytes{0x3E});
  EXPECT_EQ(max_negative, "kept");
  ASSERT_TRUE(shape);
  EXPECT_TRUE(shape->is_max_negative);
  EXPECT_EQ(appended(Bytes{0x80}).first, "kept0");

  // Refused bytes leave the buffer as it was, with the message the string form gives.
  struct Bad {
    Bytes input;
    std::string message;
  };
  const Bad bad[] = {
      {{}, "data conversion error: Empty data for Oracle NUMBER"},
      {{0xC1, 0x00}, "data conversion error: Invalid mantissa byte 0 in Oracle NUMBER"},
      {{0xC1, 0x02, 0xF0}, "data conversion error: Invalid mantissa byte 240 in Oracle NUMBER"},
      {{0x3E, 0x66, 0x64}, "data conversion error: Invalid mantissa byte 102 in Oracle NUMBER"},
      {Bytes(23, 0xC1), "data conversion error: Oracle NUMBER of 23 bytes is longer than 22"},
  };
  for (const auto& c : bad) {
    const auto [out, refused] = appended(c.input);
    EXPECT_EQ(out, "kept") << c.message;
    ASSERT_FALSE(refused) << c.message;
    EXPECT_EQ(refused.error().message(), c.message);
    EXPECT_EQ(decode_oracle_number(c.input).error().message(), c.message);
  }
}

TEST(TidewireNumberTest, DecodesSpecialAndBadForms) {
  for (std::uint8_t b : {0x00, 0x01, 0x3E, 0x7F}) {
    auto got = decode_oracle_number(Bytes{b});
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->is_max_negative);
    EXPECT_EQ(got->value, "");
    EXPECT_FALSE(got->is_integer);
  }
  EXPECT_EQ(decode_oracle_number(Bytes{}).error().message(), "data conversion error: Empty data for Oracle NUMBER");
  // Mantissa bytes outside the digit range would put other characters than
  // digits into the text.
  EXPECT_EQ(decode_oracle_number(Bytes{0xC1, 0x00}).error().kind(), ErrorKind::DataConversion);
  EXPECT_EQ(decode_oracle_number(Bytes{0xC1, 0xF0}).error().kind(), ErrorKind::DataConversion);
  EXPECT_EQ(decode_oracle_number(Bytes{0x3E, 0x66, 0x64}).error().kind(), ErrorKind::DataConversion);
}

TEST(TidewireNumberTest, EncodesDecimalText) {
  struct Case {
    std::string text;
    Bytes expected;
  };
  const Case cases[] = {
      {"0.05", {0xC0, 0x06}},
      {"0.0005", {0xBF, 0x06}},
      {"-0.05", {0x3F, 0x60, 0x66}},
      {"123", {0xC2, 0x02, 0x18}},
      {"120", {0xC2, 0x02, 0x15}},
      {"12", {0xC1, 0x0D}},
      {"-1", {0x3E, 0x64, 0x66}},
      {"  42 \t", {0xC1, 0x2B}},
      {"\u00a042\u3000", {0xC1, 0x2B}},
      {"-0", {0x80}},
      {"0.000", {0x80}},
      {"-", {0x80}},
      {".", {0x80}},
      {"e5", {0x80}},
      {"1e5x", {0xC3, 0x0B}},
      {"100000", {0xC3, 0x0B}},
      {"1E+2", {0xC2, 0x02}},
      {"1e-130", {0x80, 0x02}},
      {"00012.3400", {0xC1, 0x0D, 0x23}},
  };
  for (const auto& c : cases) {
    auto got = encode_oracle_number(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.text;
  }
  EXPECT_TRUE(encode_oracle_number("9.99e125"));
}

TEST(TidewireNumberTest, EncoderRefusals) {
  const std::string forty_one(41, '7');
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "Empty string cannot be encoded as Oracle NUMBER"},
      {"   ", "Empty string cannot be encoded as Oracle NUMBER"},
      {std::string(173, '1'), "Number string too long for Oracle NUMBER"},
      {"+1", "Invalid character '+' in number"},
      {"1.2.3", "Invalid character '.' in number"},
      {"12a", "Invalid character 'a' in number"},
      {"1\u00e9", "Invalid character '\u00e9' in number"},
      {"1e", "Missing exponent value"},
      {"1e-", "Missing exponent value"},
      {"1e99999999999", "Invalid exponent"},
      {"1e-131", "Number out of range for Oracle NUMBER"},
      {"1e126", "Number out of range for Oracle NUMBER"},
      {"0." + std::string(130, '0'), "Number out of range for Oracle NUMBER"},
      {"0e200", "Number out of range for Oracle NUMBER"},
      {forty_one, "Number out of range for Oracle NUMBER"},
      // 40 digits behind an odd exponent would need a 21st mantissa byte.
      {std::string(40, '3') + "0", "Number has too many significant digits for Oracle NUMBER"},
  };
  for (const auto& c : cases) {
    auto got = encode_oracle_number(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), Error::data_conversion(c.message)) << c.text;
  }
}

TEST(TidewireNumberTest, MantissaLengthAndTerminator) {
  const std::string forty(40, '9');
  auto positive = encode_oracle_number(forty);
  ASSERT_TRUE(positive);
  EXPECT_EQ(positive->size(), 21U);
  auto negative = encode_oracle_number("-" + forty);
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->size(), 21U) << "twenty mantissa bytes and no terminator";
  EXPECT_NE(negative->back(), 102);
  EXPECT_EQ(decode_oracle_number(*negative)->value, "-" + forty);
}

TEST(TidewireNumberTest, ToI64) {
  EXPECT_EQ((OracleNumber{"9223372036854775807", true, false}.to_i64().value()), INT64_MAX);
  EXPECT_EQ((OracleNumber{"-9223372036854775808", true, false}.to_i64().value()), INT64_MIN);
  EXPECT_EQ((OracleNumber{"+17", true, false}.to_i64().value()), 17);
  const struct {
    OracleNumber number;
    const char* message;
  } failures[] = {
      {{"9223372036854775808", true, false}, "Cannot parse as i64: number too large to fit in target type"},
      {{"-9223372036854775809", true, false}, "Cannot parse as i64: number too small to fit in target type"},
      {{"1.5", false, false}, "Cannot parse as i64: invalid digit found in string"},
      {{"-", false, false}, "Cannot parse as i64: invalid digit found in string"},
      {{"", false, false}, "Cannot parse as i64: cannot parse integer from empty string"},
      {{"", false, true}, "Maximum negative Oracle number cannot be represented as i64"},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(f.number.to_i64().error(), Error::data_conversion(f.message)) << f.number.value;
  }
  const auto thirty = decode_oracle_number(encode_oracle_number("123456789012345678901234567890").value());
  ASSERT_TRUE(thirty);
  EXPECT_EQ(thirty->value, "123456789012345678901234567890");
  EXPECT_TRUE(thirty->is_integer);
  EXPECT_EQ(thirty->to_i64().error().message(),
            "data conversion error: Cannot parse as i64: number too large to fit in target type");
}

// Random decimals in canonical text form (what the decoder prints) survive
// encoding and decoding unchanged, up to 40 digits and the exponent limits.
TEST(TidewireNumberTest, RandomDecimalsRoundTrip) {
  std::mt19937_64 rng(20240611);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int iteration = 0; iteration < 20000; ++iteration) {
    // digits d1..dk (d1 and dk non-zero) scaled so that the value is 0.d1..dk × 10^n.
    const int n = iteration % 50 == 0 ? (iteration % 100 == 0 ? 126 : -129) : pick(-129, 126);
    int k = pick(1, 40);
    if (k == 40 && n % 2 != 0) k = 39;
    std::string digits;
    for (int i = 0; i < k; ++i) digits.push_back(static_cast<char>('0' + pick(i == 0 || i == k - 1 ? 1 : 0, 9)));
    std::string text;
    if (n <= 0) {
      text = "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
    } else if (k > n) {
      text = digits.substr(0, static_cast<std::size_t>(n)) + "." + digits.substr(static_cast<std::size_t>(n));
    } else {
      text = digits + std::string(static_cast<std::size_t>(n - k), '0');
    }
    if (pick(0, 1) == 1) text = "-" + text;
    auto encoded = encode_oracle_number(text);
    ASSERT_TRUE(encoded) << text << ": " << encoded.error();
    ASSERT_LE(encoded->size(), 21U) << text;
    auto decoded = decode_oracle_number(*encoded);
    ASSERT_TRUE(decoded) << text;
    ASSERT_EQ(decoded->value, text);
    ASSERT_EQ(decoded->is_integer, n > 0 && k <= n) << text;
  }
}

}  // namespace
}  // namespace tidewire
