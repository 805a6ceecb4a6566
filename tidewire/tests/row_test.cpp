#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "tidewire/constants.hpp"
#include "tidewire/dbobject.hpp"
#include "tidewire/row.hpp"
#include "tidewire/utf8.hpp"

namespace tidewire {
namespace {

TEST(TidewireValueTest, AsI64) {
  const struct {
    Value value;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {Value::integer(-42), -42},
      {Value::floating(2.9), 2},
      {Value::floating(-2.9), -2},
      {Value::floating(std::nan("")), 0},
      {Value::floating(1e300), std::numeric_limits<std::int64_t>::max()},
      {Value::floating(-1e300), std::numeric_limits<std::int64_t>::min()},
      {Value::floating(9223372036854775808.0), std::numeric_limits<std::int64_t>::max()},
      {Value::floating(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min()},
      {Value::number({"9223372036854775807", true, false}), std::numeric_limits<std::int64_t>::max()},
      {Value::number({"-9223372036854775808", true, false}), std::numeric_limits<std::int64_t>::min()},
      {Value::number({"9223372036854775808", true, false}), std::nullopt},
      {Value::number({"1.5", false, false}), std::nullopt},
      {Value::number({"", false, true}), std::nullopt},
      {Value::string("5"), std::nullopt},
      {Value::boolean(true), std::nullopt},
      {Value::null(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.as_i64(), c.expected) << c.value;
}

TEST(TidewireValueTest, CopiesAreDeep) {
  DbObject inner("T");
  inner.is_collection = true;
  inner.elements = {Value::string("a")};
  const Value original = Value::collection(inner);
  Value copy = original;
  ASSERT_NE(copy.as_collection(), nullptr);
  EXPECT_NE(copy.as_collection(), original.as_collection());
  EXPECT_EQ(copy, original);
  const_cast<DbObject*>(copy.as_collection())->elements.push_back(Value::null());
  EXPECT_EQ(original.as_collection()->elements.size(), 1U);
  EXPECT_NE(copy, original);

  const Value json = Value::json(JsonDocument(nlohmann::ordered_json{{"z", 1}, {"a", 2}}));
  Value json_copy = json;
  const_cast<JsonDocument*>(json_copy.get_if<JsonDocument>())->get()["z"] = 5;
  EXPECT_EQ(json.get_if<JsonDocument>()->get().dump(), R"({"z":1,"a":2})");
}

TEST(TidewireValueTest, KindNames) {
  EXPECT_EQ(value_kind_name(Value::null().kind()), "Null");
  EXPECT_EQ(value_kind_name(Value::collection(DbObject()).kind()), "Collection");
  EXPECT_EQ(value_kind_name(Value::rowid({}).kind()), "RowId");
  EXPECT_EQ(value_kind_name(Value::lob(LobLocator{}).kind()), "Lob");
}

TEST(TidewireRowIdTest, Text) {
  EXPECT_EQ(RowId(73000, 7, 1234, 5).to_string(), "AAAR0oAAHAAAATSAAF");
  EXPECT_EQ(RowId(1, 0, 0, 0).to_string(), "AAAAABAAAAAAAAAAAA");
  EXPECT_EQ(RowId().to_string(), std::nullopt);
  EXPECT_EQ(RowId(0xFFFFFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFF).to_string(), "D/////P//D/////P//");
}

TEST(TidewireDbObjectTest, AttributesIgnoreCase) {
  DbObject object("HR.PERSON");
  object.set("Name", Value::string("first"));
  object.set("NAME", Value::string("second"));
  ASSERT_EQ(object.values.size(), 1U);
  EXPECT_EQ(object.values.begin()->first, "NAME");
  ASSERT_NE(object.get("name"), nullptr);
  EXPECT_EQ(*object.get("name"), Value::string("second"));
  EXPECT_EQ(object.get("missing"), nullptr);

  object.set("_type_oid", Value::bytes({1}));
  EXPECT_NE(object.get("_TYPE_OID"), nullptr);
  object.set("stra\u00dfe", Value::integer(1));
  EXPECT_NE(object.get("STRASSE"), nullptr) << "full Unicode upper-casing";
  object.set("\u00e9t\u00e9", Value::integer(2));
  EXPECT_EQ(object.values.count("\u00c9T\u00c9"), 1U);
}

TEST(TidewireDbObjectTest, CollectionType) {
  const auto type = DbObjectType::collection("HR", "NUMS", DbObjectType::kNestedTable, OracleType::Number);
  EXPECT_TRUE(type.is_collection);
  EXPECT_EQ(type.collection_kind, DbObjectType::kNestedTable);
  EXPECT_EQ(type.element_type, OracleType::Number);
  EXPECT_FALSE(type.package_name);
  EXPECT_FALSE(type.oid);
  EXPECT_TRUE(type.attributes.empty());
  EXPECT_EQ(DbObjectType::collection("HR", "X", 2, std::nullopt).element_type, std::nullopt);
  EXPECT_EQ(DbObjectType::collection("HR", "X", 3, std::nullopt).collection_kind, 3);
}

TEST(TidewireConstantsTest, OracleTypeCodes) {
  const std::pair<std::uint8_t, const char*> known[] = {
      {1, "Varchar"},        {2, "Number"},       {3, "BinaryInteger"}, {8, "Long"},           {11, "Rowid"},
      {12, "Date"},          {23, "Raw"},         {24, "LongRaw"},      {96, "Char"},          {100, "BinaryFloat"},
      {101, "BinaryDouble"}, {102, "Cursor"},     {109, "Object"},      {112, "Clob"},         {113, "Blob"},
      {114, "Bfile"},        {119, "Json"},       {127, "Vector"},      {180, "Timestamp"},    {181, "TimestampTz"},
      {182, "IntervalYm"},   {183, "IntervalDs"}, {208, "Urowid"},      {231, "TimestampLtz"}, {252, "Boolean"},
  };
  int accepted = 0;
  for (int code = 0; code < 256; ++code) {
    if (oracle_type_from_u8(static_cast<std::uint8_t>(code))) ++accepted;
  }
  EXPECT_EQ(accepted, static_cast<int>(std::size(known))) << "no code outside the table is accepted";
  for (const auto& [code, name] : known) {
    auto type = oracle_type_from_u8(code);
    ASSERT_TRUE(type) << static_cast<int>(code);
    EXPECT_EQ(static_cast<std::uint8_t>(*type), code);
    EXPECT_EQ(oracle_type_name(*type), name);
  }
  EXPECT_EQ(oracle_type_from_u8(4).error().message(), "invalid Oracle type: 4");
}

TEST(TidewireConstantsTest, PacketTypes) {
  EXPECT_EQ(packet_type_from_u8(6).value(), PacketType::Data);
  EXPECT_EQ(packet_type_name(PacketType::Marker), "Marker");
  for (std::uint8_t bad : {0, 8, 10, 15, 255}) {
    EXPECT_EQ(packet_type_from_u8(bad).error(), Error(errors::InvalidPacketType{bad}));
  }
}

TEST(TidewireUtf8Test, LossyDecodingReplacesEachBadSequence) {
  EXPECT_EQ(utf8_lossy(Bytes{'a', 0xFF, 'b'}), "a\ufffdb");
  EXPECT_EQ(utf8_lossy(Bytes{0xF0, 0x9F, 0x41}), "\ufffdA");
  EXPECT_EQ(utf8_lossy(Bytes{'x', 0xE2, 0x82}), "x\ufffd");
  EXPECT_EQ(utf8_lossy(Bytes{0xED, 0xA0, 0x80}), "\ufffd\ufffd\ufffd") << "surrogates are not UTF-8";
  EXPECT_EQ(unicode_upper("stra\u00dfe \ufb01 \u03b1"), "STRASSE FI \u0391");
}

}  // namespace
}  // namespace tidewire
