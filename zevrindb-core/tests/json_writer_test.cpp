/*
 * Checks the text that to_compact and to_pretty produce for numbers, strings and containers, and
 * how JsonValue and JsonObject keep what they are given. Fixed tables cover the edge cases, and a
 * seeded random run covers the wide range of doubles. Where the writer's own reader could share a
 * mistake with it, nlohmann::json parses the text instead and std::to_chars supplies the shortest
 * digits to compare with. Numbers are held to their exact text, so comparisons are made on strings
 * rather than on converted values.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core::json {
namespace {

TEST(JsonWriterTest, FloatsAreShortestWithWholeNumbersKeepingTheirFraction) {
  const double inf = std::numeric_limits<double>::infinity();
  // The pairs sit on both sides of each change of notation: 1e15 is still written out in full
  // while 1e16 takes an exponent, and 0.00001 stays plain while 0.000001 becomes 1e-6. The literal
  // 9007199254740993.0 is 2^53 + 1, which a double cannot hold, so it is already ...992 before the
  // writer sees it. NaN and the infinities have no JSON form and come out as null.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {0.5, "0.5"},
      {-12.25, "-12.25"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {123456789.125, "123456789.125"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e21, "1e21"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(to_compact(value), text) << fmt::format("{:.17g}", value);
  }
}

TEST(JsonWriterTest, RandomFloatsReadBackExactlyWithTheFewestDigits) {
  // The fixed seed gives the same 20000 bit patterns on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    double value;
    const std::uint64_t bits = rng();
    std::memcpy(&value, &bits, sizeof value);
    // NaN and infinity are written as null and would not read back as a number. Zero has no
    // significant digit, so the stripping below would leave nothing to count.
    if (!std::isfinite(value) || value == 0) continue;
    const std::string text = to_compact(value);
    // An independent parser reads it back to the same double.
    ASSERT_EQ(nlohmann::json::parse(text).get<double>(), value) << text;
    // As many significant digits as the shortest round-trip form has.
    char shortest[64];
    // Without a precision argument to_chars gives the shortest digits that still read back to the
    // same double.
    const auto end = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific).ptr;
    const std::string_view sci(shortest, end);
    const auto mantissa = sci.substr(0, sci.find('e'));
    const auto digit_count = [](std::string_view s) {
      return std::count_if(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Plain notation has no 'e'; find then returns npos and substr keeps the whole text.
    const std::string_view our_mantissa = std::string_view(text).substr(0, text.find('e'));
    // Reduces both notations to bare significant digits before counting. For example 0.00012
    // becomes 000012 and then 12, and 1200.0 becomes 12000 and then 12, which matches the two
    // digits of 1.2e-04 and 1.2e+03.
    std::string significant(our_mantissa);
    std::erase(significant, '-');
    std::erase(significant, '.');
    significant.erase(0, significant.find_first_not_of('0'));
    while (significant.size() > 1 && significant.back() == '0') significant.pop_back();
    std::string expected(mantissa);
    std::erase(expected, '-');
    std::erase(expected, '.');
    ASSERT_EQ(digit_count(significant), digit_count(expected)) << text << " vs " << sci;
  }
}

TEST(JsonWriterTest, StringsEscapeOnlyQuoteBackslashAndControlBytes) {
  std::string input;
  std::string expected = "\"";
  for (int b = 0; b < 0x20; ++b) {
    input.push_back(static_cast<char>(b));
    switch (b) {
      case '\b':
        expected += "\\b";
        break;
      case '\t':
        expected += "\\t";
        break;
      case '\n':
        expected += "\\n";
        break;
      case '\f':
        expected += "\\f";
        break;
      case '\r':
        expected += "\\r";
        break;
      default:
        expected += fmt::format("\\u{:04x}", b);
    }
  }
  // Of these only the quote and the backslash gain an escape. The slash, the DEL byte 0x7f and the
  // multi-byte UTF-8 sequences must pass through unchanged.
  input += "\"\\/\x7f\xc3\xa9\xf0\x9f\x98\x80";
  expected += "\\\"\\\\/\x7f\xc3\xa9\xf0\x9f\x98\x80\"";
  EXPECT_EQ(to_compact(input), expected);
  EXPECT_EQ(nlohmann::json::parse(expected).get<std::string>(), input);
}

TEST(JsonWriterTest, PrettyIndentsTwoBlanksAndKeepsEmptyContainersOnOneLine) {
  const JsonValue value = JsonObject{
      {"a", JsonArray{}},
      {"b", JsonObject{}},
      {"c", JsonArray{1, JsonObject{{"d", nullptr}}}},
      {"e", "x"},
  };
  EXPECT_EQ(to_pretty(value),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {},\n"
            "  \"c\": [\n"
            "    1,\n"
            "    {\n"
            "      \"d\": null\n"
            "    }\n"
            "  ],\n"
            "  \"e\": \"x\"\n"
            "}");
  EXPECT_EQ(to_compact(value), R"({"a":[],"b":{},"c":[1,{"d":null}],"e":"x"})");
  EXPECT_EQ(to_pretty(JsonValue(5)), "5");
  EXPECT_EQ(to_pretty(JsonArray{}), "[]");
}

TEST(JsonWriterTest, InMemoryValueKeepsInsertionOrderAndExactNumbers) {
  // These numbers would change if they went through a double: the 23-digit integer would lose
  // digits, 1.10 its last zero and 1E+2 its spelling.
  const JsonValue source = *parse(R"({"z":1,"a":[12345678901234567890123,1.10,-0,1E+2],"m":{"y":true,"b":null}})");
  const JsonValue copy = to_value(source);
  EXPECT_EQ(copy, source);
  EXPECT_EQ(to_compact(copy), R"({"z":1,"a":[12345678901234567890123,1.10,-0,1E+2],"m":{"y":true,"b":null}})");
  std::vector<std::string> keys;
  for (const auto& [key, value] : copy.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
}

TEST(JsonWriterTest, NumbersBuiltFromTextMustBeJsonNumbers) {
  // 1e400 is beyond the range of a double but is still a valid JSON number, and its text is kept
  // as given.
  for (const char* good : {"0", "-0", "1.10", "12345678901234567890123", "1e400", "-2.5E-3"}) {
    const auto number = JsonValue::number_from_text(good);
    ASSERT_TRUE(number) << good;
    EXPECT_EQ(to_compact(*number), good);
  }
  for (const char* bad : {"", "01", "+1", "1.", ".5", "1e", "NaN", "Infinity", "0x10", "1 "}) {
    EXPECT_FALSE(JsonValue::number_from_text(bad)) << bad;
  }
  // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal
  // before the minus is applied.
  EXPECT_EQ(JsonValue(std::int64_t{-9223372036854775807 - 1}).number_text(), "-9223372036854775808");
  EXPECT_EQ(JsonValue(std::uint64_t{18446744073709551615u}).number_text(), "18446744073709551615");
  EXPECT_TRUE(JsonValue(std::nan("")).is_null());
  EXPECT_EQ(JsonValue(2.0).number_text(), "2.0");
}

TEST(JsonWriterTest, SettingARepeatedKeyKeepsTheFirstPosition) {
  JsonObject object{{"a", 1}, {"b", 2}};
  object.set("a", 3);
  object.set("c", 4);
  EXPECT_EQ(to_compact(object), R"({"a":3,"b":2,"c":4})");
}

}  // namespace
}  // namespace zevrindb::core::json
