#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tidewire/bytes.hpp"
#include "tidewire/error.hpp"

namespace tidewire {

// Append-only buffer that every outgoing message is written into. Writes fail
// only on a buffer made with a maximum size (`BufferOverflow`); otherwise the
// buffer grows as needed.
class WriteBuffer {
 public:
  static constexpr std::size_t kDefaultCapacity = 8192;

  WriteBuffer() : WriteBuffer(kDefaultCapacity, std::nullopt) {}
  static WriteBuffer with_capacity(std::size_t capacity) { return WriteBuffer(capacity, std::nullopt); }
  static WriteBuffer with_max_size(std::size_t capacity, std::size_t max_size) {
    return WriteBuffer(capacity, max_size);
  }

  Status write_u8(std::uint8_t value);
  Status write_u16_be(std::uint16_t value);
  Status write_u32_be(std::uint32_t value);
  Status write_u64_be(std::uint64_t value);
  Status write_zeros(std::size_t count);
  Status write_bytes(ByteView bytes);

  // Oracle's variable-length integers: a length byte of 1, 2, 4 or 8 and that
  // many big-endian bytes; 0 is the single byte 00.
  Status write_ub2(std::uint16_t value);
  Status write_ub4(std::uint32_t value);
  Status write_ub8(std::uint64_t value);

  // FF for none, 00 for empty, a length byte up to 252 bytes, else FE and
  // chunks of at most 32767 bytes ended by a zero chunk length.
  Status write_bytes_with_length(std::optional<ByteView> value);

  std::size_t size() const noexcept { return data_.size(); }
  ByteView bytes() const noexcept { return data_; }

  // Hands the written bytes over without copying.
  SharedBytes freeze() &&;
  Bytes into_bytes() && { return std::move(data_); }

 private:
  WriteBuffer(std::size_t capacity, std::optional<std::size_t> max_size);
  Status make_room(std::size_t count) const;
  Status write_varint(std::uint64_t value);

  Bytes data_;
  std::optional<std::size_t> max_size_;
};

}  // namespace tidewire
