#pragma once

#include <cstdint>

#include "tidewire/bytes.hpp"

namespace tidewire {

// The first four bytes of `b` (which must hold them) as a big-endian integer.
inline std::uint32_t read_be32(ByteView b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

}  // namespace tidewire
