/*
 * Pins how ReadBuffer walks a byte sequence: variable-length integers, fixed-width reads,
 * length-prefixed bytes in plain, null and chunked forms, and text checked as UTF-8. The tests
 * compare a value or an exact error, and many then use remaining() or a marker byte behind the
 * field to show that the position moved by the right amount. An underflow holds the bytes needed
 * and the bytes left once the length has been read.
 */
#include <gtest/gtest.h>

#include <string>

#include "tidewire/buffer/read_buffer.hpp"

namespace tidewire {
namespace {

ReadBuffer buffer(std::initializer_list<std::uint8_t> bytes) { return ReadBuffer(Bytes(bytes)); }

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(TidewireReadBufferTest, VariableLengthIntegers) {
  struct Case {
    const char* name;
    Bytes input;
    int width;  // 2 = ub2, -2 = sb2, 4 = ub4, 8 = ub8
    std::int64_t expected;
  };
  // The first byte tells how many big-endian value bytes follow, so 03 01 02 03 is 65536 + 512 + 3
  // = 66051. For ub2 and sb2 its top bit is masked off, so 82 means two bytes. Signed values
  // extend from the bytes present: 01 FF is -1.
  const Case cases[] = {
      {"ub2 zero length", {0x00}, 2, 0},
      {"ub2 top bit ignored", {0x82, 0x01, 0x00}, 2, 256},
      {"sb2 one byte sign-extends", {0x01, 0xFF}, -2, -1},
      {"sb2 two bytes", {0x02, 0xFF, 0xFE}, -2, -2},
      {"sb2 top bit of length ignored", {0x81, 0x05}, -2, 5},
      {"ub4 three bytes", {0x03, 0x01, 0x02, 0x03}, 4, 66051},
      {"ub4 four bytes", {0x04, 0xFF, 0xFF, 0xFF, 0xFF}, 4, 0xFFFFFFFFLL},
      {"ub8 eight bytes", {0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02}, 8, 0x100000002LL},
      {"ub8 five bytes", {0x05, 0x01, 0x00, 0x00, 0x00, 0x00}, 8, 0x100000000LL},
  };
  for (const auto& c : cases) {
    ReadBuffer in(c.input);
    // No case expects -999, so a width that the switch lacks would fail.
    std::int64_t got = -999;
    switch (c.width) {
      case 2:
        got = in.read_ub2().value();
        break;
      case -2:
        got = in.read_sb2().value();
        break;
      case 4:
        got = in.read_ub4().value();
        break;
      case 8:
        got = static_cast<std::int64_t>(in.read_ub8().value());
        break;
    }
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(in.remaining(), 0U) << c.name;
  }
}

TEST(TidewireReadBufferTest, VariableLengthIntegerFailures) {
  // The length is checked before the value bytes: 05 with nothing behind it is an invalid length,
  // not an underflow. The limits are 2, 4 and 8 bytes, and 83 is reported as 3, without its top
  // bit.
  EXPECT_EQ(buffer({0x03, 1, 2, 3}).read_ub2().error(), Error(errors::InvalidLengthIndicator{3}));
  EXPECT_EQ(buffer({0x83, 1, 2, 3}).read_sb2().error(), Error(errors::InvalidLengthIndicator{3}));
  EXPECT_EQ(buffer({0x05}).read_ub4().error(), Error(errors::InvalidLengthIndicator{5}));
  EXPECT_EQ(buffer({0x09}).read_ub8().error(), Error(errors::InvalidLengthIndicator{9}));
  EXPECT_EQ(buffer({0x02}).read_ub4().error(), Error::buffer_underflow(2, 0));
  EXPECT_EQ(buffer({0x04, 1, 2}).read_ub8().error(), Error::buffer_underflow(4, 2));
  EXPECT_EQ(buffer({}).read_ub2().error(), Error::buffer_underflow(1, 0));
}

TEST(TidewireReadBufferTest, SkipUb8PassesAnyLength) {
  // 127 is far past the eight bytes that read_ub8 accepts, yet the skip passes them and lands on
  // 42.
  Bytes bytes{0x7F};
  bytes.resize(1 + 127, 0xAA);
  bytes.push_back(0x42);
  ReadBuffer in(bytes);
  ASSERT_TRUE(in.skip_ub8());
  EXPECT_EQ(in.read_u8().value(), 0x42);
  EXPECT_EQ(buffer({0x03, 1}).skip_ub8().error(), Error::buffer_underflow(3, 1));
}

TEST(TidewireReadBufferTest, FixedWidthReads) {
  ReadBuffer in = ReadBuffer::from_slice(Bytes{0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x01, 0x00, 0xAB});
  EXPECT_EQ(in.read_u16_be().value(), 0x0102);
  EXPECT_EQ(in.read_u16_le().value(), 0x0403);
  EXPECT_EQ(in.read_u32_be().value(), 256U);
  EXPECT_EQ(in.position(), 8U);
  EXPECT_EQ(in.read_u32_be().error(), Error::buffer_underflow(4, 1));
  EXPECT_EQ(in.position(), 8U) << "a failed fixed read does not move";
  EXPECT_EQ(in.read_bytes_vec(2).error(), Error::buffer_underflow(2, 1));
  // Two reads failed just before this one, and neither took the last byte.
  EXPECT_EQ(in.read_bytes_vec(1).value(), Bytes{0xAB});
  EXPECT_EQ(in.remaining(), 0U);
  EXPECT_EQ(in.read_u8().error(), Error::buffer_underflow(1, 0));

  ReadBuffer three = buffer({1, 2, 3});
  EXPECT_EQ(three.read_u32_be().error(), Error::buffer_underflow(4, 3));
  EXPECT_EQ(three.skip_raw_bytes(4).error(), Error::buffer_underflow(4, 3));
  EXPECT_TRUE(three.skip_raw_bytes(3));
}

TEST(TidewireReadBufferTest, OwnsACopyOfTheSlice) {
  Bytes source{0x01, 0x07};
  ReadBuffer in = ReadBuffer::from_slice(source);
  // A buffer that only viewed the source would now read 0.
  source[1] = 0x00;
  EXPECT_EQ(in.read_ub2().value(), 7);
}

TEST(TidewireReadBufferTest, LengthPrefixedBytes) {
  struct Case {
    const char* name;
    Bytes input;
    std::optional<Bytes> expected;
  };
  // FD is followed by one length byte. FE is followed by chunks, each with its own variable-length
  // size, until a size of zero: 3 and 2 bytes make abcde. Length 0 gives present but empty bytes,
  // while FF gives no value.
  const Case cases[] = {
      {"empty is present", {0x00}, Bytes{}},
      {"null", {0xFF}, std::nullopt},
      {"short", {0x03, 'a', 'b', 'c'}, text_bytes("abc")},
      {"long form", {0xFD, 0x03, 'a', 'b', 'c'}, text_bytes("abc")},
      {"chunked", {0xFE, 0x01, 0x03, 'a', 'b', 'c', 0x01, 0x02, 'd', 'e', 0x00}, text_bytes("abcde")},
      {"chunked empty", {0xFE, 0x00}, Bytes{}},
  };
  for (const auto& c : cases) {
    ReadBuffer in(c.input);
    auto got = in.read_bytes_with_length();
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.name;
    EXPECT_EQ(in.remaining(), 0U) << c.name;
  }
}

TEST(TidewireReadBufferTest, LengthPrefixedFailures) {
  EXPECT_EQ(buffer({0x05, 'a', 'b'}).read_bytes_with_length().error(), Error::buffer_underflow(5, 2));
  EXPECT_EQ(buffer({0xFD, 0xFF, 'x'}).read_bytes_with_length().error(), Error::buffer_underflow(255, 1))
      << "the byte after FD is a count, not a marker";
  EXPECT_EQ(buffer({0xFE, 0x01, 0x04, 'a'}).read_bytes_with_length().error(), Error::buffer_underflow(4, 1));
  // A chunk size is a variable-length integer of at most four bytes, so 05 is an invalid length
  // and not a chunk of five bytes.
  EXPECT_EQ(buffer({0xFE, 0x05}).read_bytes_with_length().error(), Error(errors::InvalidLengthIndicator{5}));
  EXPECT_EQ(buffer({0xFE, 0x01, 0x01, 'a'}).read_bytes_with_length().error(), Error::buffer_underflow(1, 0))
      << "chunks without their terminator";
  EXPECT_EQ(buffer({}).read_bytes_with_length().error(), Error::buffer_underflow(1, 0));
}

TEST(TidewireReadBufferTest, SkipChunkedBytes) {
  Bytes null_form{0xFF};
  // The skip takes FF as a count where read_bytes_with_length takes it as null. The count byte and
  // 255 others make 256.
  null_form.resize(256, 0x11);
  ReadBuffer in(null_form);
  ASSERT_TRUE(in.skip_raw_bytes_chunked());
  EXPECT_EQ(in.remaining(), 0U) << "FF skips 255 bytes";

  ReadBuffer chunked = buffer({0xFE, 0x01, 0x02, 'a', 'b', 0x00, 0x99});
  ASSERT_TRUE(chunked.skip_raw_bytes_chunked());
  EXPECT_EQ(chunked.read_u8().value(), 0x99);

  EXPECT_EQ(buffer({0xFD, 0x01, 0x02, 0x03}).skip_raw_bytes_chunked().error(), Error::buffer_underflow(253, 3))
      << "FD is a plain count here";
  EXPECT_EQ(buffer({0x04, 1}).skip_raw_bytes_chunked().error(), Error::buffer_underflow(4, 1));
}

TEST(TidewireReadBufferTest, Texts) {
  EXPECT_EQ(buffer({0x02, 'o', 'k'}).read_string_with_length().value(), "ok");
  EXPECT_EQ(buffer({0xFF}).read_string_with_length().value(), std::nullopt);

  ReadBuffer absent = buffer({0x00, 0x02});
  EXPECT_EQ(absent.read_string_with_ub4_length().value(), std::nullopt);
  EXPECT_EQ(absent.remaining(), 1U) << "only the presence mark is read";
  EXPECT_EQ(buffer({0x01, 0x09, 0x02, 'o', 'k'}).read_string_with_ub4_length().value(), "ok")
      << "the ub4 value is only a presence mark";

  // The index is where the broken sequence starts, and the byte count is the part that was still
  // valid: F0 9F 41 breaks at its third byte, so two bytes from index 1. Input that ends inside a
  // sequence, like E2 82, is called incomplete. ED A0 80 would be a surrogate, which UTF-8
  // forbids, so it fails after one byte.
  const struct {
    Bytes input;
    const char* message;
  } bad[] = {
      {{0x02, 0xC3, 0x28}, "data conversion error: invalid utf-8 sequence of 1 bytes from index 0"},
      {{0x03, 'a', 0xE2, 0x82}, "data conversion error: incomplete utf-8 byte sequence from index 1"},
      {{0x04, 'a', 0xF0, 0x9F, 0x41}, "data conversion error: invalid utf-8 sequence of 2 bytes from index 1"},
      {{0x03, 0xED, 0xA0, 0x80}, "data conversion error: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& b : bad) {
    auto got = ReadBuffer(b.input).read_string_with_length();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ErrorKind::DataConversion);
    EXPECT_EQ(got.error().message(), b.message);
  }
}

}  // namespace
}  // namespace tidewire
