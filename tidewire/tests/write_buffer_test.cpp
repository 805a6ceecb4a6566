#include <gtest/gtest.h>

#include <numeric>

#include "tidewire/buffer/read_buffer.hpp"
#include "tidewire/buffer/write_buffer.hpp"

namespace tidewire {
namespace {

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(TidewireWriteBufferTest, VariableLengthIntegers) {
  struct Case {
    int width;
    std::uint64_t value;
    Bytes expected;
  };
  const Case cases[] = {
      {4, 0, {0x00}},
      {4, 13, {0x01, 0x0D}},
      {4, 255, {0x01, 0xFF}},
      {4, 256, {0x02, 0x01, 0x00}},
      {4, 873, {0x02, 0x03, 0x69}},
      {4, 65535, {0x02, 0xFF, 0xFF}},
      {4, 65536, {0x04, 0x00, 0x01, 0x00, 0x00}},
      {4, 16777215, {0x04, 0x00, 0xFF, 0xFF, 0xFF}},
      {4, 0x7FFFFFFF, {0x04, 0x7F, 0xFF, 0xFF, 0xFF}},
      {2, 256, {0x02, 0x01, 0x00}},
      {2, 0, {0x00}},
      {8, 4294967295ULL, {0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
      {8, 4294967296ULL, {0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    WriteBuffer out;
    switch (c.width) {
      case 2:
        ASSERT_TRUE(out.write_ub2(static_cast<std::uint16_t>(c.value)));
        break;
      case 4:
        ASSERT_TRUE(out.write_ub4(static_cast<std::uint32_t>(c.value)));
        break;
      default:
        ASSERT_TRUE(out.write_ub8(c.value));
        break;
    }
    const Bytes written(out.bytes().begin(), out.bytes().end());
    EXPECT_EQ(written, c.expected) << "ub" << c.width << " " << c.value;
    ReadBuffer back(written);
    EXPECT_EQ(back.read_ub8().value(), c.value) << "reads back " << c.value;
  }
}

TEST(TidewireWriteBufferTest, FixedWidthWrites) {
  WriteBuffer out;
  ASSERT_TRUE(out.write_u16_be(11));
  ASSERT_TRUE(out.write_u32_be(0x01020304));
  ASSERT_TRUE(out.write_u64_be(1));
  ASSERT_TRUE(out.write_zeros(2));
  ASSERT_TRUE(out.write_u8(0xAB));
  const Bytes expected{0x00, 0x0B, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0xAB};
  const SharedBytes frozen = std::move(out).freeze();
  EXPECT_EQ(*frozen, expected);
}

TEST(TidewireWriteBufferTest, LengthPrefixedBytes) {
  const Bytes b252 = pattern(252), b253 = pattern(253), b300 = pattern(300), b32767 = pattern(32767),
              b32768 = pattern(32768), b40000 = pattern(40000);
  struct Case {
    const char* name;
    std::optional<Bytes> value;
    Bytes expected;
  };
  const Case cases[] = {
      {"absent", std::nullopt, {0xFF}},
      {"empty", Bytes{}, {0x00}},
      {"252 bytes", b252, concat({{0xFC}, b252})},
      {"253 bytes", b253, concat({{0xFE, 0x01, 0xFD}, b253, {0x00}})},
      {"300 bytes", b300, concat({{0xFE, 0x02, 0x01, 0x2C}, b300, {0x00}})},
      {"32767 bytes", b32767, concat({{0xFE, 0x02, 0x7F, 0xFF}, b32767, {0x00}})},
      {"32768 bytes", b32768,
       concat({{0xFE, 0x02, 0x7F, 0xFF},
               Bytes(b32768.begin(), b32768.begin() + 32767),
               {0x01, 0x01, b32768.back(), 0x00}})},
      {"40000 bytes", b40000,
       concat({{0xFE, 0x02, 0x7F, 0xFF},
               Bytes(b40000.begin(), b40000.begin() + 32767),
               {0x02, 0x1C, 0x41},
               Bytes(b40000.begin() + 32767, b40000.end()),
               {0x00}})},
  };
  for (const auto& c : cases) {
    WriteBuffer out = WriteBuffer::with_capacity(16);
    ASSERT_TRUE(c.value ? out.write_bytes_with_length(*c.value) : out.write_bytes_with_length(std::nullopt));
    const Bytes written(out.bytes().begin(), out.bytes().end());
    EXPECT_EQ(written, c.expected) << c.name;
    ReadBuffer back(written);
    EXPECT_EQ(back.read_bytes_with_length().value(), c.value) << c.name << " reads back";
    EXPECT_EQ(back.remaining(), 0U) << c.name;
  }
}

TEST(TidewireWriteBufferTest, MaximumSizeRefusesWritesBeyondIt) {
  WriteBuffer out = WriteBuffer::with_max_size(2, 5);
  ASSERT_TRUE(out.write_u32_be(7));
  EXPECT_EQ(out.write_u16_be(1).error(), Error(errors::BufferOverflow{2, 1}));
  EXPECT_EQ(out.write_bytes_with_length(pattern(300)).error(), Error(errors::BufferOverflow{305, 1}));
  EXPECT_EQ(out.size(), 4U) << "a refused write leaves nothing behind";
  ASSERT_TRUE(out.write_u8(1));
  EXPECT_EQ(out.write_zeros(1).error(), Error(errors::BufferOverflow{1, 0}));
  EXPECT_EQ(out.size(), 5U);
}

TEST(TidewireWriteBufferTest, GrowsPastItsInitialCapacity) {
  WriteBuffer out;
  const Bytes big = pattern(WriteBuffer::kDefaultCapacity * 3);
  ASSERT_TRUE(out.write_bytes(big));
  EXPECT_EQ(out.size(), big.size());
  EXPECT_EQ(std::move(out).into_bytes(), big);
}

}  // namespace
}  // namespace tidewire
