/*
 * Pins the JSON text of query results, the value behaviour of the cells inside them, and the
 * reading of row query options from a URL query string. Results are filled by hand and written
 * compactly; rows also take a second route through a built JSON value, and both texts must agree.
 * The cell tests turn a cell into a tagged text through its visit, so kind and content are checked
 * together after copies and moves. The option tests go the other way, from percent-encoded text to
 * typed values or to an error that names the key.
 */
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_probe.hpp"
#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core {
namespace {

// The type key comes from the variant wrapper and precedes the keys of the record it holds. Absent
// default_value and total_rows are written as null, so a reader finds those keys in every rows
// result.
TEST(QueryRecordsTest, ExecutionResultVariantsWriteTypeFirstAndEveryKey) {
  QueryResult rows;
  rows.columns = {Column{"id", "integer", false, std::nullopt, true}, Column{"name", "text", true, "'x'::text", false}};
  rows.rows = {{CellValue::integer(1), CellValue::text("a\"b")}, {CellValue::null(), CellValue::floating(2.5)}};
  rows.execution_time_ms = 7;
  EXPECT_EQ(json::to_compact(ExecutionResult{rows}),
            R"({"type":"rows","columns":[{"name":"id","data_type":"integer","nullable":false,"default_value":null,)"
            R"("is_primary_key":true},{"name":"name","data_type":"text","nullable":true,"default_value":"'x'::text",)"
            R"("is_primary_key":false}],"rows":[[1,"a\"b"],[null,2.5]],"total_rows":null,"truncated":false,)"
            R"("execution_time_ms":7})");

  rows.total_rows = 120;
  rows.truncated = true;
  // Cutting the text at the rows key skips the column descriptions, which the first check has
  // already covered.
  EXPECT_EQ(json::to_compact(rows).substr(json::to_compact(rows).find("\"rows\":")),
            R"("rows":[[1,"a\"b"],[null,2.5]],"total_rows":120,"truncated":true,"execution_time_ms":7})");
  // Rows of a data change carry its count; other rows have no such key.
  rows.affected_rows = 2;
  EXPECT_EQ(json::to_compact(rows).substr(json::to_compact(rows).find("\"truncated\":")),
            R"("truncated":true,"affected_rows":2,"execution_time_ms":7})");

  EXPECT_EQ(json::to_compact(ExecutionResult{StatementResult{3, 12}}),
            R"({"type":"affected","affected_rows":3,"execution_time_ms":12})");

  DocumentResult documents;
  // Parsed numbers must keep their source spelling: the 23-digit integer exceeds 64 bits and 1.10
  // would lose its last zero if either went through a native number type.
  documents.documents.push_back(*json::parse(R"({"_id":{"$oid":"abc"},"n":12345678901234567890123,"x":1.10})"));
  documents.truncated = true;
  EXPECT_EQ(json::to_compact(ExecutionResult{documents}),
            R"({"type":"documents","documents":[{"_id":{"$oid":"abc"},"n":12345678901234567890123,"x":1.10}],)"
            R"("truncated":true,"execution_time_ms":0})");
  EXPECT_EQ(json::to_compact(ExecutionResult{DocumentResult{}}),
            R"({"type":"documents","documents":[],"truncated":false,"execution_time_ms":0})");
}

TEST(QueryRecordsTest, CellsAreWrittenWithoutTags) {
  // The smallest 64-bit integer is spelled as a subtraction because its positive digits alone do
  // not fit the signed type. JSON has no form for NaN or infinity, so both become null, and bytes
  // become an array of numbers.
  const std::pair<CellValue, const char*> cases[] = {
      {CellValue::null(), "null"},
      {CellValue::boolean(true), "true"},
      {CellValue::integer(-9223372036854775807 - 1), "-9223372036854775808"},
      {CellValue::floating(3.0), "3.0"},
      {CellValue::floating(std::nan("")), "null"},
      {CellValue::floating(-HUGE_VAL), "null"},
      {CellValue::text("x\ty"), R"("x\ty")"},
      {CellValue::json(*json::parse(R"({"b":1.50,"a":[true]})")), R"({"b":1.50,"a":[true]})"},
      {CellValue::bytes({0, 10, 255}), "[0,10,255]"},
      {CellValue::bytes({}), "[]"},
  };
  for (const auto& [cell, text] : cases) EXPECT_EQ(json::to_compact(cell), text);
  // Rows are written straight to the text, not cell by cell: the same bytes.
  Row row;
  std::string expected;
  for (const auto& [cell, text] : cases) {
    row.push_back(cell);
    // The separator depends on the text being empty, which holds only before the first cell, since
    // that cell already adds "null".
    expected += (expected.empty() ? "" : ",") + std::string(text);
  }
  // The empty row in the middle checks that commas between rows do not depend on the row before
  // having cells. The span below starts at that empty row, so it also covers a leading empty row.
  const std::vector<Row> rows{row, Row{}, row};
  EXPECT_EQ(json::to_compact(rows), "[[" + expected + "],[],[" + expected + "]]");
  EXPECT_EQ(json::to_compact(std::span<const Row>(rows).subspan(1)), "[[],[" + expected + "]]");
}

