#pragma once

#include <array>
#include <cstdint>

#include "tidewire/bytes.hpp"

namespace tidewire {

// BINARY_FLOAT and BINARY_DOUBLE travel big-endian with an order-preserving
// sign transform: sign bit set for non-negative values, every bit inverted for
// negative ones. Short input decodes as 0.0.
float decode_binary_float(ByteView bytes);
double decode_binary_double(ByteView bytes);
std::array<std::uint8_t, 4> encode_binary_float(float value);
std::array<std::uint8_t, 8> encode_binary_double(double value);

}  // namespace tidewire
