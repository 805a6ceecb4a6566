/*
 * Checks the conversion between UTC timestamps and RFC 3339 style text in both directions. The
 * first test formats known instants with both suffixes and parses the text back, so the writer and
 * reader must agree to the nanosecond. The second feeds the reader offsets, odd letter case and
 * malformed or out-of-range text.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "zevrindb/core/json/date_time.hpp"

namespace zevrindb::core::json {
namespace {

using namespace std::chrono;

constexpr UtcTimestamp at(int y, unsigned mo, unsigned d, int h, int mi, int s, std::int64_t nanos = 0) {
  return UtcTimestamp(sys_days(year(y) / mo / d)) + hours(h) + minutes(mi) + seconds(s) + nanoseconds(nanos);
}

TEST(DateTimeTest, WritesTheFewestExactFractionDigits) {
  // The fraction grows in groups of three: 120'500'000 ns needs six digits, a single nanosecond
  // needs nine. The 1969 row lies 1 ms before the epoch, so its negative count must round down to
  // second 59.
  const std::tuple<UtcTimestamp, const char*, const char*> cases[] = {
      {at(2024, 5, 1, 12, 30, 45), "2024-05-01T12:30:45Z", "2024-05-01T12:30:45+00:00"},
      {at(2024, 5, 1, 12, 30, 45, 120'000'000), "2024-05-01T12:30:45.120Z", "2024-05-01T12:30:45.120+00:00"},
      {at(2024, 5, 1, 12, 30, 45, 120'500'000), "2024-05-01T12:30:45.120500Z", "2024-05-01T12:30:45.120500+00:00"},
      {at(2024, 5, 1, 12, 30, 45, 120'500'001), "2024-05-01T12:30:45.120500001Z",
       "2024-05-01T12:30:45.120500001+00:00"},
      {at(2024, 5, 1, 12, 30, 45, 1), "2024-05-01T12:30:45.000000001Z", "2024-05-01T12:30:45.000000001+00:00"},
      {at(1969, 12, 31, 23, 59, 59, 999'000'000), "1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999+00:00"},
      {at(2000, 2, 29, 0, 0, 0), "2000-02-29T00:00:00Z", "2000-02-29T00:00:00+00:00"},
  };
  for (const auto& [time, z, plus] : cases) {
    EXPECT_EQ(format_date_time(time, UtcSuffix::Z), z);
    EXPECT_EQ(format_date_time(time, UtcSuffix::PlusZero), plus);
    EXPECT_EQ(parse_date_time(z), time) << z;
    EXPECT_EQ(parse_date_time(plus), time) << plus;
  }
}

TEST(DateTimeTest, ReadsOffsetsIntoUtcAndRefusesImpossibleTimes) {
  EXPECT_EQ(parse_date_time("2024-05-01T14:30:45+02:00"), at(2024, 5, 1, 12, 30, 45));
  EXPECT_EQ(parse_date_time("2024-05-01t02:00:00-10:30z").has_value(), false);
  // 15:30 plus 10:30 is 26:00, which is 02:00 on the next day.
  EXPECT_EQ(parse_date_time("2024-04-30t15:30:00-10:30"), at(2024, 5, 1, 2, 0, 0));
  EXPECT_EQ(parse_date_time("2024-05-01T12:30:45.1z"), at(2024, 5, 1, 12, 30, 45, 100'000'000));
  // A tenth fraction digit is accepted but has no effect on the nanoseconds.
  EXPECT_EQ(parse_date_time("2024-05-01T12:30:45.1234567891Z"), at(2024, 5, 1, 12, 30, 45, 123'456'789));
  // The years 2263 and 1600 fall outside a signed 64-bit nanosecond count from 1970, which spans
  // about 1677 to 2262.
  for (const char* bad :
       {"", "2024-05-01", "2024-05-01T12:30:45", "2024-05-01 12:30:45Z", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
        "2024-05-01T24:00:00Z", "2024-05-01T12:60:00Z", "2024-05-01T12:30:45.Z", "2024-05-01T12:30:45+2:00",
        "2024-05-01T12:30:45Z ", "2263-01-01T00:00:00Z", "1600-01-01T00:00:00Z"}) {
    EXPECT_FALSE(parse_date_time(bad)) << bad;
  }
}

}  // namespace
}  // namespace zevrindb::core::json
