#pragma once

// Layout constants of OSON images, shared by the decoder and the encoder.

#include <cstdint>
#include <string_view>

namespace tidewire::oson {

inline constexpr std::uint8_t kMagic[3] = {0xFF, 0x4A, 0x5A};
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::uint8_t kVersionLongNames = 3;

// Primary flags.
inline constexpr std::uint16_t kRelativeOffsets = 0x0001;
inline constexpr std::uint16_t kInlineLeaf = 0x0002;
inline constexpr std::uint16_t kFieldIds4 = 0x0008;
inline constexpr std::uint16_t kScalarRoot = 0x0010;
inline constexpr std::uint16_t kContainerRoot = 0x0100;
inline constexpr std::uint16_t kFieldIds2 = 0x0400;
inline constexpr std::uint16_t kNameOffsets4 = 0x0800;
inline constexpr std::uint16_t kTreeSize4 = 0x1000;
inline constexpr std::uint16_t kContainerRootAlt = 0x2000;

// Secondary flags (version 3).
inline constexpr std::uint16_t kLongNameOffsets2 = 0x0100;

// Container type-byte bits.
inline constexpr std::uint8_t kContainer = 0x80;
inline constexpr std::uint8_t kArray = 0x40;
inline constexpr std::uint8_t kOffsets4 = 0x20;
inline constexpr std::uint8_t kCountMask = 0x18;
inline constexpr std::uint8_t kCount2 = 0x08;
inline constexpr std::uint8_t kCount4 = 0x10;
inline constexpr std::uint8_t kSharedFieldIds = 0x18;

// Scalar type bytes.
inline constexpr std::uint8_t kNull = 0x30;
inline constexpr std::uint8_t kTrue = 0x31;
inline constexpr std::uint8_t kFalse = 0x32;
inline constexpr std::uint8_t kString8 = 0x33;
inline constexpr std::uint8_t kNumber8 = 0x34;
inline constexpr std::uint8_t kDouble = 0x36;
inline constexpr std::uint8_t kString16 = 0x37;
inline constexpr std::uint8_t kString32 = 0x38;
inline constexpr std::uint8_t kTimestamp = 0x39;
inline constexpr std::uint8_t kBinary16 = 0x3A;
inline constexpr std::uint8_t kBinary32 = 0x3B;
inline constexpr std::uint8_t kDate = 0x3C;
inline constexpr std::uint8_t kIntervalYm = 0x3D;
inline constexpr std::uint8_t kIntervalDs = 0x3E;
inline constexpr std::uint8_t kExtended = 0x7B;
inline constexpr std::uint8_t kTimestampTz = 0x7C;
inline constexpr std::uint8_t kTimestamp7 = 0x7D;
inline constexpr std::uint8_t kId = 0x7E;
inline constexpr std::uint8_t kFloat = 0x7F;
inline constexpr std::uint8_t kExtendedVector = 0x01;

// Field names of up to this many bytes go to the short-name dictionary.
inline constexpr std::size_t kMaxShortName = 255;
inline constexpr std::size_t kMaxLongName = 65535;

// 32-bit FNV-1a of a field name; the dictionary keeps its low bits.
inline std::uint32_t name_hash(std::string_view name) {
  std::uint32_t hash = 2166136261U;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 16777619U;
  }
  return hash;
}

}  // namespace tidewire::oson
