/*
 * Checks the text forms of decimals, money, dates and times, and the typed getters of Row. The
 * values are built directly, with no server or decoding involved, so a failure here points at the
 * value types themselves. Most cases sit at limits: the widest magnitudes, the first and last
 * dates, midnight crossings, and getters asked for a type that does not fit.
 */
#include <gtest/gtest.h>

#include "tds/value.hpp"

namespace {

using tds::Decimal;

// Builds magnitudes that no integer literal can express. The result fits 128 bits up to n = 38; 10
// to the 39th would wrap.
unsigned __int128 pow10(int n) {
  unsigned __int128 v = 1;
  while (n-- > 0) v *= 10;
  return v;
}

TEST(Decimal, PrintsExactlyItsScale) {
  struct Case {
    Decimal value;
    const char* text;
  };
  // Each value is magnitude, sign, precision and scale. {1250, false, 10, 2} puts the point two
  // digits from the right and gives 12.50, while {5, true, 5, 3} needs zeros in front: -0.005. A
  // negative zero prints without a sign.
  const Case cases[] = {
      {{1250, false, 10, 2}, "12.50"},
      {{1500, false, 5, 3}, "1.500"},
      {{5, true, 5, 3}, "-0.005"},
      {{0, true, 5, 2}, "0.00"},
      {{pow10(30), false, 38, 0}, "1000000000000000000000000000000"},
      {{pow10(38) - 1, true, 38, 38}, "-0.99999999999999999999999999999999999999"},
      {{pow10(38) - 1, false, 38, 4}, "9999999999999999999999999999999999.9999"},
      {{7, false, 3, 3}, "0.007"},
      {{0, false, 1, 0}, "0"},
      {{123, true, 3, 0}, "-123"},
      // Either side of the widest magnitude that 64-bit division handles.
      {{18446744073709551615ULL, false, 20, 4}, "1844674407370955.1615"},
      {{static_cast<unsigned __int128>(18446744073709551615ULL) + 1, true, 20, 4}, "-1844674407370955.1616"},
      {{static_cast<unsigned __int128>(18446744073709551615ULL) * 10 + 9, false, 21, 0}, "184467440737095516159"},
      // The point among the digits that 128-bit division gives, and before all of them.
      {{static_cast<unsigned __int128>(18446744073709551615ULL) + 1, false, 20, 1}, "1844674407370955161.6"},
      {{pow10(20) + 5, false, 38, 25}, "0.0000100000000000000000005"},
      {{123456789, false, 9, 9}, "0.123456789"},
      // Digits go in pairs: an odd digit left over on either side of the point.
      {{15, false, 2, 1}, "1.5"},
      {{10, false, 2, 0}, "10"},
      {{100, false, 3, 0}, "100"},
      {{12, false, 5, 5}, "0.00012"},
      {{1234567, false, 7, 3}, "1234.567"},
      {{98765, true, 5, 2}, "-987.65"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.to_string(), c.text);
}

TEST(Money, KeepsFourDigitsWithoutRounding) {
  EXPECT_EQ(tds::Money{9223372036854775807LL}.to_string(), "922337203685477.5807");
  // The smallest 64-bit value has to be written as a subtraction, because its magnitude does not
  // fit a long long. For the same reason, to_string cannot get its digits by plain negation.
  EXPECT_EQ(tds::Money{-9223372036854775807LL - 1}.to_string(), "-922337203685477.5808");
  EXPECT_EQ(tds::Money{-1}.to_string(), "-0.0001");
}

TEST(DateTime, FormatsFractionsByTheirPrecision) {
  const tds::Date d = tds::Date::from_civil({2024, 1, 2});
  EXPECT_EQ(d.to_string(), "2024-01-02");
  // Days count from 0001-01-01 as day 0, which makes 9999-12-31 day 3652058.
  EXPECT_EQ(tds::Date::from_civil({1, 1, 1}).days, 0);
  EXPECT_EQ((tds::Date{3652058}.civil()), (tds::CivilDate{9999, 12, 31}));
  const std::uint64_t base = ((3 * 60 + 4) * 60 + 5) * 1'000'000'000ULL;
  // A fraction takes no digits, 3, 6 or 9, whichever is the shortest that loses nothing:
  // 123'456'700 ns needs all nine.
  EXPECT_EQ((tds::DateTime{d, {base}}).to_string(), "2024-01-02 03:04:05");
  EXPECT_EQ((tds::DateTime{d, {base + 123'000'000}}).to_string(), "2024-01-02 03:04:05.123");
  EXPECT_EQ((tds::DateTime{d, {base + 123'456'000}}).to_string(), "2024-01-02 03:04:05.123456");
  EXPECT_EQ((tds::DateTime{d, {base + 123'456'700}}).to_string(), "2024-01-02 03:04:05.123456700");
  // The ends of the stored range, and values outside it that only arithmetic makes.
  const std::uint64_t last = 86'400'000'000'000ULL - 100;
  EXPECT_EQ((tds::DateTime{tds::Date{0}, {0}}).to_string(), "0001-01-01 00:00:00");
  EXPECT_EQ((tds::DateTime{tds::Date{3652058}, {last}}).to_string(), "9999-12-31 23:59:59.999999900");
  EXPECT_EQ(tds::Date{-1}.to_string(), "0000-12-31");
  // A full day of nanoseconds prints as 24:00:00; it neither wraps to zero nor, in the DateTime
  // below, carries into the date.
  EXPECT_EQ(tds::Time{86'400'000'000'000ULL}.to_string(), "24:00:00");
  EXPECT_EQ((tds::DateTime{tds::Date{3652059}, {86'401'000'000'000ULL}}).to_string(), "10000-01-01 24:00:01");
}

TEST(DateTimeOffset, ShowsLocalTimeAcrossMidnight) {
  // The stored date and time are UTC and the offset is added for display: 23:00 plus 120 minutes
  // is 01:00 on the next day. Below, -330 minutes is -05:30, which moves midnight back to 18:30 on
  // the day before.
  const tds::DateTimeOffset late{{tds::Date::from_civil({2023, 12, 31}), {23ULL * 3600 * 1'000'000'000ULL}}, 120};
  EXPECT_EQ(late.to_string(), "2024-01-01 01:00:00 +02:00");
  const tds::DateTimeOffset early{{tds::Date::from_civil({2024, 1, 1}), {0}}, -330};
  EXPECT_EQ(early.to_string(), "2023-12-31 18:30:00 -05:30");
}

TEST(Row, ReadsOnlyInFittingForms) {
  auto columns = std::make_shared<std::vector<tds::Column>>(3);
  (*columns)[0].name = "small";
  tds::Row row(columns, {std::int16_t{7}, std::monostate{}, std::string("x")});
  EXPECT_EQ(row.get_i64(0).value(), 7);
  EXPECT_EQ(row.get_i16(0).value(), 7);
  // The stored type decides, not the value: an int16 is refused as uint8 even though 7 would fit,
  // while widening to int64 is allowed.
  EXPECT_FALSE(row.get_u8(0).has_value());
  EXPECT_FALSE(row.get_i32(1).value().has_value());  // null reads as no value
  EXPECT_FALSE(row.get_i32(2).has_value());
  EXPECT_EQ(row.get_i32(2).error().kind(), tds::ErrorKind::Conversion);
  // An index past the three columns gives an error result.
  EXPECT_FALSE(row.get_text(9).has_value());
}

}  // namespace