// The rows' straight text against the text of their events (through a built
// value), for cells that cross the writer's windows, need more room than is
// left, have no small bound, or sit at the edges of its escaping paths.
TEST(QueryRecordsTest, RowsWrittenStraightMatchTheirEvents) {
  // Puts the chosen character at both ends, where a writer that copies in chunks is most likely to
  // miss an escape. Size 0 must skip this, since front() and back() of an empty string are
  // undefined; at size 1 both ends are the same byte.
  const auto text_with = [](std::size_t size, char at_edges) {
    std::string text(size, 'a');
    if (size != 0) text.front() = text.back() = at_edges;
    return CellValue::text(text);
  };
  std::vector<CellValue> cells = {
      CellValue::null(),
      CellValue::boolean(false),
      CellValue::boolean(true),
      CellValue::integer(-1),
      CellValue::integer(9223372036854775807),
      CellValue::floating(-1.2345678901234567e-308),
      CellValue::floating(std::nan("")),
      CellValue::json(*json::parse(R"({"a":[1,"\u0001"]})")),
      CellValue::bytes({}),
      CellValue::bytes(CellValue::Bytes(40, 255)),
      CellValue::bytes(CellValue::Bytes(16 * 1024 + 1, 7)),
  };
  // Eleven sizes times four edge characters add 44 cells to the 11 above, 55 in all. The edges are
  // a plain letter, a quote, a control character and a byte that is not valid UTF-8.
  for (const std::size_t size : {0, 1, 15, 16, 17, 30, 31, 4095, 16 * 1024, 16 * 1024 + 1, 70000}) {
    for (const char edge : {'a', '"', '\x01', '\xff'}) cells.push_back(text_with(size, edge));
  }
  // Rows of every cell, one cell each, and rows that grow along the result,
  // so that the room the first rows suggest is too small for the later ones.
  std::vector<Row> rows;
  rows.push_back(cells);
  for (const CellValue& cell : cells) rows.push_back(Row{cell});
  rows.emplace_back();
  // Text sizes rise by one every 20 rows, from 0 to 149. Every seventh row has newlines at its
  // edges, which lengthen when escaped, and every 500th gets a third cell from the list, so row
  // widths differ too; row 1000, for example, takes cell 10, the large byte value.
  for (std::size_t i = 0; i < 3000; ++i) {
    Row row{CellValue::integer(static_cast<std::int64_t>(i)), text_with(i / 20, i % 7 == 0 ? '\n' : 'b')};
    if (i % 500 == 0) row.push_back(cells[i % cells.size()]);
    rows.push_back(std::move(row));
  }
  // Each start point changes which rows come first. With 55 cells, skip 1 starts at row 55, the
  // last one-cell row, and skip 2 starts at row 110, among the growing rows, so the large mixed
  // row no longer leads.
  for (const std::size_t skip : {0, 1, 2}) {
    const auto part = std::span<const Row>(rows).subspan(skip * cells.size());
    const std::string straight = json::to_compact(part);
    // Going through to_value sends the rows through their events, which gives an independent text
    // to compare the direct writer with.
    EXPECT_EQ(straight, json::to_compact(json::to_value(part))) << skip;
    // After text already in the output, as inside a result object.
    std::string after = "{\"rows\":";
    json::append_compact(after, part);
    EXPECT_EQ(after, "{\"rows\":" + straight);
  }
}

