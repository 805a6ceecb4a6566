/*
 * Checks the pickled image of Oracle collections in both directions: decode_collection on
 * hand-written bytes, encode_collection and encode_value against exact bytes, then both joined in
 * a random round trip. varray_of supplies the type description that both directions need,
 * collection_of the value to write. The decoder accepts several forms of lengths and nulls, while
 * the exact images pin one form for the encoder. The random test therefore draws values that
 * survive encoding unchanged.
 */
#include <gtest/gtest.h>

#include <random>

#include "tidewire/types/pickle.hpp"

namespace tidewire {
namespace {

DbObjectType varray_of(std::optional<OracleType> element, std::uint8_t kind = DbObjectType::kVarray) {
  return DbObjectType::collection("HR", "NAMES", kind, element);
}

DbObject collection_of(std::vector<Value> elements) {
  DbObject c("HR.NAMES");
  c.is_collection = true;
  c.elements = std::move(elements);
  return c;
}

// NUMBER digits are base 100 and stored plus one, behind an exponent byte where C1 means 100^0. C1
// 02 33 is 1 and 50 hundredths, so 1.5. CB 02 is 100^10, too large for 64 bits, and is kept as
// text.
TEST(TidewirePickleDecodeTest, ImagesAndElementTypes) {
  struct Case {
    const char* name;
    std::optional<OracleType> element;
    // Floats are stored with changed bits: a positive value has its sign bit flipped, so 1.0 goes
    // from 3F800000 to BF800000, and a negative one has all bits inverted, so -1.0 ends in FF
    // bytes.
    Bytes image;
    // Null has more forms than FF: in the RAW case FD and a zero length also give null, while FE
    // opens a four-byte length. A BINARY_FLOAT of three bytes becomes null too, and the reader
    // moves past it to the next element.
    std::vector<Value> expected;
  };
  // In the first image 02 is the element count, 01 41 is the one-byte text A and FF is null. The
  // stated length is not held against the real size: it says 0E, which is 14, in an image of 10
  // bytes. In the DATE, 78 7A is 120 - 100 and 122 - 100, so 2022, and 18 3C 3C is 23:59:59 with
  // one taken off each.
  const Case cases[] = {
      {"varray with one-byte length",
       OracleType::Varchar,
       {0x88, 0x01, 0x0E, 0x01, 0x01, 0x03, 0x02, 0x01, 0x41, 0xFF},
       {Value::string("A"), Value::null()}},
      {"long image length",
       std::nullopt,
       {0x88, 0x01, 0xFE, 0x00, 0x00, 0x00, 0x0E, 0x01, 0x01, 0x03, 0x02, 0x01, 0x41, 0xFF},
       {Value::string("A"), Value::null()}},
      {"no prefix", OracleType::Varchar, {0x88, 0x01, 0x09, 0x03, 0x01, 0x02, 'h', 'i'}, {Value::string("hi")}},
      {"NUMBER",
       OracleType::Number,
       {0x88, 0x01, 0x0E, 0x01, 0x01, 0x03, 0x02, 0x02, 0xC1, 0x02, 0x03, 0xC1, 0x02, 0x33},
       {Value::integer(1), Value::number({"1.5", false, false})}},
      {"NUMBER beyond 64 bits",
       OracleType::Number,
       {0x88, 0x01, 0x0E, 0x01, 0x01, 0x03, 0x01, 0x03, 0xCB, 0x02, 0x01},
       {Value::number({"100000000000000000000", true, false})}},
      {"BINARY_FLOAT of the wrong size is skipped",
       OracleType::BinaryFloat,
       {0x88, 0x01, 0x0E, 0x01, 0x01, 0x03, 0x02, 0x03, 0xBF, 0x80, 0x00, 0x04, 0xBF, 0x80, 0x00, 0x00},
       {Value::null(), Value::floating(1.0)}},
      {"BINARY_DOUBLE",
       OracleType::BinaryDouble,
       {0x88, 0x01, 0x0E, 0x01, 0x01, 0x03, 0x01, 0x08, 0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {Value::floating(-1.0)}},
      {"BOOLEAN of six bytes",
       OracleType::Boolean,
       {0x88, 0x01, 0x0E, 0x01, 0x01, 0x03, 0x02, 0x06, 0, 0, 0, 1, 0, 0, 0x01, 0x00},
       {Value::boolean(true), Value::boolean(false)}},
      {"BINARY_INTEGER",
       OracleType::BinaryInteger,
       {0x88, 0x01, 0x0E, 0x01, 0x01, 0x03, 0x02, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x02},
       {Value::integer(4294967295LL), Value::null()}},
      {"DATE",
       OracleType::Date,
       {0x88, 0x01, 0x0E, 0x01, 0x01, 0x03, 0x01, 0x07, 0x78, 0x7A, 0x0C, 0x1F, 0x18, 0x3C, 0x3C},
       {Value::date({2022, 12, 31, 23, 59, 59})}},
      {"TIMESTAMP",
       OracleType::Timestamp,
       {0x88, 0x01, 0x0E, 0x01, 0x01, 0x03, 0x01, 0x0B, 0x78, 0x7A, 0x0C, 0x1F, 0x18, 0x3C, 0x3C, 0, 0, 0x03, 0xE8},
       {Value::timestamp({2022, 12, 31, 23, 59, 59, 1, 0, 0})}},
      {"RAW and null forms",
       OracleType::Raw,
       {0x88, 0x01, 0x0E, 0x01, 0x01, 0x03, 0x04, 0x02, 0xCA, 0xFE, 0xFD, 0x00, 0xFE, 0x00, 0x00, 0x00, 0x01, 0x07},
       {Value::bytes({0xCA, 0xFE}), Value::null(), Value::null(), Value::bytes({0x07})}},
      {"index-by table skips indexes",
       OracleType::Varchar,
       {0x88, 0x01, 0x0E, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x05, 0x01, 'x'},
       {Value::string("x")}},
      {"trailing bytes ignored",
       OracleType::Varchar,
       {0x88, 0x01, 0x0E, 0x01, 0x01, 0x03, 0x01, 0x01, 'y', 0x99, 0x98},
       {Value::string("y")}},
  };
  for (const auto& c : cases) {
    // The kind is picked by comparing the case name. If that case were renamed alone, its image
    // would decode as a varray and the first index byte would be taken for the element.
    const std::uint8_t kind =
        std::string(c.name) == "index-by table skips indexes" ? DbObjectType::kIndexByTable : DbObjectType::kVarray;
    auto got = decode_collection(varray_of(c.element, kind), c.image);
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_TRUE(got->is_collection);
    EXPECT_EQ(got->type_name, "HR.NAMES") << c.name;
    EXPECT_EQ(got->elements, c.expected) << c.name;
  }
}

TEST(TidewirePickleDecodeTest, Refusals) {
  const auto varchar = varray_of(OracleType::Varchar);
  auto empty = decode_collection(varchar, Bytes{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->is_collection);
  EXPECT_TRUE(empty->elements.empty());

  // An underflow holds the bytes needed and the bytes left at the failing read, so the cut long
  // length needs four and finds two. The count of FFFFFFFF is not refused up front: one element
  // reads well, then the second finds no length byte. A decoder that reserved room for the whole
  // count would ask for over four billion elements.
  const struct {
    const char* name;
    Bytes image;
    Error error;
  } cases[] = {
      {"two bytes", {0x88, 0x01}, Error::buffer_underflow(1, 0)},
      {"long length cut", {0x88, 0x01, 0xFE, 0x00, 0x00}, Error::buffer_underflow(4, 2)},
      {"stored in a LOB",
       {0x98, 0x01, 0x0E, 0x01, 0x01, 0x03, 0x00},
       Error::data_conversion("DbObject stored in LOB is not supported")},
      {"no count", {0x88, 0x01, 0x0E, 0x01, 0x01, 0x03}, Error::buffer_underflow(1, 0)},
      {"element cut short", {0x88, 0x01, 0x0E, 0x01, 0x01, 0x03, 0x01, 0x05, 'a'}, Error::buffer_underflow(5, 1)},
      {"count beyond the elements",
       {0x88, 0x01, 0x0E, 0x01, 0x01, 0x03, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 'a'},
       Error::buffer_underflow(1, 0)},
      {"bad UTF-8",
       {0x88, 0x01, 0x0E, 0x01, 0x01, 0x03, 0x01, 0x02, 0xC3, 0x28},
       Error::data_conversion("Invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 0")},
  };
  for (const auto& c : cases) {
    auto got = decode_collection(varchar, c.image);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name << ": " << got.error();
  }
  // A DATE of the wrong size is an error, unlike the odd-sized BINARY_FLOAT and BINARY_INTEGER
  // above, which become null.
  EXPECT_EQ(decode_collection(varray_of(OracleType::Date), Bytes{0x88, 0x01, 0x0E, 0x01, 0x01, 0x03, 0x01, 0x02, 1, 2})
                .error()
                .message(),
            "data conversion error: Oracle DATE requires 7 bytes, got 2");
}

TEST(TidewirePickleDecodeTest, TypeNameIncludesThePackage) {
  DbObjectType type = varray_of(OracleType::Varchar);
  type.package_name = "PKG";
  EXPECT_EQ(decode_collection(type, Bytes{}).value().type_name, "HR.PKG.NAMES");
}

TEST(TidewirePickleEncodeTest, ExactImages) {
  auto varray = encode_collection(collection_of({Value::string("A"), Value::null()}), varray_of(OracleType::Varchar));
  ASSERT_TRUE(varray) << varray.error();
  // The encoder uses the long length form even for a small image, and the length covers the whole
  // image: 0E is 14, the size of this vector.
  EXPECT_EQ(*varray, (Bytes{0x88, 0x01, 0xFE, 0x00, 0x00, 0x00, 0x0E, 0x01, 0x01, 0x03, 0x02, 0x01, 0x41, 0xFF}));

  auto indexed = encode_collection(collection_of({Value::integer(7)}),
                                   varray_of(OracleType::BinaryInteger, DbObjectType::kIndexByTable));
  ASSERT_TRUE(indexed);
  // Index-by elements have a four-byte index in front, here 0, and the byte before the count is 01
  // where the varray has 03.
  EXPECT_EQ(*indexed, (Bytes{0x88, 0x01, 0xFE, 0x00, 0x00, 0x00, 0x14, 0x01, 0x01, 0x01,
                             0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x07}));
}

TEST(TidewirePickleEncodeTest, ElementForms) {
  struct Case {
    const char* name;
    Value value;
    std::uint8_t element_type;
    Bytes expected;
  };
  // 123 splits into 1 and 23, so C2 02 18. 0.00001 is 10 times 100^-3, so BE 0B. A negative NUMBER
  // stores 101 minus each digit, inverts the exponent byte and ends in 66, so -1 is 3E 64 66. Year
  // -4712 splits into -47 and -12, which become 53 and 88 after adding 100. The zoned timestamp
  // keeps its clock fields as given.
  const Case cases[] = {
      {"integer as NUMBER", Value::integer(123), 2, {0x03, 0xC2, 0x02, 0x18}},
      {"integer as BINARY_INTEGER", Value::integer(-1), 3, {0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"float as BINARY_FLOAT", Value::floating(1.0), 100, {0x04, 0xBF, 0x80, 0x00, 0x00}},
      {"float as BINARY_DOUBLE", Value::floating(-1.0), 101, {0x08, 0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"float as NUMBER", Value::floating(0.05), 2, {0x02, 0xC0, 0x06}},
      {"small float as NUMBER without exponent", Value::floating(1e-5), 2, {0x02, 0xBE, 0x0B}},
      {"Number", Value::number({"-1", true, false}), 2, {0x03, 0x3E, 0x64, 0x66}},
      {"Date", Value::date({-4712, 1, 1, 0, 0, 0}), 12, {0x07, 53, 88, 1, 1, 1, 1, 1}},
      {"Timestamp drops the zone",
       Value::timestamp({2022, 12, 31, 23, 59, 59, 1, 5, 30}),
       180,
       {0x0B, 0x78, 0x7A, 0x0C, 0x1F, 0x18, 0x3C, 0x3C, 0x00, 0x00, 0x03, 0xE8}},
      {"Boolean", Value::boolean(true), 252, {0x04, 0x00, 0x00, 0x00, 0x01}},
      {"Bytes", Value::bytes({1, 2}), 23, {0x02, 0x01, 0x02}},
      {"type 25 is VARCHAR2", Value::string("v"), 25, {0x01, 'v'}},
  };
  for (const auto& c : cases) {
    WriteBuffer out;
    ASSERT_TRUE(encode_value(out, c.value, c.element_type)) << c.name;
    EXPECT_EQ(Bytes(out.bytes().begin(), out.bytes().end()), c.expected) << c.name;
  }
  // 245 is the longest text with a one-byte length; from 246 on, FE and four length bytes take
  // five. A plain length byte of 253 would be FD, which the decoder reads as null.
  for (std::size_t length : {245U, 246U, 252U, 253U}) {
    WriteBuffer out;
    ASSERT_TRUE(encode_value(out, Value::string(std::string(length, 's')), 1));
    EXPECT_EQ(out.size(), length + (length <= 245 ? 1 : 5)) << length;
    EXPECT_EQ(out.bytes()[0], length <= 245 ? length : 0xFE) << length;
  }
}

TEST(TidewirePickleEncodeTest, Refusals) {
  const Value unsupported[] = {Value::json({}),          Value::rowid({1, 2, 3, 4}),
                               Value::lob(lob::Empty{}), Value::vector(OracleVector(std::vector<float>{1.0F})),
                               Value::cursor({}),        Value::collection(DbObject("X"))};
  for (const auto& v : unsupported) {
    WriteBuffer out;
    EXPECT_EQ(encode_value(out, v, 1).error(),
              Error::data_conversion(std::string("Type ") + std::string(value_kind_name(v.kind())) +
                                     " not supported in collections"));
  }
  EXPECT_EQ(encode_collection(collection_of({Value::json({})}), varray_of(OracleType::Varchar)).error().message(),
            "data conversion error: Type Json not supported in collections");
  // 1e300 lies past the range of NUMBER, which ends near 1e126, so a floating value can be refused
  // for its size as well.
  EXPECT_EQ(encode_collection(collection_of({Value::floating(1e300)}), varray_of(OracleType::Number)).error().kind(),
            ErrorKind::DataConversion);
}

// Random collections of every element type and kind read back as written.
TEST(TidewirePickleRoundTripTest, RandomCollections) {
  std::mt19937_64 rng(4242);
  auto pick = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
  };
  auto text = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(pick('a', 'z')));
    return s;
  };
  const std::optional<OracleType> types[] = {std::nullopt,          OracleType::Varchar,       OracleType::Char,
                                             OracleType::Number,    OracleType::BinaryInteger, OracleType::Date,
                                             OracleType::Raw,       OracleType::BinaryFloat,   OracleType::BinaryDouble,
                                             OracleType::Timestamp, OracleType::TimestampTz,   OracleType::TimestampLtz,
                                             OracleType::Boolean};
  auto element = [&](std::optional<OracleType> type) -> Value {
    if (pick(0, 9) == 0) return Value::null();
    switch (type.value_or(OracleType::Varchar)) {
      case OracleType::Number:
        if (pick(0, 1) == 0) return Value::integer(pick(INT64_MIN, INT64_MAX));
        // The last digit runs from 1 to 9 because NUMBER stores no trailing zeros: 12.0 would come
        // back as the integer 12.
        return Value::number({std::to_string(pick(-999999, 999999)) + "." + std::to_string(pick(1, 9)), false, false});
      case OracleType::BinaryInteger:
        // Negatives are left out: -1 is written as FFFFFFFF and read back as 4294967295.
        return Value::integer(pick(0, 4294967295LL));
      case OracleType::Date:
        return Value::date({static_cast<std::int32_t>(pick(-4712, 9999)), static_cast<std::uint8_t>(pick(1, 12)),
                            static_cast<std::uint8_t>(pick(1, 28)), static_cast<std::uint8_t>(pick(0, 23)),
                            static_cast<std::uint8_t>(pick(0, 59)), static_cast<std::uint8_t>(pick(0, 59))});
      case OracleType::Timestamp:
      case OracleType::TimestampTz:
      case OracleType::TimestampLtz:
        // The offsets stay 0 because the zone is not written and could not come back.
        return Value::timestamp({static_cast<std::int32_t>(pick(1, 9999)), static_cast<std::uint8_t>(pick(1, 12)),
                                 static_cast<std::uint8_t>(pick(1, 28)), 1, 2, 3,
                                 static_cast<std::uint32_t>(pick(0, 999999)), 0, 0});
      case OracleType::Raw: {
        // At least one byte, as a zero length reads back as null. Sizes up to 600 cross the limit
        // of 245 between short and long lengths.
        Bytes b(static_cast<std::size_t>(pick(1, 600)));
        for (auto& x : b) x = static_cast<std::uint8_t>(pick(0, 255));
        return Value::bytes(std::move(b));
      }
      case OracleType::BinaryFloat:
        // Eighths up to 125 are exact in a float, so narrowing to four bytes loses nothing.
        return Value::floating(static_cast<float>(pick(-1000, 1000)) / 8.0F);
      case OracleType::BinaryDouble:
        return Value::floating(static_cast<double>(pick(-100000, 100000)) / 3.0);
      case OracleType::Boolean:
        return Value::boolean(pick(0, 1) == 1);
      default:
        return Value::string(text(static_cast<std::size_t>(pick(1, 400))));
    }
  };
  for (int round = 0; round < 400; ++round) {
    // Round 30 gives type 30 % 13 = 4, BinaryInteger, and kind 30 / 13 = 2. The 52 pairs of type
    // and kind come up once every 52 rounds, so 400 rounds reach each at least seven times.
    const auto type = types[round % std::size(types)];
    const auto kind = static_cast<std::uint8_t>(round / std::size(types) % 4);
    DbObject collection = collection_of({});
    for (auto n = pick(0, 300); n > 0; --n) collection.elements.push_back(element(type));
    const DbObjectType object_type = varray_of(type, kind);
    auto image = encode_collection(collection, object_type);
    ASSERT_TRUE(image) << image.error();
    auto back = decode_collection(object_type, *image);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->elements, collection.elements)
        << "type " << static_cast<int>(type.value_or(OracleType::Varchar)) << " kind " << static_cast<int>(kind);
  }
}

}  // namespace
}  // namespace tidewire
