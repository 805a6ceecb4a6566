/*
 * Checks the decoders and encoders for Oracle dates, timestamps and binary floating-point numbers
 * against hand-written bytes. Dates use offset bytes: century and year are stored plus 100, and
 * hour, minute and second plus 1. The number formats change the IEEE bits so that comparing the
 * bytes also compares the values. Date functions return a result with an error for bad input,
 * while the float and double decoders return a plain number and give 0.0 for short input.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tidewire/types/binary.hpp"
#include "tidewire/types/date.hpp"

namespace tidewire {
namespace {

TEST(TidewireDateTest, DecodesDates) {
  struct Case {
    Bytes input;
    OracleDate expected;
  };
  // The year is (first - 100) * 100 + (second - 100): 0x78 0x7A is 20 * 100 + 22 = 2022, and 0x35
  // 0x58 is -47 * 100 - 12 = -4712. Time bytes of 0 decode as 0 and not as -1, and bytes after the
  // seventh are ignored.
  const Case cases[] = {
      {{0x78, 0x7A, 0x0C, 0x1F, 0x18, 0x3C, 0x3C}, {2022, 12, 31, 23, 59, 59}},
      {{0x77, 0x7A, 0x0C, 0x1F, 0x18, 0x3C, 0x3C}, {1922, 12, 31, 23, 59, 59}},
      {{0x64, 0x64, 0x01, 0x01, 0x01, 0x01, 0x01}, {0, 1, 1, 0, 0, 0}},
      {{0x35, 0x58, 0x01, 0x01, 0x01, 0x01, 0x01}, {-4712, 1, 1, 0, 0, 0}},
      {{0x78, 0x7A, 0x0C, 0x1F, 0x00, 0x00, 0x00}, {2022, 12, 31, 0, 0, 0}},
      {{0x78, 0x7A, 0x0C, 0x1F, 0x18, 0x3C, 0x3C, 0xEE}, {2022, 12, 31, 23, 59, 59}},
  };
  for (const auto& c : cases) {
    auto got = decode_oracle_date(c.input);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.expected) << c.expected.year;
  }
  EXPECT_EQ(decode_oracle_date(Bytes(6, 1)).error().message(),
            "data conversion error: Oracle DATE requires 7 bytes, got 6");
}

TEST(TidewireDateTest, DecodesTimestamps) {
  const Bytes date{0x78, 0x7A, 0x0C, 0x1F, 0x18, 0x3C, 0x3C};
  // Appends the tail to a copy, so the shared seven date bytes stay the same for each case.
  auto with = [&](Bytes tail) {
    Bytes b = date;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  struct Case {
    const char* name;
    Bytes input;
    std::uint32_t microsecond;
    std::int8_t tz_hour, tz_minute;
  };
  // The four fraction bytes are big-endian nanoseconds, cut down to microseconds: 999 ns gives 0.
  // The zone hour is stored plus 20 and the minute plus 60, so 0x0E 0x2E is 14 - 20 = -6 and 46 -
  // 60 = -14, both negative west of UTC. If either zone byte is 0, both offsets become 0.
  const Case cases[] = {
      {"no fraction", date, 0, 0, 0},
      {"1000 ns", with({0x00, 0x00, 0x03, 0xE8}), 1, 0, 0},
      {"999 ns", with({0x00, 0x00, 0x03, 0xE7}), 0, 0, 0},
      {"+5:00", with({0x00, 0x00, 0x00, 0x00, 0x19, 0x3C}), 0, 5, 0},
      {"-6:14", with({0x00, 0x00, 0x00, 0x00, 0x0E, 0x2E}), 0, -6, -14},
      {"hour byte 0", with({0x00, 0x00, 0x00, 0x00, 0x00, 0x3C}), 0, 0, 0},
      {"minute byte 0", with({0x00, 0x00, 0x00, 0x00, 0x19, 0x00}), 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto got = decode_oracle_timestamp(c.input);
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(got->year, 2022) << c.name;
    EXPECT_EQ(got->second, 59) << c.name;
    EXPECT_EQ(got->microsecond, c.microsecond) << c.name;
    EXPECT_EQ(got->tz_hour_offset, c.tz_hour) << c.name;
    EXPECT_EQ(got->tz_minute_offset, c.tz_minute) << c.name;
  }
  // A zone hour byte with its high bit set, as in 0x85, marks a named region, which is refused and
  // not read as an offset.
  EXPECT_EQ(decode_oracle_timestamp(with({0, 0, 0, 0, 0x85, 0x3C})).error().message(),
            "data conversion error: Named timezone regions are not supported");
  EXPECT_EQ(decode_oracle_timestamp(Bytes(6, 1)).error().message(),
            "data conversion error: Oracle TIMESTAMP requires at least 7 bytes, got 6");
}

TEST(TidewireDateTest, EncodesWhatItDecodes) {
  const OracleTimestamp ts{-4712, 1, 2, 3, 4, 5, 123456, 0, 0};
  auto bytes = encode_oracle_timestamp(ts);
  ASSERT_TRUE(bytes);
  // Division truncates toward zero: -4712 / 100 + 100 = 53 and -4712 % 100 + 100 = 88, the same
  // form the decoder reads back.
  EXPECT_EQ((*bytes)[0], 53);
  EXPECT_EQ((*bytes)[1], 88);
  EXPECT_EQ(decode_oracle_timestamp(*bytes).value(), ts);

  const OracleDate d{2022, 12, 31, 23, 59, 59};
  auto date = encode_oracle_date(d);
  ASSERT_TRUE(date);
  EXPECT_EQ(Bytes(date->begin(), date->end()), (Bytes{0x78, 0x7A, 0x0C, 0x1F, 0x18, 0x3C, 0x3C}));
  // Fields whose byte would wrap around are refused rather than written wrong.
  EXPECT_EQ(encode_oracle_date({20000, 1, 1, 0, 0, 0}).error().kind(), ErrorKind::DataConversion);
  // Hour 255 would be stored as 256, which does not fit in one byte.
  EXPECT_EQ(encode_oracle_date({2000, 1, 1, 255, 0, 0}).error().kind(), ErrorKind::DataConversion);
  // 5,000,000 microseconds is five whole seconds, and as nanoseconds it would exceed the 32-bit
  // fraction field.
  EXPECT_EQ(encode_oracle_timestamp({2000, 1, 1, 0, 0, 0, 5'000'000, 0, 0}).error().kind(), ErrorKind::DataConversion);
}

TEST(TidewireBinaryTest, DecodesFloatsAndDoubles) {
  const struct {
    Bytes input;
    float expected;
  } floats[] = {
      {{0xBF, 0x80, 0x00, 0x00}, 1.0F},  {{0x40, 0x7F, 0xFF, 0xFF}, -1.0F}, {{0x80, 0x00, 0x00, 0x00}, 0.0F},
      {{0x7F, 0xFF, 0xFF, 0xFF}, -0.0F}, {{0xBF, 0x80, 0x00}, 0.0F},
  };
  // A set top bit means non-negative and only that bit is flipped: BF800000 becomes 3F800000,
  // which is 1.0. A clear top bit means negative and all bits are inverted: 407FFFFF becomes
  // BF800000, which is -1.0.
  for (const auto& f : floats) {
    const float got = decode_binary_float(f.input);
    EXPECT_EQ(got, f.expected);
    // 0.0 and -0.0 compare equal, so the sign needs its own check.
    EXPECT_EQ(std::signbit(got), std::signbit(f.expected));
  }
  EXPECT_EQ(decode_binary_double(Bytes{0xBF, 0xF0, 0, 0, 0, 0, 0, 0}), 1.0);
  EXPECT_EQ(decode_binary_double(Bytes{0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), -1.0);
  EXPECT_EQ(decode_binary_double(Bytes{0xBF, 0xF0, 0, 0}), 0.0);
}

TEST(TidewireBinaryTest, EncodingPreservesOrderAndRoundTrips) {
  // The values must stay in ascending order because each encoding is compared with the one before
  // it. -0.0 stands before 0.0 since its bytes, 7F FF and so on, sort below 80 00 and so on.
  const double values[] = {-1e300, -2.5, -1.0, -1e-300, -0.0, 0.0, 1e-300, 0.5, 1.0, 3.25, 1e300};
  for (std::size_t i = 0; i < std::size(values); ++i) {
    const auto d = encode_binary_double(values[i]);
    EXPECT_EQ(decode_binary_double(d), values[i]);
    const auto f = encode_binary_float(static_cast<float>(values[i]));
    EXPECT_EQ(decode_binary_float(f), static_cast<float>(values[i]));
    if (i > 0) {
      EXPECT_LT(encode_binary_double(values[i - 1]), d) << "unsigned byte order follows numeric order";
    }
  }
}

}  // namespace
}  // namespace tidewire