// The kind and content a visit sees, as one text.
std::string seen(const CellValue& cell) {
  // Decaying the argument type strips const and reference so the comparisons match. Exactly one
  // branch must fit each type the visit can pass; a new kind of cell needs a branch here, as the
  // lambda has no return after the last one. Doubles go through std::to_string and show six
  // decimals, so 0.5 reads as 0.500000.
  return cell.visit([](const auto& v) -> std::string {
    using T = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<T, std::monostate>) return "null";
    if constexpr (std::is_same_v<T, bool>) return v ? "bool true" : "bool false";
    if constexpr (std::is_same_v<T, std::int64_t>) return "int " + std::to_string(v);
    if constexpr (std::is_same_v<T, double>) return "float " + std::to_string(v);
    if constexpr (std::is_same_v<T, std::string_view>) return "text " + std::string(v);
    if constexpr (std::is_same_v<T, json::JsonValue>) return "json " + json::to_compact(v);
    if constexpr (std::is_same_v<T, std::span<const std::uint8_t>>) return "bytes " + std::string(v.begin(), v.end());
  });
}

TEST(QueryRecordsTest, CellsKeepTheirValueThroughCopiesMovesAndAssignments) {
  // Around the size a cell holds in place, with NULs, and values of their own block.
  const std::string inline_most(CellValue::kInlineCapacity, 'i');
  const std::string one_more(CellValue::kInlineCapacity + 1, 'o');
  // The explicit length keeps the bytes after the NUL; built from the literal alone, the string
  // would end after "a".
  const std::string with_nul("a\0b", 3);
  const std::vector<std::pair<CellValue, std::string>> cases = {
      {CellValue::null(), "null"},
      {CellValue::boolean(false), "bool false"},
      {CellValue::integer(-5), "int -5"},
      {CellValue::floating(0.5), "float 0.500000"},
      {CellValue::text(""), "text "},
      {CellValue::text(with_nul), "text " + with_nul},
      {CellValue::text(inline_most), "text " + inline_most},
      {CellValue::text(one_more), "text " + one_more},
      {CellValue::text(std::string(5000, 'l')), "text " + std::string(5000, 'l')},
      {CellValue::bytes(CellValue::Bytes(inline_most.begin(), inline_most.end())), "bytes " + inline_most},
      {CellValue::bytes(CellValue::Bytes(one_more.begin(), one_more.end())), "bytes " + one_more},
      {CellValue::json(*json::parse(R"({"a":[1,"x"]})")), R"(json {"a":[1,"x"]})"},
  };
  for (const auto& [cell, want] : cases) {
    EXPECT_EQ(seen(cell), want);
    CellValue copy = cell;
    EXPECT_EQ(copy, cell) << want;
    EXPECT_EQ(seen(copy), want);
    // The cell promises more than the usual unspecified moved-from state: its source becomes Null,
    // so reading copy afterwards is part of what is tested.
    CellValue moved = std::move(copy);
    EXPECT_EQ(seen(moved), want);
    EXPECT_EQ(copy.kind(), CellValue::Kind::Null) << want;
    // Assigned over every other kind, and over itself.
    for (const auto& [other, unused] : cases) {
      // Copy assignment replaces the other kind with this one, then move assignment from a
      // temporary puts the other kind back. Running over all pairs covers in-place and own-block
      // values replacing each other in both directions.
      CellValue target = other;
      target = cell;
      EXPECT_EQ(seen(target), want);
      target = CellValue(other);
      EXPECT_EQ(target, other);
    }
    // The alias makes this an assignment of the cell to itself. An assignment that released its
    // old block before copying would lose the content here, which matters for the texts above the
    // in-place capacity.
    auto& self = moved;
    moved = self;
    EXPECT_EQ(seen(moved), want);
  }
  // A copy of a long value is its own block, not a second owner of the first.
  CellValue original = CellValue::text(one_more);
  const CellValue copy = original;
  // Overwriting the original gives up its block. If the copy shared that block, the read below
  // would touch released memory.
  original = CellValue::null();
  EXPECT_EQ(copy.text(), one_more);
}

