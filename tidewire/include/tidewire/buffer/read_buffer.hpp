#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tidewire/bytes.hpp"
#include "tidewire/error.hpp"

namespace tidewire {

// Bounds-checked cursor over bytes received from the server. Every read checks
// what remains first: a shortage is `BufferUnderflow`, never an access outside
// the buffer. Callers drop the buffer after a failed read.
class ReadBuffer {
 public:
  ReadBuffer() = default;
  explicit ReadBuffer(Bytes bytes);
  explicit ReadBuffer(SharedBytes bytes);
  // A buffer over its own copy of `bytes`.
  static ReadBuffer from_slice(ByteView bytes);

  std::size_t remaining() const noexcept { return pos_ < size() ? size() - pos_ : 0; }
  // Bytes consumed so far.
  std::size_t position() const noexcept { return pos_; }
  std::size_t size() const noexcept { return data_ ? data_->size() : 0; }
  ByteView bytes() const noexcept { return data_ ? ByteView(*data_) : ByteView(); }
  ByteView unread() const noexcept { return bytes().subspan(pos_ < size() ? pos_ : size()); }

  Result<std::uint8_t> read_u8();
  Result<std::uint16_t> read_u16_be();
  Result<std::uint16_t> read_u16_le();
  Result<std::uint32_t> read_u32_be();
  Result<Bytes> read_bytes_vec(std::size_t count);
  Status skip_raw_bytes(std::size_t count);

  // Oracle's variable-length integers: a length byte (low seven bits) and
  // that many big-endian value bytes.
  Result<std::uint16_t> read_ub2();
  Result<std::int16_t> read_sb2();
  Result<std::uint32_t> read_ub4();
  Result<std::uint64_t> read_ub8();
  // Passes over a variable-length integer of any length.
  Status skip_ub8();

  // Length-prefixed byte string: none for the null form (FF), otherwise the
  // bytes, joined when they come in chunks (FE).
  Result<std::optional<Bytes>> read_bytes_with_length();
  Status skip_raw_bytes_chunked();
  Result<std::optional<std::string>> read_string_with_length();
  // A ub4 presence mark (0: none), then a length-prefixed text.
  Result<std::optional<std::string>> read_string_with_ub4_length();

 private:
  // The next `count` bytes, consumed; underflow leaves the position alone.
  Result<ByteView> take(std::size_t count);
  Result<std::uint64_t> read_varint(std::uint8_t max_length, std::uint8_t* length_out);

  SharedBytes data_;
  std::size_t pos_ = 0;
};

}  // namespace tidewire
