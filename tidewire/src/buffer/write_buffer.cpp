/*
 * Appends integers and length-prefixed byte strings to a growing byte vector, with an optional
 * limit on the total size. Each append asks make_room before it touches the data, so a refused
 * write of a plain value changes nothing. The compact integers share write_varint, and freeze
 * finally moves the bytes into a shared immutable buffer.
 */
#include "tidewire/buffer/write_buffer.hpp"

#include <algorithm>

namespace tidewire {
namespace {

// ReadBuffer::read_bytes_with_length takes 0xFD and above as markers, so 252 is the largest length
// that can stand as a plain byte.
constexpr std::size_t kMaxShortLength = 252;
constexpr std::size_t kMaxChunk = 32767;
constexpr std::uint8_t kNullLengthByte = 0xFF;
constexpr std::uint8_t kChunkedLengthByte = 0xFE;

}  // namespace

WriteBuffer::WriteBuffer(std::size_t capacity, std::optional<std::size_t> max_size) : max_size_(max_size) {
  data_.reserve(max_size ? std::min(capacity, *max_size) : capacity);
}

// Only checks the limit; it reserves no memory. Without a limit every count passes.
Status WriteBuffer::make_room(std::size_t count) const {
  if (!max_size_) return {};
  // Clamped to 0, since the unsigned difference would otherwise wrap to a huge amount of room.
  const std::size_t left = *max_size_ > data_.size() ? *max_size_ - data_.size() : 0;
  if (count > left) return fail(errors::BufferOverflow{count, left});
  return {};
}

Status WriteBuffer::write_u8(std::uint8_t value) {
  if (auto room = make_room(1); !room) return room;
  data_.push_back(value);
  return {};
}

Status WriteBuffer::write_u16_be(std::uint16_t value) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  return write_bytes(b);
}

Status WriteBuffer::write_u32_be(std::uint32_t value) {
  std::uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  return write_bytes(b);
}

Status WriteBuffer::write_u64_be(std::uint64_t value) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
  return write_bytes(b);
}

Status WriteBuffer::write_zeros(std::size_t count) {
  if (auto room = make_room(count); !room) return room;
  data_.insert(data_.end(), count, 0);
  return {};
}

Status WriteBuffer::write_bytes(ByteView bytes) {
  if (auto room = make_room(bytes.size()); !room) return room;
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  return {};
}

// A length byte, then the value big-endian in 1, 2, 4 or 8 bytes: 256 becomes 02 01 00 and 65536
// becomes 04 00 01 00 00. Zero is a single 00 byte.
Status WriteBuffer::write_varint(std::uint64_t value) {
  if (value == 0) return write_u8(0);
  // There is no three-byte form: values above 65535 take four bytes.
  std::size_t length = 8;
  if (value <= 0xFF) {
    length = 1;
  } else if (value <= 0xFFFF) {
    length = 2;
  } else if (value <= 0xFFFF'FFFF) {
    length = 4;
  }
  std::uint8_t b[9];
  b[0] = static_cast<std::uint8_t>(length);
  for (std::size_t i = 0; i < length; ++i) b[1 + i] = static_cast<std::uint8_t>(value >> (8 * (length - 1 - i)));
  // Length and value go out in one call, so the limit accepts or refuses them together.
  return write_bytes(ByteView(b, length + 1));
}

Status WriteBuffer::write_ub2(std::uint16_t value) { return write_varint(value); }
Status WriteBuffer::write_ub4(std::uint32_t value) { return write_varint(value); }
Status WriteBuffer::write_ub8(std::uint64_t value) { return write_varint(value); }

// No value is written as FF, a present but empty one as 00.
Status WriteBuffer::write_bytes_with_length(std::optional<ByteView> value) {
  if (!value) return write_u8(kNullLengthByte);
  const ByteView bytes = *value;
  // The whole form is checked against the limit first, so that a refused
  // write leaves nothing behind.
  if (max_size_) {
    std::size_t total = 1 + bytes.size();
    if (bytes.size() > kMaxShortLength) {
      const std::size_t chunks = (bytes.size() + kMaxChunk - 1) / kMaxChunk;
      const std::size_t last = bytes.size() - (chunks - 1) * kMaxChunk;
      // A full chunk has a three-byte length, the last one two or three bytes, and the closing
      // zero takes one. For 40000 bytes there are two chunks, the last of 7233 bytes, so the total
      // is 1 + 40000 + 3 + 3 + 1 = 40008.
      total += (chunks - 1) * 3 + (last <= 0xFF ? 2 : 3) + 1;
    }
    if (auto room = make_room(total); !room) return room;
  }
  if (bytes.size() <= kMaxShortLength) {
    if (auto s = write_u8(static_cast<std::uint8_t>(bytes.size())); !s) return s;
    return write_bytes(bytes);
  }
  if (auto s = write_u8(kChunkedLengthByte); !s) return s;
  for (std::size_t offset = 0; offset < bytes.size(); offset += kMaxChunk) {
    const ByteView chunk = bytes.subspan(offset, std::min(kMaxChunk, bytes.size() - offset));
    if (auto s = write_ub4(static_cast<std::uint32_t>(chunk.size())); !s) return s;
    if (auto s = write_bytes(chunk); !s) return s;
  }
  // The zero length tells the reader that no further chunk follows.
  return write_ub4(0);
}

SharedBytes WriteBuffer::freeze() && { return std::make_shared<const Bytes>(std::move(data_)); }

}  // namespace tidewire
