/*
 * Checks that json_len, which gives the byte length of a value's compact JSON text, agrees with
 * the text json::to_compact writes. Fixed rows pin a few lengths by hand, a sweep compares string
 * escaping with a plain reference, and random rows and values cover the rest. The random helpers
 * draw from the generator passed in, which the tests seed with a constant, so an added or
 * reordered draw changes all later data. Forwarder serves to compare the two routes by which rows
 * can be written.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "alloc_probe.hpp"
#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/json/json_len.hpp"
#include "zevrindb/core/json/reader.hpp"

namespace zevrindb::core {
namespace {

using json_len::json_len;

TEST(JsonLenTest, CountsTheCompactTextOfRows) {
  EXPECT_EQ(json_len(Row{}), 2u);
  // One bracket pair, two commas, then 4 bytes for null, 5 for false and 3 for -12: 2 + 2 + 12 =
  // 16.
  EXPECT_EQ(json_len(Row{CellValue::null(), CellValue::boolean(false), CellValue::integer(-12)}), 16u);
  // The newline is written as two bytes, backslash and n, so the string takes 6 with its quotes
  // and the row 8.
  EXPECT_EQ(json_len(Row{CellValue::text("a\nb")}), 8u);
  EXPECT_EQ(json::to_compact(Row{CellValue::floating(std::nan(""))}), "[null]");
  const Row bytes{CellValue::bytes({0, 10, 255})};
  EXPECT_EQ(json::to_compact(bytes), "[[0,10,255]]");
  EXPECT_EQ(json_len(bytes), 12u);
}

// The escape scan tests eight bytes at a time: every byte value at every
// offset of a word, in and after the first word and in the tail, on
// backgrounds next to the values it tests for, must be written and counted as
// the byte-by-byte rule says.
TEST(JsonLenTest, EscapesEveryByteAtEveryOffset) {
  // Bytes from 0x7f up are copied unchanged, so the writer is held to passing on even text that is
  // not valid UTF-8.
  const auto reference = [](std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
      // Where char is signed, a byte such as 0x80 is negative and would pass for a control byte in
      // the test against 0x20; the unsigned copy prevents that.
      const auto byte = static_cast<unsigned char>(c);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (byte < 0x20) {
            constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
          } else {
            out += c;
          }
      }
    }
    return out + "\"";
  };
  // Space sits just above the control bytes, ! and # stand either side of the quote, [ and ]
  // either side of the backslash, and 0x7f and 0x80 either side of the high bit. 0x1f must itself
  // be escaped, so whole words of hits are covered too.
  for (const char background : {'a', ' ', '!', '#', '[', ']', '\x7f', '\x80', '\xff', '\x1f'}) {
    // With eight-byte words, 1 and 7 are all tail, 8 and 16 leave none, 9 leaves one byte and 19
    // leaves three after two words.
    for (const std::size_t size : {1u, 7u, 8u, 9u, 16u, 19u}) {
      for (std::size_t at = 0; at < size; ++at) {
        for (int value = 0; value < 256; ++value) {
          std::string text(size, background);
          text[at] = static_cast<char>(value);
          const std::string expected = "[" + reference(text) + "]";
          const Row row{CellValue::text(text)};
          ASSERT_EQ(json::to_compact(row), expected) << "byte " << value << " at " << at << " of " << size;
          ASSERT_EQ(json_len(row), expected.size()) << "byte " << value << " at " << at << " of " << size;
        }
      }
    }
  }
}

// Random text with control bytes, escapes and multi-byte characters.
std::string random_text(std::mt19937_64& rng) {
  // Each piece is ASCII or one whole UTF-8 character, so any sequence of them is valid UTF-8. The
  // round trip through json::parse needs that, because the reader refuses broken sequences. The
  // NUL piece has to stay last: the append below recognises it by its index.
  static const char* const pieces[] = {"a",
                                       "Z",
                                       " ",
                                       "\"",
                                       "\\",
                                       "/",
                                       "\n",
                                       "\t",
                                       "\x01",
                                       "\x1f",
                                       "\x7f",
                                       "\xc3\xa9",
                                       "\xe2\x82\xac",
                                       "\xf0\x9f\x98\x80",
                                       "\b",
                                       "\f",
                                       "\r",
                                       "\x00"};
  std::string out;
  const int length = static_cast<int>(rng() % 12);
  for (int i = 0; i < length; ++i) {
    const std::size_t k = rng() % std::size(pieces);
    // Measuring up to the terminator would give the NUL piece length 0 and no NUL would ever reach
    // a text, so its length is given as 1.
    out.append(pieces[k], k == std::size(pieces) - 1 ? 1 : std::char_traits<char>::length(pieces[k]));
  }
  return out;
}

double random_double(std::mt19937_64& rng) {
  switch (rng() % 6) {
    case 0:
      return std::nan("");
    case 1:
      return (rng() % 2 ? 1 : -1) * std::numeric_limits<double>::infinity();
    case 2:
      // Whole numbers from -1000000 to 1000000. The cast to signed comes before the subtraction,
      // since unsigned arithmetic would wrap for draws below 1000000.
      return static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000);
    default: {
      double value;
      const std::uint64_t bits = rng();
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
  }
}

json::JsonValue random_value(std::mt19937_64& rng, int depth) {
  static const char* const numbers[] = {"12345678901234567890123", "1.10", "-0", "1E+2", "-1e-400", "0"};
  // The first five kinds are scalars, so limiting the draw to them beyond depth 3 ends the
  // recursion: from depth 0, at most four containers nest.
  switch (rng() % (depth > 3 ? 5 : 7)) {
    case 0:
      return nullptr;
    case 1:
      return rng() % 2 == 0;
    case 2:
      return *json::JsonValue::number_from_text(numbers[rng() % std::size(numbers)]);
    case 3:
      return json::JsonValue(random_double(rng));
    case 4:
      return random_text(rng);
    case 5: {
      json::JsonArray items;
      for (std::uint64_t n = rng() % 4; n > 0; --n) items.push_back(random_value(rng, depth + 1));
      return items;
    }
    default: {
      json::JsonObject object;
      for (std::uint64_t n = rng() % 4; n > 0; --n) object.set(random_text(rng), random_value(rng, depth + 1));
      return object;
    }
  }
}

CellValue random_cell(std::mt19937_64& rng) {
  switch (rng() % 7) {
    case 0:
      return CellValue::null();
    case 1:
      return CellValue::boolean(rng() % 2 == 0);
    case 2: {
      const std::int64_t extremes[] = {std::numeric_limits<std::int64_t>::min(),
                                       std::numeric_limits<std::int64_t>::max(), 0, -1};
      return CellValue::integer(rng() % 3 == 0 ? extremes[rng() % 4] : static_cast<std::int64_t>(rng()));
    }
    case 3:
      return CellValue::floating(random_double(rng));
    case 4:
      return CellValue::text(random_text(rng));
    case 5:
      return CellValue::json(random_value(rng, 0));
    default: {
      CellValue::Bytes bytes(rng() % 6);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
      return CellValue::bytes(std::move(bytes));
    }
  }
}

TEST(JsonLenTest, EqualsTheCompactWriterWithoutAllocating) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 3000; ++i) {
    Row row;
    for (std::uint64_t n = rng() % 8; n > 0; --n) row.push_back(random_cell(rng));
    const json::JsonValue value = random_value(rng, 0);

    std::uint64_t row_len = 0, value_len = 0;
    std::size_t allocations = 0;
    {
      // The counter lives only around the two json_len calls, and its count is read before any
      // text is built, since the strings made below need memory of their own.
      probe::AllocationCounter counter;
      row_len = json_len(row);
      value_len = json_len(value);
      allocations = counter.count();
    }
    const std::string row_text = json::to_compact(row);
    const std::string value_text = json::to_compact(value);
    ASSERT_EQ(row_len, row_text.size()) << row_text;
    ASSERT_EQ(value_len, value_text.size()) << value_text;
    ASSERT_EQ(allocations, 0u);
    // The written text is JSON that reads back to the same value.
    ASSERT_EQ(*json::parse(value_text), value) << value_text;
  }
}

// Passes every event on to a text writer; not being a TextWriter itself, it
// makes the rows go through the events instead of the direct row writer.
class Forwarder final : public json::Writer {
 public:
  explicit Forwarder(std::string& out) : text_(out) {}
  void begin_object() override { text_.begin_object(); }
  void key(std::string_view name) override { text_.key(name); }
  void end_object() override { text_.end_object(); }
  void begin_array() override { text_.begin_array(); }
  void end_array() override { text_.end_array(); }
  void null() override { text_.null(); }
  void boolean(bool value) override { text_.boolean(value); }
  void integer(std::int64_t value) override { text_.integer(value); }
  void unsigned_integer(std::uint64_t value) override { text_.unsigned_integer(value); }
  void floating(double value) override { text_.floating(value); }
  void number_text(std::string_view text) override { text_.number_text(text); }
  void string(std::string_view text) override { text_.string(text); }

 private:
  json::TextWriter text_;
};

TEST(JsonLenTest, DirectRowWriterMatchesTheEvents) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 300; ++i) {
    QueryResult result;
    // One column stands beside rows of 0 to 8 cells, so neither route may count on the row width
    // matching the columns.
    result.columns.push_back(Column{"c", "text", true, std::nullopt, false});
    for (std::uint64_t r = rng() % 40; r > 0; --r) {
      // About one row in ten ends in a long text of 1000 to 9999 letters with a quote and a
      // newline behind them, so escapes must still be found after a long plain stretch.
      Row row;
      for (std::uint64_t n = rng() % 8; n > 0; --n) row.push_back(random_cell(rng));
      // Texts around and beyond the writer's block size.
      if (rng() % 10 == 0) row.push_back(CellValue::text(std::string(1000 + rng() % 9000, 'x') + "\"\n"));
      result.rows.push_back(std::move(row));
    }
    const ExecutionResult whole{result};
    std::string by_events;
    Forwarder forwarder(by_events);
    write_json(forwarder, whole);
    const std::string direct = json::to_compact(whole);
    ASSERT_EQ(direct, by_events);
    ASSERT_EQ(json_len(whole), direct.size());
    // Pretty text keeps the events, so it reads back to the same value.
    ASSERT_EQ(*json::parse(json::to_pretty(whole)), *json::parse(direct));
  }
}

}  // namespace
}  // namespace zevrindb::core
