/*
 * Checks how DynamoDB's typed attribute values turn into table cells and into plain JSON
 * documents. One table of cases feeds the same parsed attribute to both conversions, so a
 * difference between the two forms, such as an integer cell beside a document number with a
 * decimal point, is visible in one row. A second test covers a whole item, whose attributes go
 * through the document form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/driver_dynamodb/convert.hpp"

namespace zevrindb::driver_dynamodb {
namespace {

namespace json = core::json;
using core::CellValue;

// A text that does not parse is reported as a non-fatal failure and replaced by a default value,
// so the remaining cases still run.
json::JsonValue wire(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : json::JsonValue();
}

TEST(Convert, AttributeValuesAsCellsAndDocuments) {
  struct Case {
    const char* attribute;
    CellValue cell;
    const char* document;  // compact JSON
  };
  const json::JsonValue nested = wire(R"({"a":"x","b":[1.0,true]})");
  // Numbers show the widest spread. "42" fits an integer cell but its document reads 42.0;
  // 12345678901234567891 is above the signed 64-bit maximum of 9223372036854775807, so the cell
  // keeps its text; 1e400 overflows a double, giving an infinite cell and a quoted document.
  const Case cases[] = {
      {R"({"S": "hi"})", CellValue::text("hi"), R"("hi")"},
      {R"({"N": "42"})", CellValue::integer(42), "42.0"},
      {R"({"N": "-7"})", CellValue::integer(-7), "-7.0"},
      {R"({"N": "+7"})", CellValue::integer(7), "7.0"},
      {R"({"N": "3.5"})", CellValue::floating(3.5), "3.5"},
      {R"({"N": "1e400"})", CellValue::floating(std::numeric_limits<double>::infinity()), R"("1e400")"},
      // Beyond 64 bits and beyond a double's digits: the exact number is kept.
      {R"({"N": "12345678901234567891"})", CellValue::text("12345678901234567891"), "12345678901234567891"},
      {R"({"N": "0.1"})", CellValue::floating(0.1), "0.1"},
      {R"({"N": "100000000000000000000"})", CellValue::floating(1e20), "1e20"},
      {R"({"N": "not a number"})", CellValue::text("not a number"), R"("not a number")"},
      {R"({"BOOL": true})", CellValue::boolean(true), "true"},
      {R"({"NULL": true})", CellValue::null(), "null"},
      {R"({"B": "AQID"})", CellValue::json(json::JsonValue("AQID")), R"("AQID")"},
      {R"({"B": "AQ"})", CellValue::json(json::JsonValue("AQ==")), R"("AQ==")"},
      {R"({"SS": ["b", "a"]})", CellValue::json(wire(R"(["b","a"])")), R"(["b","a"])"},
      {R"({"NS": ["1", "2.5", "1e400"]})", CellValue::json(wire(R"([1.0,2.5,"1e400"])")), R"([1.0,2.5,"1e400"])"},
      {R"({"BS": ["AQ=="]})", CellValue::json(wire(R"(["AQ=="])")), R"(["AQ=="])"},
      {R"({"M": {"a": {"S": "x"}, "b": {"L": [{"N": "1"}, {"BOOL": true}]}}})", CellValue::json(nested),
       R"({"a":"x","b":[1.0,true]})"},
      {R"({"XYZ": 1})", CellValue::json(json::JsonValue("Unknown")), R"("Unknown")"},
  };
  for (const Case& c : cases) {
    const json::JsonValue attribute = wire(c.attribute);
    EXPECT_EQ(attr_to_cell(attribute), c.cell) << c.attribute;
    EXPECT_EQ(json::to_compact(attr_to_json(attribute)), c.document) << c.attribute;
  }
}

TEST(Convert, ItemKeepsItsAttributeOrder) {
  // The names z, a, m are deliberately not alphabetical, so a conversion that sorted its keys
  // would fail here.
  const json::JsonValue item = wire(R"({"z": {"N": "1"}, "a": {"S": "s"}, "m": {"NULL": true}})");
  EXPECT_EQ(json::to_compact(item_to_json(item.as_object())), R"({"z":1.0,"a":"s","m":null})");
}

}  // namespace
}  // namespace zevrindb::driver_dynamodb
