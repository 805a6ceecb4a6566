/*
 * Checks the OSON encoder and decoder against images laid out byte by byte and against generated
 * documents sent through both. Small helpers wrap a node or a tree in a header, and the decode
 * tests compare the outcome with a JSON value, its text or an error message. The round-trip tests
 * encode a document, decode the image and compare it with expected_after_round_trip, because some
 * doubles come back as integers. Where the number type matters, values go through difference,
 * which tells 1 from 1.0 and names the path of the first mismatch.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "tidewire/types/number.hpp"
#include "tidewire/types/oson.hpp"

namespace tidewire {
namespace {

using nlohmann::ordered_json;

// The parts are joined in argument order with nothing between them, so offsets written into one
// part must already count the bytes of the parts before it.
Bytes concat_bytes(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Writes the low width bytes of value, highest first: be(0x2102, 2) gives 21 02. Higher bytes are
// dropped silently, so a size too large for its field wraps instead of failing.
Bytes be(std::uint64_t value, int width) {
  Bytes out;
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

// Prepends the eight header bytes of a scalar image: magic, version 1, flags 00 12 and a two-byte
// node size. The size is taken from the node itself, so a truncated node still has a matching
// header and the decoder has to notice the shortage inside the node.
Bytes scalar_image(const Bytes& node) {
  return concat_bytes({{0xFF, 0x4A, 0x5A, 0x01, 0x00, 0x12}, be(node.size(), 2), node});
}

// A version-1 image with a one-byte-id dictionary of short names.
Bytes container_image(const std::vector<std::string>& names, const Bytes& tree, std::uint16_t extra_flags = 0) {
  // Each name adds one zero hash byte, a two-byte offset and a length-prefixed entry in the
  // segment. For {"a", "b"} the offsets are 0 and 2, because "a" takes a length byte and one
  // character. Names must stay under 256 bytes and segment offsets under 65536 to fit these
  // fields.
  Bytes hashes, offsets, segment;
  for (const auto& n : names) {
    hashes.push_back(0);
    const Bytes off = be(segment.size(), 2);
    offsets.insert(offsets.end(), off.begin(), off.end());
    segment.push_back(static_cast<std::uint8_t>(n.size()));
    segment.insert(segment.end(), n.begin(), n.end());
  }
  // The order of the parts is the image layout: sizes first, then hashes, offsets, names and
  // finally the tree. Node offsets inside the tree count from the tree's first byte, so they do
  // not change when names are added.
  return concat_bytes({{0xFF, 0x4A, 0x5A, 0x01},
                       be(0x2102 | extra_flags, 2),
                       be(names.size(), 1),
                       be(segment.size(), 2),
                       be(tree.size(), 2),
                       {0x00, 0x00},
                       hashes,
                       offsets,
                       segment,
                       tree});
}

Result<ordered_json> decode(const Bytes& image) { return OsonDecoder::decode(image); }

// Comparing with the prefix included also pins the kind of error, not just its wording.
std::string protocol(std::string_view message) { return "protocol error: " + std::string(message); }

// Type-exact comparison (nlohmann's own == takes 1 and 1.0 as equal): none
// when equal, else where the two differ.
std::optional<std::string> difference(const ordered_json& a, const ordered_json& b, const std::string& path = "$") {
  // Both dumps are cut to 80 characters so that a mismatch in a document of thousands of members
  // stays readable.
  auto differs = [&] { return path + ": " + a.dump().substr(0, 80) + " vs " + b.dump().substr(0, 80); };
  // Integers are compared before the type check because nlohmann stores signed and unsigned
  // integers as different types. A 5 built from a size_t and a 5 built from an int64_t must count
  // as equal here.
  if (a.is_number_integer() && b.is_number_integer()) {
    if (a.get<std::int64_t>() == b.get<std::int64_t>()) return std::nullopt;
    return differs();
  }
  // From here on, an integer against a float is a difference, which is what separates 1 from 1.0.
  if (a.type() != b.type()) return differs();
  if (a.is_number_float()) return a.get<double>() == b.get<double>() ? std::nullopt : std::optional(differs());
  if (!a.is_structured()) return a == b ? std::nullopt : std::optional(differs());
  if (a.size() != b.size()) return path + ": sizes " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  auto ia = a.items().begin();
  auto ib = b.items().begin();
  // Testing only ia for the end is enough because the sizes were found equal above; without that
  // check ib could run past its end.
  for (std::size_t i = 0; ia != a.items().end(); ++ia, ++ib, ++i) {
    // Members are matched by position, so two objects with the same members in another order are
    // reported as different.
    if (a.is_object() && ia.key() != ib.key()) return path + ": member " + std::to_string(i) + " named differently";
    // The path grows on the way down, for example "$.a[1]" for the second element of member a.
    // Long names are cut to 20 characters in it.
    const std::string inner = path + (a.is_object() ? "." + ia.key().substr(0, 20) : "[" + std::to_string(i) + "]");
    if (auto d = difference(ia.value(), ib.value(), inner)) return d;
  }
  return std::nullopt;
}

bool same(const ordered_json& a, const ordered_json& b) { return !difference(a, b); }

// Feeds the decoder one node per case, with no dictionary, and checks both the value and its JSON
// type.
TEST(TidewireOsonDecodeTest, ScalarImages) {
  struct Case {
    const char* name;
    Bytes node;
    ordered_json expected;
  };
  // The expected values fix the number type too: NUMBER 12 must arrive as an integer,
  // BINARY_DOUBLE 1.0 as a float. In the NUMBER 123, bytes C2 02 18 hold the base-100 digits 1 and
  // 23, each stored plus one, giving 1 * 100 + 23. A NUMBER of 20 digits does not fit 64 bits and
  // is expected as a double.
  const Case cases[] = {
      {"null", {0x30}, nullptr},
      {"true", {0x31}, true},
      {"false", {0x32}, false},
      {"text A", {0x33, 0x01, 0x41}, "A"},
      {"zero", {0x34, 0x01, 0x80}, 0},
      {"inline text", {0x02, 'h', 'i'}, "hi"},
      {"empty text", {0x00}, ""},
      {"text with 2-byte length", {0x37, 0x00, 0x02, 'o', 'k'}, "ok"},
      {"text with 4-byte length", {0x38, 0x00, 0x00, 0x00, 0x01, 'z'}, "z"},
      {"bad UTF-8 replaced", {0x02, 0xC3, 0x28}, "\ufffd("},
      {"3.5", {0x34, 0x03, 0xC1, 0x04, 0x33}, 3.5},
      {"inline NUMBER 0x22", {0x22, 0xC2, 0x02, 0x18}, 123},
      {"inline NUMBER 0x42", {0x42, 0xC1, 0x0D}, 12},
      {"20 digits beyond 64 bits",
       {0x34, 0x0B, 0xCA, 0x0D, 0x23, 0x39, 0x4F, 0x5B, 0x0D, 0x23, 0x39, 0x4F, 0x5B},
       12345678901234567890.0},
      {"maximum negative", {0x34, 0x01, 0x3E}, ""},
      {"undecodable NUMBER", {0x40}, nullptr},
      {"BINARY_DOUBLE", {0x36, 0xBF, 0xF0, 0, 0, 0, 0, 0, 0}, 1.0},
      {"BINARY_DOUBLE NaN", {0x36, 0xFF, 0xF8, 0, 0, 0, 0, 0, 0}, nullptr},
      {"BINARY_FLOAT", {0x7F, 0x40, 0x7F, 0xFF, 0xFF}, -1.0},
      {"DATE", {0x3C, 0x78, 0x7A, 0x0C, 0x1F, 0x18, 0x3C, 0x3C}, "2022-12-31T23:59:59"},
      {"TIMESTAMP",
       {0x39, 0x78, 0x7A, 0x0C, 0x1F, 0x18, 0x3C, 0x3C, 0x00, 0x0F, 0x42, 0x40},
       "2022-12-31T23:59:59.001000"},
      {"TIMESTAMP WITH TIME ZONE",
       {0x7C, 0x78, 0x7A, 0x0C, 0x1F, 0x18, 0x3C, 0x3C, 0x00, 0x0F, 0x42, 0x40, 0x19, 0x3C},
       "2022-12-31T23:59:59.001000"},
      {"7-byte TIMESTAMP", {0x7D, 0x64, 0x65, 0x01, 0x02, 0x01, 0x01, 0x01}, "0001-01-02T00:00:00"},
      {"binary", {0x3A, 0x00, 0x03, 0x01, 0x02, 0x03}, "AQID"},
      {"long binary", {0x3B, 0x00, 0x00, 0x00, 0x02, 0xFF, 0xFE}, "//4="},
      {"id", {0x7E, 0x01, 0xFB}, "+w=="},
      {"vector", {0x7B, 0x01, 0x00, 0x00, 0x00, 0x02, 0xDB, 0x00}, ordered_json::array()},
  };
  for (const auto& c : cases) {
    auto got = decode(scalar_image(c.node));
    // A failed decode has no value to dereference below, so this has to be an ASSERT, while a
    // wrong value is only recorded and the remaining cases still run.
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_TRUE(same(*got, c.expected)) << c.name << ": " << got->dump();
  }
  // Spelled out in full so that one image does not depend on scalar_image. The encoder test
  // expects these same nine bytes for null.
  EXPECT_TRUE(same(decode(Bytes{0xFF, 0x4A, 0x5A, 0x01, 0x00, 0x12, 0x00, 0x01, 0x30}).value(), nullptr));
}

TEST(TidewireOsonDecodeTest, Refusals) {
  struct Case {
    const char* name;
    Bytes image;
    const char* message;
  };
  // Cases about the header are written out raw; the others go through scalar_image so that the
  // header is valid and the node alone causes the error. The short text, for instance, announces 5
  // bytes and carries 1, and the vector announces 0x1000 elements and carries none.
  const Case cases[] = {
      {"3 bytes", {0xFF, 0x4A, 0x5A}, "OSON data too short"},
      {"magic", {0xFF, 0x4A, 0x5B, 0x01, 0x00, 0x12}, "Invalid OSON magic bytes"},
      {"version 2", {0xFF, 0x4A, 0x5A, 0x02, 0x00, 0x12}, "Unsupported OSON version: 2"},
      {"5 bytes", {0xFF, 0x4A, 0x5A, 0x01, 0x00}, "Unexpected end of OSON data"},
      {"node 0x35", scalar_image({0x35}), "Unsupported OSON node type: 0x35"},
      {"node 0x7a", scalar_image({0x7A}), "Unsupported OSON node type: 0x7a"},
      {"interval", scalar_image({0x3D}), "Interval types not supported in JSON"},
      {"extended subtype 2", scalar_image({0x7B, 0x02}), "Unsupported extended OSON type: 0x02"},
      {"short text", scalar_image({0x33, 0x05, 'a'}), "Unexpected end of OSON data"},
      {"short DATE", scalar_image({0x3C, 0x78, 0x7A}), "Unexpected end of OSON data"},
      {"vector longer than the image", scalar_image({0x7B, 0x01, 0x00, 0x00, 0x10, 0x00}),
       "Unexpected end of OSON data"},
      {"no root node", {0xFF, 0x4A, 0x5A, 0x01, 0x00, 0x12, 0x00, 0x00}, "Unexpected end of OSON data"},
  };
  for (const auto& c : cases) {
    auto got = decode(c.image);
    // Asserted first because error() is only meaningful on a failed result.
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message(), protocol(c.message)) << c.name;
  }
}

// Covers how object members get their names and positions, using trees whose value offsets point
// just behind the offset table. In the repeated-name tree that table ends at 2 + 3 + 3 * 4 = 17,
// hence the first offset 0x11.
TEST(TidewireOsonDecodeTest, Objects) {
  // {"field_5": true}: a field id beyond the name list.
  auto unknown = decode(container_image({"a"}, {0xA4, 0x01, 0x05, 0x00, 0x00, 0x00, 0x07, 0x31}));
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ(unknown->dump(), R"({"field_5":true})");

  // Members a, b, a: one a with the later value, at the first position.
  const Bytes repeated{0xA4, 0x03, 0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x11, 0x00,
                       0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x13, 0x30, 0x31, 0x32};
  auto dup = decode(container_image({"a", "b"}, repeated));
  ASSERT_TRUE(dup) << dup.error();
  EXPECT_EQ(dup->dump(), R"({"a":false,"b":true})");

  // 2-byte offsets (bit 0x20 clear) and a 2-byte count.
  auto narrow = decode(container_image({"k"}, {0x8C, 0x00, 0x01, 0x01, 0x00, 0x06, 0x33, 0x01, 'v'}));
  ASSERT_TRUE(narrow) << narrow.error();
  EXPECT_EQ(narrow->dump(), R"({"k":"v"})");
}

// The outer array takes 2 + 2 * 4 = 10 bytes, so the first object starts at 10. Its ids and
// offsets end at 22, where its two values sit, and the second object starts at 24. That object
// stores the offset 10 in place of a count and ids, so its own value offsets begin at 29 and its
// values at 37.
TEST(TidewireOsonDecodeTest, SharedFieldIdList) {
  // [ {a: true, b: false}, {a: null, b: "z"} ]; the second object borrows the
  // first one's field ids.
  const Bytes tree = concat_bytes({{0xE0, 0x02},
                                   be(10, 4),
                                   be(24, 4),
                                   {0xA4, 0x02, 0x01, 0x02},
                                   be(22, 4),
                                   be(23, 4),
                                   {0x31, 0x32},
                                   {0xBC},
                                   be(10, 4),
                                   be(37, 4),
                                   be(38, 4),
                                   {0x30, 0x33, 0x01, 'z'}});
  auto got = decode(container_image({"a", "b"}, tree));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->dump(), R"([{"a":true,"b":false},{"a":null,"b":"z"}])");
}

// Decodes one tree twice, changing only flag bit 0x0001. With it set, the inner array at 6 finds
// its element at 6 + 6 = 12, the final 0x31. Without it, the same 6 leads back to the inner array.
TEST(TidewireOsonDecodeTest, RelativeOffsets) {
  // [[true]] where each offset counts from its own container.
  const Bytes tree = concat_bytes({{0xE0, 0x01}, be(6, 4), {0xE0, 0x01}, be(6, 4), {0x31}});
  auto relative = decode(container_image({}, tree, 0x0001));
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(relative->dump(), "[[true]]");
  // Read as absolute, the inner array points at itself.
  auto absolute = decode(container_image({}, tree));
  ASSERT_FALSE(absolute);
  EXPECT_EQ(absolute.error().message(), protocol("OSON node refers to itself or to an enclosing node"));
}

// Covers three ways in which a small image could keep a recursive decoder busy without end: nodes
// that lead back to themselves, very deep nesting, and shared nodes that multiply when expanded.
TEST(TidewireOsonDecodeTest, CyclesDepthAndSharingEndWithErrors) {
  const std::string cycle = protocol("OSON node refers to itself or to an enclosing node");
  EXPECT_EQ(decode(container_image({}, concat_bytes({{0xE0, 0x01}, be(0, 4)}))).error().message(), cycle);
  // Two arrays pointing at each other.
  EXPECT_EQ(
      decode(container_image({}, concat_bytes({{0xE0, 0x01}, be(6, 4), {0xE0, 0x01}, be(0, 4)}))).error().message(),
      cycle);
  // An object that points at itself.
  EXPECT_EQ(decode(container_image({"a"}, concat_bytes({{0xA4, 0x01, 0x01}, be(0, 4)}))).error().message(), cycle);

  // Builds depth one-element arrays of six bytes each, every one pointing at the byte right behind
  // it, with a single true at the bottom. With depth 2 the offsets are 6 and 12, and the true sits
  // at 12.
  auto nested = [](std::size_t depth) {
    Bytes tree;
    for (std::size_t i = 0; i < depth; ++i) {
      const Bytes level = concat_bytes({{0xE0, 0x01}, be(tree.size() + 6, 4)});
      tree.insert(tree.end(), level.begin(), level.end());
    }
    tree.push_back(0x31);
    Bytes image = container_image({}, {});
    // The tree is larger than a 2-byte size field; the decoder ignores it.
    image.insert(image.end(), tree.begin(), tree.end());
    return image;
  };
  // The limit itself must still decode; one level more must fail, which pins the boundary from
  // both sides.
  EXPECT_TRUE(decode(nested(kOsonMaxDepth)));
  EXPECT_EQ(decode(nested(kOsonMaxDepth + 1)).error().message(), protocol("OSON nesting deeper than 1000 levels"));

  // Forty levels of arrays whose two slots both point at the next level would
  // expand to 2^40 nodes.
  Bytes doubling;
  for (std::size_t level = 0; level < 40; ++level) {
    // Each level takes 2 + 2 * 4 = 10 bytes, so both slots lead to the level directly behind. The
    // whole tree is only 401 bytes, has no cycle and is 40 levels deep, so neither the cycle check
    // nor the depth limit can stop it.
    const std::size_t next = doubling.size() + 10;
    const Bytes node = concat_bytes({{0xE0, 0x02}, be(next, 4), be(next, 4)});
    doubling.insert(doubling.end(), node.begin(), node.end());
  }
  doubling.push_back(0x31);
  auto expanded = decode(container_image({}, doubling));
  ASSERT_FALSE(expanded);
  EXPECT_EQ(expanded.error().kind(), ErrorKind::Protocol);
}

TEST(TidewireOsonDecodeTest, FieldNamesMustLieInsideTheirSegment) {
  // One member with field id 1, whose value offset 7 points at the last byte, so decoding it needs
  // the first dictionary name.
  const Bytes tree{0xA4, 0x01, 0x01, 0x00, 0x00, 0x00, 0x07, 0x31};
  // Takes the segment size separately from the segment bytes so that the two can disagree, which
  // container_image does not allow.
  auto image_with = [&](Bytes offsets, Bytes segment, std::uint16_t segment_size) {
    return concat_bytes({{0xFF, 0x4A, 0x5A, 0x01, 0x21, 0x02, 0x01},
                         be(segment_size, 2),
                         be(tree.size(), 2),
                         {0, 0},
                         {0x00},
                         offsets,
                         segment,
                         tree});
  };
  // The well-formed image comes first, so each failure below can be put down to the one argument
  // that changed: the offset, the name's length byte, or the segment size.
  EXPECT_TRUE(decode(image_with({0x00, 0x00}, {0x01, 'a'}, 2)));
  const std::string outside = protocol("OSON field name lies outside its segment");
  EXPECT_EQ(decode(image_with({0x00, 0x05}, {0x01, 'a'}, 2)).error().message(), outside);
  EXPECT_EQ(decode(image_with({0x00, 0x00}, {0x09, 'a'}, 2)).error().message(), outside);
  EXPECT_EQ(decode(image_with({0x00, 0x00}, {0x01, 'a'}, 0x4000)).error().message(),
            protocol("OSON field-name segment runs past the end of the image"));
  // A name count far beyond the image.
  const Bytes huge = concat_bytes({{0xFF, 0x4A, 0x5A, 0x01, 0x25, 0x02}, be(0xFFFF, 2), {0, 2, 0, 8, 0, 0}, tree});
  EXPECT_EQ(decode(huge).error().message(), protocol("Unexpected end of OSON data"));
}

// Compares whole images, since a round trip alone would not notice an encoder and decoder that
// share the same mistake.
TEST(TidewireOsonEncodeTest, ExactImages) {
  auto object = OsonEncoder::encode(ordered_json::parse(R"({"b":1,"a":true})"));
  ASSERT_TRUE(object) << object.error();
  // Names sorted by hash id: a (0x2C) is id 1, b (0xE5) id 2.
  const Bytes expected{0xFF, 0x4A, 0x5A, 0x01, 0x21, 0x02, 0x02, 0x00, 0x04, 0x00, 0x11, 0x00, 0x00, 0x2C,
                       0xE5, 0x00, 0x00, 0x00, 0x02, 0x01, 'a',  0x01, 'b',  0xA4, 0x02, 0x02, 0x01, 0x00,
                       0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x10, 0x34, 0x02, 0xC1, 0x02, 0x31};
  EXPECT_EQ(*object, expected);

  auto empty_array = OsonEncoder::encode(ordered_json::array());
  ASSERT_TRUE(empty_array);
  EXPECT_EQ(*empty_array,
            (Bytes{0xFF, 0x4A, 0x5A, 0x01, 0x21, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0xE0, 0x00}));

  EXPECT_EQ(OsonEncoder::encode(nullptr).value(), (Bytes{0xFF, 0x4A, 0x5A, 0x01, 0x00, 0x12, 0x00, 0x01, 0x30}));
  auto long_text = OsonEncoder::encode(std::string(300, 'x'));
  ASSERT_TRUE(long_text);
  // Index 8 is the first node byte behind the eight-byte scalar header. The two bytes after it
  // hold the length, 0x012C = 300.
  EXPECT_EQ((*long_text)[8], 0x37);
  EXPECT_EQ((*long_text)[9], 0x01);
  EXPECT_EQ((*long_text)[10], 0x2C);
}

TEST(TidewireOsonEncodeTest, Refusals) {
  EXPECT_EQ(OsonEncoder::encode(1e300).error().message(),
            "data conversion error: Number out of range for Oracle NUMBER");
  EXPECT_EQ(OsonEncoder::encode(std::nan("")).error().kind(), ErrorKind::DataConversion);
  ordered_json deep = true;
  // The loop includes kOsonMaxDepth, so the value is wrapped one time more than the limit allows.
  for (std::size_t i = 0; i <= kOsonMaxDepth; ++i) deep = ordered_json::array({std::move(deep)});
  EXPECT_EQ(OsonEncoder::encode(deep).error().message(),
            "data conversion error: JSON nested deeper than 1000 levels cannot be encoded as OSON");
  ordered_json long_name = ordered_json::object();
  // One byte longer than the 65535-byte name that the wide-name test sends through successfully.
  long_name[std::string(65536, 'n')] = 1;
  EXPECT_EQ(OsonEncoder::encode(long_name).error().kind(), ErrorKind::DataConversion);
}

// Random documents: the values a JSON column holds, within the NUMBER range.
class DocumentMaker {
 public:
  // The same seed replays the same documents on one standard library. The distributions are not
  // specified bit for bit, so another library may draw different ones.
  explicit DocumentMaker(std::uint64_t seed) : rng_(seed) {}

  // Lengths start at 0 and nothing removes repeats, so the list can hold empty and equal names.
  std::vector<std::string> names(std::size_t count, std::size_t max_length) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(text(pick(0, static_cast<int>(max_length))));
    return out;
  }

  ordered_json value(const std::vector<std::string>& names, int depth) {
    // Kinds 6 and 7 are the containers. Beyond depth 4 they can no longer be drawn, which is what
    // ends the recursion.
    const int kind = pick(0, depth > 4 ? 5 : 7);
    switch (kind) {
      case 0:
        return nullptr;
      case 1:
        return pick(0, 1) == 1;
      case 2:
        // The random shift spreads the magnitudes, from full 64-bit values down to 0 or -1 at a
        // shift of 63.
        return static_cast<std::int64_t>(rng_()) >> pick(0, 63);
      case 3: {
        const double mantissa = std::uniform_real_distribution<double>(-10, 10)(rng_);
        // One time in five the double is integral, such as 1234.0, to exercise the return as an
        // integer. The others span about 100 powers of ten in both directions.
        return pick(0, 4) == 0 ? std::trunc(mantissa * 1000) : mantissa * std::pow(10.0, pick(-100, 100));
      }
      case 4:
      case 5:
        // About one text in sixteen may be up to 70000 bytes long, which reaches past a two-byte
        // length field.
        return text(pick(0, 15) == 0 ? pick(0, 70000) : pick(0, 40));
      case 6: {
        ordered_json array = ordered_json::array();
        for (int i = pick(0, 6); i > 0; --i) array.push_back(value(names, depth + 1));
        return array;
      }
      default: {
        ordered_json object = ordered_json::object();
        // With no names to choose from the object stays empty, since pick would otherwise get an
        // upper bound of -1. A name drawn twice overwrites the earlier member, so there may be
        // fewer members than draws.
        for (int i = pick(0, 8); i > 0 && !names.empty(); --i) {
          object[names[static_cast<std::size_t>(pick(0, static_cast<int>(names.size()) - 1))]] =
              value(names, depth + 1);
        }
        return object;
      }
    }
  }

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

 private:
  // The length is a target in bytes, not characters, and the result may fall short of it by up to
  // four bytes.
  std::string text(int length) {
    static constexpr const char* kPieces[] = {"a", "Z", "0", " ", "\u00e9", "\u4e2d", "\U0001F600", "\"", "\\"};
    std::string out;
    while (static_cast<int>(out.size()) < length) out += kPieces[pick(0, 8)];
    while (static_cast<int>(out.size()) > length) out.pop_back();
    // Cutting may split a character; keep the text valid UTF-8.
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    return out;
  }

  std::mt19937_64 rng_;
};

// What a document reads back as: integral doubles that fit 64 bits become
// integers. A double travels as its shortest decimal text, so a large one
// comes back as the integer of that text (7.486634895045838e16 as
// 74866348950458380, not the double's exact 74866348950458384).
ordered_json expected_after_round_trip(const ordered_json& v) {
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The upper bound is exclusive because 2^63 itself does not fit an int64_t. NaN fails the
    // first comparison and 1e20 the last, so both stay doubles.
    if (d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      // Reading the text into a double would round it back to the double's own value; a wider long
      // double keeps the digits of the text.
      const long double shortest = std::strtold(v.dump().c_str(), nullptr);
      return static_cast<std::int64_t>(shortest);
    }
    return v;
  }
  if (v.is_array()) {
    ordered_json out = ordered_json::array();
    for (const auto& e : v) out.push_back(expected_after_round_trip(e));
    return out;
  }
  if (v.is_object()) {
    ordered_json out = ordered_json::object();
    // Appending to the underlying container keeps the member order and skips the linear key search
    // of operator[]. Names cannot repeat here because they come from an existing object.
    auto& members = out.get_ref<ordered_json::object_t&>();
    for (const auto& [k, e] : v.items()) members.emplace_back(k, expected_after_round_trip(e));
    return out;
  }
  return v;
}

// Encodes, decodes and compares with the adjusted document. An ASSERT only leaves this function,
// so the calling test carries on with its next document.
void expect_round_trip(const ordered_json& doc) {
  auto image = OsonEncoder::encode(doc);
  ASSERT_TRUE(image) << image.error();
  auto back = OsonDecoder::decode(*image);
  ASSERT_TRUE(back) << back.error();
  const auto diff = difference(*back, expected_after_round_trip(doc));
  ASSERT_FALSE(diff) << *diff;
}

// Nested objects draw from the same list as the top level, so a document never holds more than 255
// distinct names, each at most 255 bytes long.
TEST(TidewireOsonRoundTripTest, RandomObjectsWithinTheShortForms) {
  DocumentMaker maker(77);
  for (int i = 0; i < 300; ++i) {
    const auto names = maker.names(static_cast<std::size_t>(maker.pick(1, 255)), 255);
    ordered_json doc = ordered_json::object();
    for (const auto& name : names) {
      if (maker.pick(0, 2) == 0) doc[name] = maker.value(names, 1);
    }
    expect_round_trip(doc);
  }
}

TEST(TidewireOsonRoundTripTest, WideNameForms) {
  DocumentMaker maker(78);
  // More than 255 names (two-byte field ids) and names over 255 bytes (the
  // long-name dictionary of version 3).
  for (std::size_t count : {256, 300, 70000}) {
    ordered_json doc = ordered_json::object();
    // Appended directly: ordered_json's own operator[] searches linearly.
    auto& members = doc.get_ref<ordered_json::object_t&>();
    // The values are unsigned here and may be signed when read back, which difference treats as
    // equal. The count of 70000 also exceeds what a two-byte id can number.
    for (std::size_t i = 0; i < count; ++i) members.emplace_back("name" + std::to_string(i), i * 3);
    members.emplace_back(std::string(300, 'L'), "long");
    members.emplace_back(std::string(65535, 'M'), ordered_json::array({1, 2}));
    expect_round_trip(doc);
  }
  const auto long_names = maker.names(40, 2000);
  ordered_json nested = ordered_json::object();
  for (const auto& name : long_names) nested[name] = maker.value(long_names, 2);
  // The same object twice gives two sets of members with identical names in identical order.
  expect_round_trip(ordered_json::array({nested, nested}));
}

TEST(TidewireOsonRoundTripTest, ScalarsAndLargeTrees) {
  // 2.0 must return as the integer 2, while 1e20 is outside the 64-bit range and must stay a
  // double.
  for (const ordered_json& v : {ordered_json(nullptr), ordered_json(true), ordered_json(-7), ordered_json(0.25),
                                ordered_json(std::string(70000, 'q')), ordered_json(2.0), ordered_json(1e20)}) {
    expect_round_trip(v);
  }
  ordered_json big = ordered_json::array();
  // 70000 elements are more than a two-byte count can hold, and their offsets run past 65535 as
  // well.
  for (int i = 0; i < 70000; ++i) big.push_back(i);
  expect_round_trip(big);
}

// Covers each remainder of a length divided by three: one byte left over gives two padding signs,
// two bytes give one, and full groups give none.
TEST(TidewireOsonTest, Base64) {
  EXPECT_EQ(base64_encode(Bytes{}), "");
  EXPECT_EQ(base64_encode(Bytes{'f'}), "Zg==");
  EXPECT_EQ(base64_encode(Bytes{'f', 'o'}), "Zm8=");
  EXPECT_EQ(base64_encode(Bytes{'f', 'o', 'o'}), "Zm9v");
  EXPECT_EQ(base64_encode(Bytes{'f', 'o', 'o', 'b', 'a', 'r'}), "Zm9vYmFy");
}

}  // namespace
}  // namespace tidewire
