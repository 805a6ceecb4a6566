/*
 * Continues a CRC-32 over more bytes by two routes that give the same result: table lookups, and
 * carry-less multiplication on x86-64 processors that have it. crc32_update gives the folding
 * route the largest multiple of sixteen bytes when there are at least 64, and the tables finish
 * the rest. Both take and return the same inverted register, so one can go on where the other
 * stops, and a message may be split between calls at any byte.
 */
#include "crc32.hpp"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zevrindb::aws {

namespace {

// Slicing by sixteen: row k gives a byte's effect k bytes further on.
using Tables = std::array<std::array<std::uint32_t, 256>, 16>;

constexpr Tables make_tables() {
  Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // The register is bit-reflected, so bits leave at the low end. For i = 128, seven shifts bring
    // the bit down to 1 and the eighth leaves the polynomial itself, so t[0][128] is 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t row = 1; row < 16; ++row) {
    // Pushes the entry of the row before through one more zero byte.
    for (std::size_t i = 0; i < 256; ++i) t[row][i] = (t[row - 1][i] >> 8) ^ t[0][t[row - 1][i] & 0xFF];
  }
  return t;
}

constexpr Tables kTables = make_tables();

std::uint32_t load32(const unsigned char* p) {
  std::uint32_t value;
  // memcpy allows any alignment, which matters because callers pass pointers into the middle of a
  // buffer.
  std::memcpy(&value, p, 4);
  return value;  // little-endian, as the tables expect
}

// `state` is the running register (the checksum inverted).
std::uint32_t by_table(std::uint32_t state, const unsigned char* p, std::size_t n) {
  const auto& t = kTables;
  for (; n >= 16; p += 16, n -= 16) {
    // The register only affects the next four bytes, so it is mixed into the first word alone. The
    // first byte has fifteen after it in the block and uses row 15; the last uses row 0.
    const std::uint32_t a = load32(p) ^ state;
    const std::uint32_t b = load32(p + 4);
    const std::uint32_t c = load32(p + 8);
    const std::uint32_t d = load32(p + 12);
    state = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^ t[11][b & 0xFF] ^
            t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^ t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^
            t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^ t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^
            t[0][d >> 24];
  }
  // Fewer than sixteen bytes are left, so this runs at most once: 31 bytes go as 16, 8 and then 7
  // single ones.
  if (n >= 8) {
    const std::uint32_t a = load32(p) ^ state;
    const std::uint32_t b = load32(p + 4);
    state = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][b & 0xFF] ^
            t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
    p += 8;
    n -= 8;
  }
  for (; n > 0; ++p, --n) state = (state >> 8) ^ t[0][(state ^ *p) & 0xFF];
  return state;
}

#if defined(__x86_64__)
// Folding by carry-less multiplication (bit-reflected constants x^k mod P
// for the fold distances, then a Barrett reduction to 32 bits), over a
// multiple of sixteen bytes, at least 64.
#define ZEVRINDB_FOLDING __attribute__((target("pclmul,sse4.1")))

// `x` carried `k`'s distance on and added to `next`.
ZEVRINDB_FOLDING inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  // Multiplies the low halves together and the high halves together; each half of x needs its own
  // constant because they lie 64 bits apart.
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

inline __m128i load(const unsigned char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// Call only when has_folding() is true. The first 64 bytes are loaded without a check, and a tail
// shorter than sixteen bytes would be left out of the result.
ZEVRINDB_FOLDING std::uint32_t by_folding(std::uint32_t state, const unsigned char* p, std::size_t n) {
  const __m128i fold64 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i fold16 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i fold8 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x2 = load(p + 16);
  __m128i x3 = load(p + 32);
  __m128i x4 = load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    // The four lanes do not depend on each other, so their multiplications can overlap in the
    // processor.
    x1 = fold(x1, fold64, load(p));
    x2 = fold(x2, fold64, load(p + 16));
    x3 = fold(x3, fold64, load(p + 32));
    x4 = fold(x4, fold64, load(p + 48));
  }
  // Joins the lanes in memory order, each step moving x1 on by sixteen bytes.
  x1 = fold(x1, fold16, x2);
  x1 = fold(x1, fold16, x3);
  x1 = fold(x1, fold16, x4);
  for (; n >= 16; p += 16, n -= 16) x1 = fold(x1, fold16, load(p));

  // 128 bits to 64, then to 32 by Barrett reduction.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, fold16, 0x10));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), fold8, 0x00), _mm_srli_si128(x1, 4));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

#undef ZEVRINDB_FOLDING

// The processor is asked once; later calls read the stored answer.
bool has_folding() {
  static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return supported;
}
#endif

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  // Inverted here and again on return, so empty input gives crc back unchanged.
  std::uint32_t state = ~crc;
#if defined(__x86_64__)
  if (n >= 64 && has_folding()) {
    // For 100 bytes, 96 are folded and 4 go through the tables.
    const std::size_t folded = n & ~std::size_t{15};
    state = by_folding(state, p, folded);
    p += folded;
    n -= folded;
  }
#endif
  return ~by_table(state, p, n);
}

}  // namespace zevrindb::aws