// Equality needs the same kind as well as the same content: equal bytes under text and bytes
// differ, and so do 1 and 1.0. Length counts too, so "ab" differs from "ab" followed by a NUL. NaN
// stays unequal to itself, as in ordinary floating-point comparison.
TEST(QueryRecordsTest, CellsTellKindsAndContentsApart) {
  const CellValue text = CellValue::text("ab");
  const CellValue bytes = CellValue::bytes({'a', 'b'});
  EXPECT_NE(text, bytes);
  EXPECT_NE(text, CellValue::text(std::string_view("ab\0", 3)));
  EXPECT_NE(CellValue::integer(1), CellValue::floating(1.0));
  EXPECT_NE(CellValue::boolean(true), CellValue::integer(1));
  EXPECT_EQ(CellValue::json(json::JsonValue(2)), CellValue::json(json::JsonValue(2)));
  EXPECT_NE(CellValue::floating(std::nan("")), CellValue::floating(std::nan("")));
  EXPECT_EQ(text.if_text(), std::optional<std::string_view>("ab"));
  EXPECT_EQ(bytes.if_text(), std::nullopt);
}

TEST(QueryRecordsTest, ShortTextsAndBytesTakeNoBlockOfTheirOwn) {
  const std::string inline_most(CellValue::kInlineCapacity, 'x');
  const std::string one_more = inline_most + "y";
  const CellValue::Bytes short_bytes(CellValue::kInlineCapacity, 7);
  // Counting starts only after the source string and bytes exist, since their own allocations
  // would otherwise be included. Up to the in-place capacity, building and copying a cell must add
  // none; one byte more costs exactly one block.
  probe::AllocationCounter allocations;
  const CellValue text = CellValue::text(inline_most);
  const CellValue bytes = CellValue::bytes(short_bytes);
  const CellValue copy = text;
  EXPECT_EQ(allocations.count(), 0u);
  const CellValue longer = CellValue::text(one_more);
  EXPECT_EQ(allocations.count(), 1u);
}

TEST(QueryRecordsTest, PrettyAndValueFormsMatchTheCompactForm) {
  const ExecutionResult result{StatementResult{1, 2}};
  EXPECT_EQ(json::to_pretty(result),
            "{\n  \"type\": \"affected\",\n  \"affected_rows\": 1,\n  \"execution_time_ms\": 2\n}");
  // Writing the built value again must give the direct text, so the value keeps the order of the
  // keys.
  EXPECT_EQ(json::to_compact(json::to_value(result)), json::to_compact(result));
}

struct QueryCase {
  const char* query;
  const char* error;  // with_path(); nullptr: reads
};

