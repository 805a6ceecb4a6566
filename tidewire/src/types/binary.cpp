/*
 * Converts floats and doubles to and from big-endian bytes whose unsigned order follows numeric
 * order. The two templates are inverses, shared by both widths.
 */
#include "tidewire/types/binary.hpp"

#include <bit>

namespace tidewire {
namespace {

// A set top bit marks a non-negative value and is cleared; otherwise all bits are flipped back.
// Callers check the length first.
template <typename Bits>
Bits from_sortable(ByteView bytes) {
  Bits bits = 0;
  for (std::size_t i = 0; i < sizeof(Bits); ++i) bits = static_cast<Bits>((bits << 8) | bytes[i]);
  constexpr Bits sign = Bits{1} << (8 * sizeof(Bits) - 1);
  return (bits & sign) != 0 ? static_cast<Bits>(bits & ~sign) : static_cast<Bits>(~bits);
}

// 1.0F, 3F800000, becomes BF800000; -1.0F, BF800000, becomes 407FFFFF and so sorts below it.
template <typename Bits>
std::array<std::uint8_t, sizeof(Bits)> to_sortable(Bits bits) {
  constexpr Bits sign = Bits{1} << (8 * sizeof(Bits) - 1);
  bits = (bits & sign) == 0 ? static_cast<Bits>(bits | sign) : static_cast<Bits>(~bits);
  std::array<std::uint8_t, sizeof(Bits)> out{};
  for (std::size_t i = 0; i < sizeof(Bits); ++i) {
    out[i] = static_cast<std::uint8_t>(bits >> (8 * (sizeof(Bits) - 1 - i)));
  }
  return out;
}

}  // namespace

float decode_binary_float(ByteView bytes) {
  // Short input reads as zero, not as an error.
  if (bytes.size() < 4) return 0.0F;
  return std::bit_cast<float>(from_sortable<std::uint32_t>(bytes));
}

double decode_binary_double(ByteView bytes) {
  if (bytes.size() < 8) return 0.0;
  return std::bit_cast<double>(from_sortable<std::uint64_t>(bytes));
}

std::array<std::uint8_t, 4> encode_binary_float(float value) {
  return to_sortable(std::bit_cast<std::uint32_t>(value));
}

std::array<std::uint8_t, 8> encode_binary_double(double value) {
  return to_sortable(std::bit_cast<std::uint64_t>(value));
}

}  // namespace tidewire
