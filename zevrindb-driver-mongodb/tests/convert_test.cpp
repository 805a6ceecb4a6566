// BSON to cells, JSON values and display texts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/driver_mongodb/convert.hpp"

namespace zevrindb::driver_mongodb {
namespace {

using core::CellValue;
using Fill = void (*)(bson_t*);

// A document with one field "v" filled by `fill`, for one-value cases.
class OneField {
 public:
  template <typename F>
  explicit OneField(F fill) {
    bson_init(&doc_);
    fill(&doc_);
  }
  ~OneField() { bson_destroy(&doc_); }
  const bson_t& doc() const { return doc_; }
  bson_iter_t iter() const {
    bson_iter_t it;
    EXPECT_TRUE(bson_iter_init_find(&it, &doc_, "v"));
    return it;
  }

 private:
  bson_t doc_;
};

bson_oid_t fixed_oid() {
  bson_oid_t oid;
  bson_oid_init_from_string(&oid, "65f0a1b2c3d4e5f601234567");
  return oid;
}

template <typename F>
void sub_doc(bson_t* parent, const char* key, F fill, bool array = false) {
  bson_t child;
  if (array)
    bson_append_array_begin(parent, key, -1, &child);
  else
    bson_append_document_begin(parent, key, -1, &child);
  fill(&child);
  if (array)
    bson_append_array_end(parent, &child);
  else
    bson_append_document_end(parent, &child);
}

const std::uint8_t kBytes[] = {1, 2, 3};
// 2024-03-05T07:08:09.250Z
constexpr std::int64_t kInstant = 1709622489250;

struct ValueCase {
  const char* name;
  Fill fill;
  CellValue cell;
  std::string scalar_json;  // bson_val_to_json, compact
  std::string doc_json;     // the value inside bson_doc_to_json, compact
};

std::vector<ValueCase> value_cases() {
  return {
      {"int32", [](bson_t* d) { bson_append_int32(d, "v", -1, 7); }, CellValue::integer(7), "7", "7"},
      {"int64", [](bson_t* d) { bson_append_int64(d, "v", -1, 9007199254740993); },
       CellValue::integer(9007199254740993), "9007199254740993", "9007199254740993"},
      {"double", [](bson_t* d) { bson_append_double(d, "v", -1, 1.0); }, CellValue::floating(1.0), "1.0", "1.0"},
      {"string", [](bson_t* d) { bson_append_utf8(d, "v", -1, "x y", -1); }, CellValue::text("x y"), "\"x y\"",
       "\"x y\""},
      {"invalid utf-8",
       [](bson_t* d) {
         bson_append_utf8(d, "v", -1,
                          "a\xff\xe2\x82"
                          "b",
                          5);
       },
       CellValue::text("a\uFFFD\uFFFDb"), "\"a\uFFFD\uFFFDb\"", "\"a\uFFFD\uFFFDb\""},
      {"bool", [](bson_t* d) { bson_append_bool(d, "v", -1, true); }, CellValue::boolean(true), "true", "true"},
      {"null", [](bson_t* d) { bson_append_null(d, "v", -1); }, CellValue::null(), "null", "null"},
      {"object id",
       [](bson_t* d) {
         const bson_oid_t oid = fixed_oid();
         bson_append_oid(d, "v", -1, &oid);
       },
       CellValue::text("ObjectId(\"65f0a1b2c3d4e5f601234567\")"), "\"ObjectId(\\\"65f0a1b2c3d4e5f601234567\\\")\"",
       R"({"$oid":"65f0a1b2c3d4e5f601234567"})"},
      {"date-time", [](bson_t* d) { bson_append_date_time(d, "v", -1, kInstant); },
       CellValue::text("DateTime(\"2024-03-05 7:08:09.25 +00:00:00\")"),
       "\"DateTime(\\\"2024-03-05 7:08:09.25 +00:00:00\\\")\"", R"({"$date":{"$numberLong":"1709622489250"}})"},
      {"date-time on a whole second", [](bson_t* d) { bson_append_date_time(d, "v", -1, 0); },
       CellValue::text("DateTime(\"1970-01-01 0:00:00.0 +00:00:00\")"),
       "\"DateTime(\\\"1970-01-01 0:00:00.0 +00:00:00\\\")\"", R"({"$date":{"$numberLong":"0"}})"},
      {"embedded document",
       [](bson_t* d) {
         sub_doc(d, "v", [](bson_t* c) {
           bson_append_int32(c, "a", -1, 1);
           bson_append_utf8(c, "b", -1, "x", -1);
         });
       },
       CellValue::text(R"({ "a": 1, "b": "x" })"), R"("{ \"a\": 1, \"b\": \"x\" }")", R"({"a":1,"b":"x"})"},
      {"empty document", [](bson_t* d) { sub_doc(d, "v", [](bson_t*) {}); }, CellValue::text("{}"), "\"{}\"", "{}"},
      {"empty array", [](bson_t* d) { sub_doc(d, "v", [](bson_t*) {}, true); }, CellValue::text("[]"), "\"[]\"", "[]"},
      {"array of doubles",
       [](bson_t* d) {
         sub_doc(
             d, "v",
             [](bson_t* c) {
               bson_append_double(c, "0", -1, 1.0);
               bson_append_double(c, "1", -1, 2.5);
               bson_append_double(c, "2", -1, 1e20);
             },
             true);
       },
       CellValue::text("[1, 2.5, 100000000000000000000]"), "\"[1, 2.5, 100000000000000000000]\"", "[1.0,2.5,1e20]"},
      {"generic binary", [](bson_t* d) { bson_append_binary(d, "v", -1, BSON_SUBTYPE_BINARY, kBytes, 3); },
       CellValue::text("Binary(0x0, AQID)"), "\"Binary(0x0, AQID)\"", "[1,2,3]"},
      {"uuid binary", [](bson_t* d) { bson_append_binary(d, "v", -1, BSON_SUBTYPE_UUID, kBytes, 3); },
       CellValue::text("Binary(0x4, AQID)"), "\"Binary(0x4, AQID)\"",
       R"({"$binary":{"base64":"AQID","subType":"04"}})"},
      {"decimal128",
       [](bson_t* d) {
         bson_decimal128_t dec;
         bson_decimal128_from_string("1.50", &dec);
         bson_append_decimal128(d, "v", -1, &dec);
       },
       CellValue::text("1.50"), "\"1.50\"", R"({"$numberDecimal":"1.50"})"},
      {"regular expression", [](bson_t* d) { bson_append_regex(d, "v", -1, "^a.c$", "i"); },
       CellValue::text("/^a.c$/i"), "\"/^a.c$/i\"", R"({"$regularExpression":{"pattern":"^a.c$","options":"i"}})"},
      {"timestamp", [](bson_t* d) { bson_append_timestamp(d, "v", -1, 5, 6); }, CellValue::text("Timestamp(5, 6)"),
       "\"Timestamp(5, 6)\"", R"({"$timestamp":{"t":5,"i":6}})"},
      {"code", [](bson_t* d) { bson_append_code(d, "v", -1, "return 1"); }, CellValue::text("return 1"), "\"return 1\"",
       R"({"$code":"return 1"})"},
      {"code with scope",
       [](bson_t* d) {
         bson_t scope;
         bson_init(&scope);
         bson_append_int32(&scope, "x", -1, 2);
         bson_append_code_with_scope(d, "v", -1, "x", &scope);
         bson_destroy(&scope);
       },
       CellValue::text("x"), "\"x\"", R"({"$code":"x","$scope":{"x":2}})"},
      {"symbol", [](bson_t* d) { bson_append_symbol(d, "v", -1, "sym", -1); }, CellValue::text("Symbol(\"sym\")"),
       "\"Symbol(\\\"sym\\\")\"", R"({"$symbol":"sym"})"},
      {"undefined", [](bson_t* d) { bson_append_undefined(d, "v", -1); }, CellValue::text("undefined"), "\"undefined\"",
       R"({"$undefined":true})"},
      {"max key", [](bson_t* d) { bson_append_maxkey(d, "v", -1); }, CellValue::text("MaxKey"), "\"MaxKey\"",
       R"({"$maxKey":1})"},
      {"min key", [](bson_t* d) { bson_append_minkey(d, "v", -1); }, CellValue::text("MinKey"), "\"MinKey\"",
       R"({"$minKey":1})"},
      {"db pointer",
       [](bson_t* d) {
         const bson_oid_t oid = fixed_oid();
         bson_append_dbpointer(d, "v", -1, "db.c", &oid);
       },
       CellValue::text("DbPointer(db.c, 65f0a1b2c3d4e5f601234567)"), "\"DbPointer(db.c, 65f0a1b2c3d4e5f601234567)\"",
       R"({"$dbPointer":{"$ref":"db.c","$id":{"$oid":"65f0a1b2c3d4e5f601234567"}}})"},
  };
}

TEST(MongoConvert, EveryBsonTypeByCellScalarAndDocumentRules) {
  for (const ValueCase& c : value_cases()) {
    const OneField field(c.fill);
    const bson_iter_t iter = field.iter();
    EXPECT_EQ(bson_field_cell(field.doc(), "v"), c.cell) << c.name;
    EXPECT_EQ(core::json::to_compact(bson_val_to_json(iter)), c.scalar_json) << c.name;
    auto doc = bson_doc_to_json(field.doc());
    ASSERT_TRUE(doc) << c.name;
    EXPECT_EQ(core::json::to_compact(*doc), "{\"v\":" + c.doc_json + "}") << c.name;
  }
}

TEST(MongoConvert, TheEmbeddedDocumentTextIsTwentyCharacters) {
  const OneField field([](bson_t* d) {
    sub_doc(d, "v", [](bson_t* c) {
      bson_append_int32(c, "a", -1, 1);
      bson_append_utf8(c, "b", -1, "x", -1);
    });
  });
  EXPECT_EQ(display_text(field.iter()).size(), 20u);
}

TEST(MongoConvert, NonFiniteDoublesAreNullInJsonAndStayDoubleCells) {
  for (const double value : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    const OneField field([value](bson_t* d) { bson_append_double(d, "v", -1, value); });
    EXPECT_EQ(core::json::to_compact(bson_val_to_json(field.iter())), "null");
    EXPECT_EQ(core::json::to_compact(*bson_doc_to_json(field.doc())), R"({"v":null})");
    const CellValue cell = bson_field_cell(field.doc(), "v");
    ASSERT_EQ(cell.kind(), CellValue::Kind::Float);
  }
  const OneField nested([](bson_t* d) {
    sub_doc(d, "v", [](bson_t* c) {
      bson_append_double(c, "n", -1, std::nan(""));
      bson_append_double(c, "i", -1, -std::numeric_limits<double>::infinity());
    });
  });
  EXPECT_EQ(display_text(nested.iter()), R"({ "n": NaN, "i": -inf })");
}

TEST(MongoConvert, FieldLookupIsExactAndMissingIsNull) {
  const OneField field([](bson_t* d) { bson_append_int32(d, "Name", -1, 1); });
  EXPECT_EQ(bson_field_cell(field.doc(), "Name"), CellValue::integer(1));
  EXPECT_EQ(bson_field_cell(field.doc(), "name"), CellValue::null());
  EXPECT_EQ(bson_field_cell(field.doc(), "Nam"), CellValue::null());
}

TEST(MongoConvert, ACorruptDocumentFailsInsteadOfBecomingEmpty) {
  const OneField field([](bson_t* d) { sub_doc(d, "v", [](bson_t* c) { bson_append_utf8(c, "s", -1, "abc", -1); }); });
  std::vector<std::uint8_t> bytes(bson_get_data(&field.doc()), bson_get_data(&field.doc()) + field.doc().len);
  // The inner string's length prefix now runs past its document.
  const auto at = std::search(bytes.begin(), bytes.end(), std::begin("abc"), std::end("abc") - 1);
  ASSERT_NE(at, bytes.end());
  *(at - 4) = 0x40;
  bson_t corrupt;
  ASSERT_TRUE(bson_init_static(&corrupt, bytes.data(), bytes.size()));
  auto json = bson_doc_to_json(corrupt);
  ASSERT_FALSE(json);
  EXPECT_THAT(json.error().message(), ::testing::StartsWith("Query failed: MongoDB error: "));
}

TEST(MongoConvert, LossyUtf8ReplacesEachMaximalBadSequence) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {Case{"plain", "plain"}, Case{"\xc3\xa9", "\xc3\xa9"}, Case{"\xff", "\uFFFD"},
                        Case{"\xe2\x82", "\uFFFD"}, Case{"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
                        Case{"\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!"}, Case{"a\xc0\xafz", "a\uFFFD\uFFFDz"}}) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace zevrindb::driver_mongodb