// An empty query gives the defaults. Decoding applies to ordinary values as well as to filters, so
// %32%30 reads as 20, and page=0 is kept rather than raised to 1. An unknown key is ignored even
// when its escape is malformed, and the empty pair between two ampersands is skipped.
TEST(RowQueryOptionsTest, ReadsPercentEncodedQueries) {
  auto empty = RowQueryOptions::from_query_string("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->page, 1u);
  EXPECT_EQ(empty->page_size, 50u);
  EXPECT_TRUE(empty->sort.empty());
  EXPECT_TRUE(empty->filters.empty());
  EXPECT_FALSE(empty->skip_count);

  auto full = RowQueryOptions::from_query_string(
      "page=0&page_size=%32%30&skip_count=true&other=%ZZ&&"
      "filters=%5B%7B%22column%22%3A%22id%22%2C%22operator%22%3A%22%3E%22%2C%22value%22%3A5%7D%5D");
  ASSERT_TRUE(full) << full.error().with_path();
  EXPECT_EQ(full->page, 0u);
  EXPECT_EQ(full->page_size, 20u);
  EXPECT_TRUE(full->skip_count);
  ASSERT_EQ(full->filters.size(), 1u);
  EXPECT_EQ(full->filters[0].column, "id");
  EXPECT_EQ(full->filters[0].operator_, FilterOperator::Gt);
  EXPECT_EQ(full->filters[0].value, json::JsonValue(5));

  // A filters value with no text counts as no filters, like an empty array. The plus signs decode
  // to spaces, which are allowed around the JSON.
  for (const char* none : {"filters=", "filters=%5B%5D", "filters=+%5B%5D+"}) {
    auto options = RowQueryOptions::from_query_string(none);
    ASSERT_TRUE(options) << none;
    EXPECT_TRUE(options->filters.empty()) << none;
  }

  // The plus turns into the space of NOT LIKE, and %25 into the literal percent sign of the
  // pattern, so the filter receives "a%".
  auto not_like = RowQueryOptions::from_query_string(
      "filters=%5B%7B%22column%22%3A%22name%22%2C%22operator%22%3A%22NOT+LIKE%22%2C%22value%22%3A%22a%25%22%7D%5D");
  ASSERT_TRUE(not_like);
  EXPECT_EQ(not_like->filters[0].operator_, FilterOperator::NotLike);
  EXPECT_EQ(not_like->filters[0].value, json::JsonValue("a%"));

  // Filter keys may come in any order, and an explicit null satisfies the required value key;
  // leaving the key out is refused in the test below.
  auto null_value = RowQueryOptions::from_query_string(
      "filters=%5B%7B%22operator%22%3A%22IS+NULL%22%2C%22column%22%3A%22deleted_at%22%2C%22value%22%3Anull%7D%5D");
  ASSERT_TRUE(null_value);
  EXPECT_TRUE(null_value->filters[0].value.is_null());
}

TEST(RowQueryOptionsTest, RefusesBadValuesNamingTheKey) {
  const std::string kSpellings =
      "expected one of `=`, `!=`, `<`, `>`, `<=`, `>=`, `LIKE`, `NOT LIKE`, `ILIKE`, `IN`, `NOT IN`, "
      "`IS NULL`, `IS NOT NULL`, `BETWEEN`";
  // JSON positions count in the decoded text, not in the URL. In
  // [{"column":"id","operator":"<>","value":5}] the operator's closing quote is character 31,
  // hence column 31. The value 4294967296 is one more than the largest unsigned 32-bit number.
  // Repeating a key fails even when both values agree, and sort is refused even when empty, unlike
  // filters.
  const std::pair<const char*, std::string> cases[] = {
      {"page=1&page=2", "duplicate field `page`"},
      {"filters=%5B%5D&filters=%5B%5D", "duplicate field `filters`"},
      {"page=-1", "page: invalid digit found in string"},
      {"page=abc", "page: invalid digit found in string"},
      {"page=", "page: cannot parse integer from empty string"},
      {"page_size=4294967296", "page_size: number too large to fit in target type"},
      {"skip_count=yes", "skip_count: provided string was not `true` or `false`"},
      {"sort=name", "sort: invalid type: string, expected a sequence"},
      {"sort=", "sort: invalid type: string, expected a sequence"},
      {"filters=%5B%7B%22column%22%3A%22id%22%2C%22operator%22%3A%22%3C%3E%22%2C%22value%22%3A5%7D%5D",
       "filters[0].operator: unknown variant `<>`, " + kSpellings + " at line 1 column 31"},
      {"filters=%5B%7B%22column%22%3A%22name%22%2C%22operator%22%3A%22like%22%2C%22value%22%3A%22a%25%22%7D%5D",
       "filters[0].operator: unknown variant `like`, " + kSpellings + " at line 1 column 35"},
      {"filters=%5B%7B%22column%22%3A%22id%22%2C%22operator%22%3A%22%3D%22%7D%5D",
       "filters[0]: missing field `value` at line 1 column 31"},
      {"filters=%5B%7B%22column%22%3A5%2C%22operator%22%3A%22%3D%22%2C%22value%22%3A1%7D%5D",
       "filters[0].column: invalid type: integer `5`, expected a string at line 1 column 12"},
      {"filters=%5B%5D+x", "filters: trailing characters at line 1 column 4"},
      {"filters=%7B%7D", "filters: invalid type: map, expected a sequence at line 1 column 1"},
  };
  for (const auto& [query, error] : cases) {
    // The error may be read only when parsing failed, so the assertion stops the test before that
    // access if a query unexpectedly reads.
    const auto result = RowQueryOptions::from_query_string(query);
    ASSERT_FALSE(result) << query;
    EXPECT_EQ(result.error().with_path(), error) << query;
  }
  // The same request without "sort" reads.
  EXPECT_TRUE(RowQueryOptions::from_query_string("page=2&skip_count=false"));
}

}  // namespace
}  // namespace zevrindb::core
