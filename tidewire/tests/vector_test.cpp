#include <gtest/gtest.h>

#include <random>

#include "tidewire/types/vector.hpp"

namespace tidewire {
namespace {

Bytes concat_image(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kZeros8(8, 0);

TEST(TidewireVectorTest, DenseFloat32Example) {
  const Bytes image = concat_image({{0xDB, 0x00, 0x00, 0x12, 0x02, 0x00, 0x00, 0x00, 0x02},
                                    kZeros8,
                                    {0xBF, 0x80, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00}});
  const OracleVector expected(std::in_place_index<0>, std::vector<float>{1.0F, 2.0F});
  auto decoded = decode_vector(image);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, expected);
  EXPECT_EQ(encode_vector(expected).value(), image);
}

TEST(TidewireVectorTest, BinaryAndSparseImages) {
  const OracleVector binary(std::in_place_index<0>, std::vector<std::uint8_t>{0xA5, 0x0F});
  const Bytes binary_image =
      concat_image({{0xDB, 0x01, 0x00, 0x10, 0x05, 0x00, 0x00, 0x00, 0x10}, kZeros8, {0xA5, 0x0F}});
  EXPECT_EQ(encode_vector(binary).value(), binary_image);
  EXPECT_EQ(decode_vector(binary_image).value(), binary);

  const OracleVector sparse(SparseVector{1000, {3, 7}, std::vector<double>{0.5, -0.5}});
  auto image = encode_vector(sparse);
  ASSERT_TRUE(image);
  const Bytes head = concat_image({{0xDB, 0x02, 0x00, 0x32, 0x03, 0x00, 0x00, 0x03, 0xE8},
                                   kZeros8,
                                   {0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x07}});
  ASSERT_EQ(image->size(), head.size() + 16);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), image->begin()));
  EXPECT_EQ(decode_vector(*image).value(), sparse);

  // Without a norm the values follow the 9-byte header.
  const Bytes int8_image{0xDB, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0xFF, 0x05};
  EXPECT_EQ(decode_vector(int8_image).value(), OracleVector(std::in_place_index<0>, std::vector<std::int8_t>{-1, 5}));
}

TEST(TidewireVectorTest, DecodeRefusals) {
  const Bytes norm_header = concat_image({{0xDB, 0x00, 0x00, 0x12, 0x02, 0x00, 0x00, 0x00, 0x03}, kZeros8});
  const struct {
    const char* name;
    Bytes image;
    const char* message;
  } cases[] = {
      {"9 bytes", Bytes(9, 0xDB), "Vector data too short"},
      {"magic", concat_image({{0xDA}, Bytes(16, 0)}), "Invalid vector magic byte: 0xDA, expected 0xDB"},
      {"version 3", concat_image({{0xDB, 0x03, 0x00, 0x00, 0x02}, Bytes(12, 0)}), "Unsupported vector version: 3"},
      {"format 6", concat_image({{0xDB, 0x00, 0x00, 0x00, 0x06}, Bytes(12, 0)}), "Unsupported vector format: 6"},
      {"norm announced, image shorter than its header",
       {0xDB, 0x00, 0x00, 0x12, 0x02, 0, 0, 0, 0, 0, 0, 0},
       "Vector data too short"},
      {"FLOAT32 truncated", concat_image({norm_header, Bytes(8, 0x80)}), "Vector FLOAT32 data truncated"},
      {"FLOAT64 truncated",
       {0xDB, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x80},
       "Vector FLOAT64 data truncated"},
      {"INT8 truncated", {0xDB, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x01}, "Vector INT8 data truncated"},
      {"BINARY truncated",
       {0xDB, 0x01, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x10, 0x01},
       "Vector BINARY data truncated"},
      {"sparse without count",
       {0xDB, 0x02, 0x00, 0x20, 0x02, 0x00, 0x00, 0x00, 0x10, 0x00},
       "Sparse vector data too short"},
      {"sparse indexes cut",
       {0xDB, 0x02, 0x00, 0x20, 0x02, 0x00, 0x00, 0x00, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00},
       "Sparse vector indices truncated"},
      {"huge dimension count",
       {0xDB, 0x00, 0x00, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
       "Vector FLOAT64 data truncated"},
  };
  for (const auto& c : cases) {
    auto got = decode_vector(c.image);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), Error::protocol(c.message)) << c.name << ": " << got.error();
  }
}

TEST(TidewireVectorTest, EncodeRefusals) {
  SparseVector too_many{100000, std::vector<std::uint32_t>(65536, 1), std::vector<float>(65536, 1.0F)};
  EXPECT_EQ(encode_vector(too_many).error().kind(), ErrorKind::Protocol);
  SparseVector mismatch{10, {1, 2, 3}, std::vector<float>{1.0F}};
  EXPECT_EQ(encode_vector(mismatch).error(), Error::protocol("Sparse vector has 3 indices but 1 values"));
  SparseVector binary_ok{64, std::vector<std::uint32_t>(8, 0), std::vector<std::uint8_t>{0xFF}};
  EXPECT_TRUE(encode_vector(binary_ok)) << "a BINARY byte stands for eight values";
  SparseVector at_limit{100000, std::vector<std::uint32_t>(65535, 1), std::vector<std::int8_t>(65535, 1)};
  EXPECT_TRUE(encode_vector(at_limit));
}

// Random dense and sparse vectors of every format read back as written.
TEST(TidewireVectorTest, RandomRoundTrips) {
  std::mt19937_64 rng(99);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto values = [&](int format, std::size_t n) -> VectorData {
    switch (format) {
      case 0: {
        std::vector<float> v(n);
        for (auto& x : v) x = std::uniform_real_distribution<float>(-1e30F, 1e30F)(rng);
        return v;
      }
      case 1: {
        std::vector<double> v(n);
        for (auto& x : v) x = std::uniform_real_distribution<double>(-1e300, 1e300)(rng) / pick(1, 1000);
        return v;
      }
      case 2: {
        std::vector<std::int8_t> v(n);
        for (auto& x : v) x = static_cast<std::int8_t>(pick(-128, 127));
        return v;
      }
      default: {
        std::vector<std::uint8_t> v(n / 8);
        for (auto& x : v) x = static_cast<std::uint8_t>(pick(0, 255));
        return v;
      }
    }
  };
  for (int round = 0; round < 400; ++round) {
    const int format = round % 4;
    std::size_t n = static_cast<std::size_t>(pick(0, 2000));
    if (format == 3) n -= n % 8;
    OracleVector vector;
    if (round % 8 < 4) {
      vector = OracleVector(std::in_place_index<0>, values(format, n));
    } else {
      SparseVector sparse{static_cast<std::uint32_t>(pick(1, 1 << 20)), {}, values(format, n)};
      for (std::size_t i = 0; i < n; ++i) sparse.indices.push_back(static_cast<std::uint32_t>(pick(0, 1 << 20)));
      vector = OracleVector(std::move(sparse));
    }
    auto image = encode_vector(vector);
    ASSERT_TRUE(image) << image.error();
    auto back = decode_vector(*image);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(*back, vector) << "round " << round;
  }
}

}  // namespace
}  // namespace tidewire
