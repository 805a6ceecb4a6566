/*
 * Computes the 16-byte MD4 digest of a whole buffer in one call and keeps no state afterwards. The
 * input is copied and padded to a multiple of 64 bytes, then each 64-byte block goes through three
 * rounds that mix it into four 32-bit state words. Those words, written out little-endian, are the
 * digest.
 */
#include "md4.hpp"

#include <cstring>
#include <vector>

namespace tds::detail {
namespace {

// n must lie between 1 and 31, because a shift by 32 would be undefined; the shift tables below
// hold 3 to 19.
constexpr std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
constexpr std::uint32_t f(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); }
// Each result bit is the majority of the three input bits, so 1, 1, 0 gives 1.
constexpr std::uint32_t g(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (x & z) | (y & z); }
constexpr std::uint32_t h(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }

}  // namespace

std::array<std::uint8_t, 16> md4(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> msg(data.begin(), data.end());
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  // The 0x80 byte goes in even when the data already fills its block. For example, 56 bytes of
  // input become 57 here, zeros take them to 120 (120 % 64 is 56), and the 8 length bytes make
  // 128, which is two blocks.
  msg.push_back(0x80);
  while (msg.size() % 64 != 56) msg.push_back(0);
  for (int i = 0; i < 8; ++i) msg.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));

  std::uint32_t s[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  for (std::size_t off = 0; off < msg.size(); off += 64) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
      const std::uint8_t* p = msg.data() + off + 4 * static_cast<std::size_t>(i);
      x[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
    // The rounds work on copies because the block's result is added to the old state below, not
    // stored over it.
    std::uint32_t a = s[0], b = s[1], c = s[2], d = s[3];
    // Each round updates a, d, c, b in turn with its own shifts and word order.
    auto round = [&](auto fn, std::uint32_t k, const int(&order)[16], const int(&shift)[4]) {
      for (int i = 0; i < 16; ++i) {
        // The pointers refer to the live words, so a step sees what the one before it wrote: step
        // 1 updates d from the new a and from b and c.
        std::uint32_t* t[4] = {&a, &d, &c, &b};
        std::uint32_t& dst = *t[i % 4];
        std::uint32_t p, q, r;
        switch (i % 4) {
          case 0:
            p = b;
            q = c;
            r = d;
            break;
          case 1:
            p = a;
            q = b;
            r = c;
            break;
          case 2:
            p = d;
            q = a;
            r = b;
            break;
          default:
            p = c;
            q = d;
            r = a;
            break;
        }
        dst = rotl(dst + fn(p, q, r) + x[order[i]] + k, shift[i % 4]);
      }
    };
    static constexpr int o1[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    static constexpr int o2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static constexpr int o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    static constexpr int s1[4] = {3, 7, 11, 19};
    static constexpr int s2[4] = {3, 5, 9, 13};
    static constexpr int s3[4] = {3, 9, 11, 15};
    round(f, 0, o1, s1);
    round(g, 0x5A827999, o2, s2);
    round(h, 0x6ED9EBA1, o3, s3);
    s[0] += a;
    s[1] += b;
    s[2] += c;
    s[3] += d;
  }
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 4; ++i) {
    // The low byte comes first: a word of 0x67452301 is written as 01 23 45 67.
    for (int j = 0; j < 4; ++j) out[static_cast<std::size_t>(4 * i + j)] = static_cast<std::uint8_t>(s[i] >> (8 * j));
  }
  return out;
}

}  // namespace tds::detail
