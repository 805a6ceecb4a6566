/*
 * Checks how a result is cut into pages by a row budget and a byte budget, and how values too
 * large for a page are shortened. The typed tests run once for table rows and once for JSON
 * documents, with items built to an exact written size so that each cut can be worked out by hand.
 * The later tests call the shortening helpers directly, on nested values, on text with multi-byte
 * characters and on clashing keys.
 */
#include <cstdint>
#include <concepts>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevrindb/core/entities/mcp_paging.hpp"
#include "zevrindb/core/json/json_len.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core {
namespace {

using json::JsonArray;
using json::JsonObject;
using json::JsonValue;

constexpr std::uint64_t kMiB = 1'048'576;
const std::string kEllipsis = "\xE2\x80\xA6";

// A row of one text cell, or a document that is one string.
template <typename T>
T text_item(std::string text);
// The general template has no body, so a further item kind needs its own specialization before the
// typed tests can link.
template <>
Row text_item<Row>(std::string text) {
  return {CellValue::text(std::move(text))};
}
template <>
JsonValue text_item<JsonValue>(std::string text) {
  return text;
}

// An item whose compact JSON is exactly `bytes` long (at least 4): ["..."] or "...".
template <typename T>
std::uint64_t text_bytes(std::uint64_t bytes) {
  // A row is written with two brackets and two quotes, a document with two quotes only. For 20
  // bytes that leaves 16 or 18 letters, and each x is written as one byte. A smaller count than
  // the minimum would wrap round, as the type is unsigned.
  return bytes - (std::same_as<T, Row> ? 4 : 2);
}
template <typename T>
T item_of(std::uint64_t bytes) {
  return text_item<T>(std::string(text_bytes<T>(bytes), 'x'));
}

template <typename T>
std::vector<T> items_of(std::size_t count, std::uint64_t bytes) {
  std::vector<T> items;
  for (std::size_t i = 0; i < count; ++i) items.push_back(item_of<T>(bytes));
  return items;
}

// The byte count the page was cut by is the count of what will be written.
template <typename T>
void expect_measured_as_written(const std::vector<T>& page) {
  // If the two counts differed, a page could pass the byte budget and still be too long when
  // written.
  for (const T& item : page) EXPECT_EQ(json_len::json_len(item), json::to_compact(item).size());
}

// The fixture is empty because it only carries the item type into the tests.
template <typename T>
class McpPagingTest : public ::testing::Test {};
using ItemKinds = ::testing::Types<Row, JsonValue>;
TYPED_TEST_SUITE(McpPagingTest, ItemKinds);

TYPED_TEST(McpPagingTest, CutsPagesByRowsAndBytes) {
  struct Case {
    const char* name;
    std::size_t count;
    std::uint64_t item_bytes;
    std::uint32_t row_budget;
    std::uint64_t offset;
    bool engine_limit_hit;
    std::uint64_t returned;
    bool budget_truncated;
    std::optional<std::uint64_t> next_offset;
    std::optional<std::uint64_t> total_rows;
  };
  // Two items of 400,000 bytes fit in 1,048,576 and a third would make 1,200,000, so from offset 2
  // the page returns two and next_offset is 2 + 2 = 4. The budget is inclusive: two halves of a
  // MiB fill it exactly, so separators between items are not counted. The total is known only when
  // the page starts at 0, nothing was cut and the engine did not stop early. An offset past the
  // end gives an empty page that is not marked as cut.
  const Case cases[] = {
      {"whole result", 30, 20, 50, 0, false, 30, false, std::nullopt, 30},
      {"exactly the row budget", 50, 20, 50, 0, false, 50, false, std::nullopt, 50},
      {"first page of 120", 120, 20, 50, 0, false, 50, true, 50, std::nullopt},
      {"last page of 120", 120, 20, 50, 100, false, 20, false, std::nullopt, std::nullopt},
      {"offset past the end", 120, 20, 50, 500, false, 0, false, std::nullopt, std::nullopt},
      {"offset past the end, engine cut", 120, 20, 50, 500, true, 0, false, std::nullopt, std::nullopt},
      {"offset at the end", 120, 20, 50, 120, false, 0, false, std::nullopt, std::nullopt},
      {"engine cut, all fits", 30, 20, 50, 0, true, 30, false, std::nullopt, std::nullopt},
      {"byte budget: two of three", 3, 400'000, 50, 0, false, 2, true, 2, std::nullopt},
      {"byte budget from an offset", 5, 400'000, 50, 2, false, 2, true, 4, std::nullopt},
      {"item equal to the rest fits", 2, kMiB / 2, 50, 0, false, 2, false, std::nullopt, 2},
      {"empty result", 0, 20, 50, 0, false, 0, false, std::nullopt, 0},
      {"row budget 0", 3, 20, 0, 0, false, 0, true, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [page, meta] = McpPageMeta::paginate(items_of<TypeParam>(c.count, c.item_bytes), c.row_budget, kMiB, c.offset,
                                              c.engine_limit_hit, 17);
    EXPECT_EQ(page.size(), c.returned);
    EXPECT_EQ(meta.rows_returned, c.returned);
    EXPECT_EQ(meta.row_budget, c.row_budget);
    EXPECT_EQ(meta.byte_budget, kMiB);
    EXPECT_EQ(meta.offset, c.offset);
    EXPECT_EQ(meta.budget_truncated, c.budget_truncated);
    EXPECT_FALSE(meta.values_truncated);
    EXPECT_EQ(meta.engine_limit_hit, c.engine_limit_hit);
    // An engine cut also means more rows exist, even when next_offset is empty because the page
    // used up everything that was fetched.
    EXPECT_EQ(meta.more_available, c.budget_truncated || c.engine_limit_hit);
    EXPECT_EQ(meta.next_offset, c.next_offset);
    EXPECT_EQ(meta.total_rows, c.total_rows);
    EXPECT_EQ(meta.execution_time_ms, 17u);
    expect_measured_as_written(page);
  }
}

TYPED_TEST(McpPagingTest, ShrinksOnlyAnOversizedFirstItem) {
  std::vector<TypeParam> items;
  items.push_back(item_of<TypeParam>(3'000'000));
  items.push_back(item_of<TypeParam>(300'000));
  items.push_back(item_of<TypeParam>(300'000));
  items.push_back(item_of<TypeParam>(3'000'000));
  auto [page, meta] = McpPageMeta::paginate(std::move(items), 50, kMiB, 0, false, 0);
  // The first is cut to half the budget (524,288 bytes of text and the note),
  // one more fits in what is left, the third does not.
  ASSERT_EQ(page.size(), 2u);
  EXPECT_TRUE(meta.values_truncated);
  EXPECT_TRUE(meta.budget_truncated);
  EXPECT_EQ(meta.next_offset, 2u);
  EXPECT_EQ(meta.total_rows, std::nullopt);
  // The note gives the length of the original text, not of its JSON: 2,999,996 bytes for the row
  // and 2,999,998 for the document.
  EXPECT_EQ(page[0], text_item<TypeParam>(std::string(524'288, 'x') + kEllipsis + "[truncated: " +
                                          std::to_string(text_bytes<TypeParam>(3'000'000)) + " bytes]"));
  // The first item takes a little over 524,288 bytes, and 300,000 more keep the page below
  // 1,048,576. Another 300,000 would pass it.
  EXPECT_EQ(page[1], item_of<TypeParam>(300'000));
  expect_measured_as_written(page);

  // A later oversized item is never shrunk: it ends the page.
  std::vector<TypeParam> later;
  later.push_back(item_of<TypeParam>(100));
  later.push_back(item_of<TypeParam>(2 * kMiB));
  auto [page2, meta2] = McpPageMeta::paginate(std::move(later), 50, kMiB, 0, false, 0);
  EXPECT_EQ(page2.size(), 1u);
  EXPECT_FALSE(meta2.values_truncated);
  // The offset points at the oversized item, so a following page can begin with it.
  EXPECT_EQ(meta2.next_offset, 1u);
}

TEST(McpPagingRowsTest, ShrinksTextsBinaryAndJsonCellsOfAFirstRow) {
  // An "é" across byte 524,288 of the text moves the cut back before it.
  std::string text = std::string(524'287, 'x') + "\xC3\xA9";
  // Pads the text to exactly 3,000,000 bytes, the number its note has to report.
  text += std::string(3'000'000 - text.size(), 'y');
  std::vector<Row> rows;
  // The binary cell of 600,000 bytes is above the 524,288 allowed, and it is replaced by a text
  // note instead of being cut. The cell of two bytes stays binary.
  rows.push_back({CellValue::integer(7), CellValue::text(text), CellValue::bytes(CellValue::Bytes(600'000, 1)),
                  CellValue::bytes({1, 2}), CellValue::json(JsonArray{1, 2, 3}), CellValue::null()});
  auto [page, meta] = McpPageMeta::paginate(std::move(rows), 50, kMiB, 0, false, 0);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_TRUE(meta.values_truncated);
  // Shortened values do not count as missing rows, so the total is still known.
  EXPECT_EQ(meta.total_rows, 1u);
  const Row& row = page[0];
  EXPECT_EQ(row[0], CellValue::integer(7));
  EXPECT_EQ(row[1], CellValue::text(std::string(524'287, 'x') + kEllipsis + "[truncated: 3000000 bytes]"));
  EXPECT_EQ(row[2], CellValue::text(kEllipsis + "[truncated: 600000-byte binary value]"));
  EXPECT_EQ(row[3], CellValue::bytes({1, 2}));
  EXPECT_EQ(row[4], CellValue::json(JsonArray{1, 2, 3}));  // the item limit is far above three
  EXPECT_EQ(row[5], CellValue::null());
  expect_measured_as_written(page);
}

TEST(McpPagingRowsTest, ShrinkingStopsAtLimitZero) {
  // Ten thousand one-element arrays can only shrink to notes, which are
  // still too large: the copy at limit 0 is taken as it is.
  Row row;
  // Each array shrinks to a note of more than 20 bytes, so 10,000 of them stay far above the
  // budget of 1,000.
  for (int i = 0; i < 10'000; ++i) row.push_back(CellValue::json(JsonArray{JsonValue(i)}));
  auto [page, meta] = McpPageMeta::paginate(std::vector<Row>{row, row}, 50, 1'000, 0, false, 0);
  // The first row is returned although it exceeds the budget, as otherwise the page would be
  // empty. The second row is left out, which is why budget_truncated is set.
  ASSERT_EQ(page.size(), 1u);
  EXPECT_TRUE(meta.values_truncated);
  EXPECT_TRUE(meta.budget_truncated);
  EXPECT_EQ(page[0][0].json(), JsonValue(JsonArray{kEllipsis + "[truncated: 1 more items]"}));
  expect_measured_as_written(page);
}

TEST(McpShrinkTest, ShortensJsonValues) {
  const JsonValue five = JsonArray{1, 2, 3, 4, 5};
  const JsonValue three = JsonObject{{"a", 1}, {"b", "two"}, {"c", JsonArray{true}}};
  struct Case {
    const char* name;
    JsonValue input;
    // Applies to keys as well as strings. At limit 4 the three keys longkey-1 to longkey-3 all
    // become the same text, so the later ones get #2 and #3 and no field is lost. Numbers,
    // booleans and null ignore it.
    std::uint64_t text_limit;
    // Counts the entries that are kept, at each level separately; the marker comes on top. Five
    // elements at limit 3 give four entries, the last one saying that 2 are missing.
    std::uint64_t item_limit;
    JsonValue expected;
  };
  const Case cases[] = {
      {"array of 5, limit 3", five, 100, 3, JsonArray{1, 2, 3, kEllipsis + "[truncated: 2 more items]"}},
      {"object of 3, limit 2", three, 100, 2,
       JsonObject{{"a", 1}, {"b", "two"}, {kEllipsis + "[truncated]", "1 more fields"}}},
      {"array, limit 0", five, 100, 0, JsonArray{kEllipsis + "[truncated: 5 more items]"}},
      {"object, limit 0", three, 100, 0, JsonObject{{kEllipsis + "[truncated]", "3 more fields"}}},
      {"nested", JsonArray{JsonArray{1, 2, 3}, "abcdef"}, 3, 2,
       JsonArray{JsonArray{1, 2, kEllipsis + "[truncated: 1 more items]"}, "abc" + kEllipsis + "[truncated: 6 bytes]"}},
      {"scalars", JsonArray{nullptr, true, JsonValue::floating(1.5), 123456789}, 0, 10,
       JsonArray{nullptr, true, JsonValue::floating(1.5), 123456789}},
      {"cut keys collide", JsonObject{{"longkey-1", 1}, {"longkey-2", 2}, {"longkey-3", 3}}, 4, 10,
       JsonObject{{"long" + kEllipsis + "[truncated: 9 bytes]", 1},
                  {"long" + kEllipsis + "[truncated: 9 bytes] #2", 2},
                  {"long" + kEllipsis + "[truncated: 9 bytes] #3", 3}}},
      {"marker key taken", JsonObject{{kEllipsis + "[truncated]", 1}, {"b", 2}}, 100, 1,
       JsonObject{{kEllipsis + "[truncated]", 1}, {kEllipsis + "[truncated] #2", "1 more fields"}}},
  };
  for (const Case& c : cases) {
    const JsonValue shrunk = McpPageItem<JsonValue>::shrunk(c.input, c.text_limit, c.item_limit);
    // Comparing the written text makes the order of members count as well.
    EXPECT_EQ(json::to_compact(shrunk), json::to_compact(c.expected)) << c.name;
  }
}

TEST(McpShrinkTest, CutsTextAtCharacterBoundaries) {
  const std::string h_e_abc =
      "h\xC3\xA9"
      "abc";  // six bytes; byte 2 is inside "é"
  struct Case {
    std::string text;
    std::uint64_t limit;
    std::string expected;
  };
  // The limit covers only the text that is kept, so the result with its note may be longer than
  // the input. A cut inside a character moves back to its start: limit 7 in two thumbs of four
  // bytes each keeps 4 bytes. Text no longer than the limit comes back whole and without a note.
  const Case cases[] = {
      {h_e_abc, 2, "h" + kEllipsis + "[truncated: 6 bytes]"},
      {h_e_abc, 1, "h" + kEllipsis + "[truncated: 6 bytes]"},
      {h_e_abc, 3, "h\xC3\xA9" + kEllipsis + "[truncated: 6 bytes]"},
      {h_e_abc, 6, h_e_abc},
      {h_e_abc, 600, h_e_abc},
      {h_e_abc, 0, kEllipsis + "[truncated: 6 bytes]"},
      {"\xF0\x9F\x91\x8D\xF0\x9F\x91\x8D", 7, "\xF0\x9F\x91\x8D" + kEllipsis + "[truncated: 8 bytes]"},
      {"", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cut_text(c.text, c.limit), c.expected) << c.text << " / " << c.limit;
}

TEST(McpShrinkTest, MakesKeysUnique) {
  const JsonObject object{{"a", 1}, {"a #2", 2}, {"b #2", 3}};
  // A free key is returned as it is; a taken one gets the first free number from 2 up. For "a" the
  // key "a #2" exists, so the result is "a #3".
  EXPECT_EQ(unique_key(object, "c"), "c");
  EXPECT_EQ(unique_key(object, "a"), "a #3");
  EXPECT_EQ(unique_key(object, "b"), "b");
  // A number already in the key is treated as part of it and not counted on.
  EXPECT_EQ(unique_key(object, "a #2"), "a #2 #2");
}

}  // namespace
}  // namespace zevrindb::core
