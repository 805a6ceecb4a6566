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
  EXPECT_EQ(json_len(Row{CellValue::null(), CellValue::boolean(false), CellValue::integer(-12)}), 16u);
  EXPECT_EQ(json_len(Row{CellValue::text("a\nb")}), 8u);
  EXPECT_EQ(json::to_compact(Row{CellValue::floating(std::nan(""))}), "[null]");
  const Row bytes{CellValue::bytes({0, 10, 255})};
  EXPECT_EQ(json::to_compact(bytes), "[[0,10,255]]");
  EXPECT_EQ(json_len(bytes), 12u);
}

// Random text with control bytes, escapes and multi-byte characters.
std::string random_text(std::mt19937_64& rng) {
  static const char* const pieces[] = {"a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f", "\x7f",
                                       "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\b", "\f", "\r", "\x00"};
  std::string out;
  const int length = static_cast<int>(rng() % 12);
  for (int i = 0; i < length; ++i) {
    const std::size_t k = rng() % std::size(pieces);
    out.append(pieces[k], k == std::size(pieces) - 1 ? 1 : std::char_traits<char>::length(pieces[k]));
  }
  return out;
}

double random_double(std::mt19937_64& rng) {
  switch (rng() % 6) {
    case 0: return std::nan("");
    case 1: return (rng() % 2 ? 1 : -1) * std::numeric_limits<double>::infinity();
    case 2: return static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000);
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
  switch (rng() % (depth > 3 ? 5 : 7)) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    case 2: return *json::JsonValue::number_from_text(numbers[rng() % std::size(numbers)]);
    case 3: return json::JsonValue(random_double(rng));
    case 4: return random_text(rng);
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
    case 0: return CellValue::null();
    case 1: return CellValue::boolean(rng() % 2 == 0);
    case 2: {
      const std::int64_t extremes[] = {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 0, -1};
      return CellValue::integer(rng() % 3 == 0 ? extremes[rng() % 4] : static_cast<std::int64_t>(rng()));
    }
    case 3: return CellValue::floating(random_double(rng));
    case 4: return CellValue::text(random_text(rng));
    case 5: return CellValue::json(random_value(rng, 0));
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

}  // namespace
}  // namespace zevrindb::core
