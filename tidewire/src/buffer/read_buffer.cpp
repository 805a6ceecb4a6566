/*
 * Decodes integers, byte strings and text from an immutable byte buffer with a moving read
 * position. Every read ends up in take, which either steps over the whole count or fails without
 * moving. The compact integers share read_varint, and the length-prefixed forms are built on top
 * of these. A read made of several parts that fails midway leaves the position after the parts it
 * has consumed, so it cannot simply be repeated.
 */
#include "tidewire/buffer/read_buffer.hpp"

#include "tidewire/utf8.hpp"

namespace tidewire {
namespace {

constexpr std::uint8_t kNullIndicator = 0xFF;
constexpr std::uint8_t kChunkedIndicator = 0xFE;
constexpr std::uint8_t kLongIndicator = 0xFD;

// The first byte is the most significant: 01 02 gives 258. More than eight bytes would shift the
// first ones out; the callers here pass at most eight.
std::uint64_t big_endian(ByteView bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

}  // namespace

ReadBuffer::ReadBuffer(Bytes bytes) : data_(std::make_shared<const Bytes>(std::move(bytes))) {}

ReadBuffer::ReadBuffer(SharedBytes bytes) : data_(std::move(bytes)) {}

// Copies the slice, so the buffer does not depend on the caller's memory staying alive.
ReadBuffer ReadBuffer::from_slice(ByteView bytes) { return ReadBuffer(Bytes(bytes.begin(), bytes.end())); }

// The result is a view into the buffer's own data, not a copy, so callers that keep the bytes copy
// them. A count of 0 succeeds even at the end.
Result<ByteView> ReadBuffer::take(std::size_t count) {
  const std::size_t available = remaining();
  // Comparing with what remains, instead of adding count to the position, cannot overflow for a
  // huge count.
  if (count > available) return fail(Error::buffer_underflow(count, available));
  const ByteView view = bytes().subspan(pos_, count);
  pos_ += count;
  return view;
}

Result<std::uint8_t> ReadBuffer::read_u8() {
  auto b = take(1);
  if (!b) return fail(std::move(b.error()));
  return (*b)[0];
}

Result<std::uint16_t> ReadBuffer::read_u16_be() {
  auto b = take(2);
  if (!b) return fail(std::move(b.error()));
  return static_cast<std::uint16_t>(big_endian(*b));
}

Result<std::uint16_t> ReadBuffer::read_u16_le() {
  auto b = take(2);
  if (!b) return fail(std::move(b.error()));
  return static_cast<std::uint16_t>((*b)[0] | ((*b)[1] << 8));
}

Result<std::uint32_t> ReadBuffer::read_u32_be() {
  auto b = take(4);
  if (!b) return fail(std::move(b.error()));
  return static_cast<std::uint32_t>(big_endian(*b));
}

Result<Bytes> ReadBuffer::read_bytes_vec(std::size_t count) {
  auto b = take(count);
  if (!b) return fail(std::move(b.error()));
  return Bytes(b->begin(), b->end());
}

Status ReadBuffer::skip_raw_bytes(std::size_t count) {
  auto b = take(count);
  if (!b) return fail(std::move(b.error()));
  return {};
}

Result<std::uint64_t> ReadBuffer::read_varint(std::uint8_t max_length, std::uint8_t* length_out) {
  auto first = read_u8();
  if (!first) return fail(std::move(first.error()));
  const std::uint8_t length = *first & 0x7F;
  // ub4 and ub8 allow a three-byte form that ub2 does not.
  if (length > max_length) return fail(errors::InvalidLengthIndicator{length});
  // Set before the shortcut for 0, so the caller learns the width in that case too.
  if (length_out != nullptr) *length_out = length;
  if (length == 0) return 0;
  auto b = take(length);
  if (!b) return fail(std::move(b.error()));
  return big_endian(*b);
}

Result<std::uint16_t> ReadBuffer::read_ub2() {
  auto v = read_varint(2, nullptr);
  if (!v) return fail(std::move(v.error()));
  return static_cast<std::uint16_t>(*v);
}

Result<std::int16_t> ReadBuffer::read_sb2() {
  std::uint8_t length = 0;
  auto v = read_varint(2, &length);
  if (!v) return fail(std::move(v.error()));
  if (length == 1) return static_cast<std::int16_t>(static_cast<std::int8_t>(static_cast<std::uint8_t>(*v)));
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(*v));
}

Result<std::uint32_t> ReadBuffer::read_ub4() {
  auto v = read_varint(4, nullptr);
  if (!v) return fail(std::move(v.error()));
  return static_cast<std::uint32_t>(*v);
}

Result<std::uint64_t> ReadBuffer::read_ub8() { return read_varint(8, nullptr); }

Status ReadBuffer::skip_ub8() {
  auto first = read_u8();
  if (!first) return fail(std::move(first.error()));
  return skip_raw_bytes(*first & 0x7F);
}

// The first byte picks the form: up to 0xFC it is the length itself, 0xFD puts the length in the
// next byte, 0xFE starts a chunk list and 0xFF means null. Length 0 gives an empty value, which is
// distinct from null.
Result<std::optional<Bytes>> ReadBuffer::read_bytes_with_length() {
  auto first = read_u8();
  if (!first) return fail(std::move(first.error()));
  std::size_t length = *first;
  if (length == kNullIndicator) return std::optional<Bytes>();
  if (length == kChunkedIndicator) {
    Bytes joined;
    for (;;) {
      auto chunk_length = read_ub4();
      if (!chunk_length) return fail(std::move(chunk_length.error()));
      // A chunk of length 0 ends the list: FE 01 02 AA BB 00 yields AA BB, and FE 00 yields an
      // empty value.
      if (*chunk_length == 0) return std::optional<Bytes>(std::move(joined));
      auto chunk = take(*chunk_length);
      if (!chunk) return fail(std::move(chunk.error()));
      joined.insert(joined.end(), chunk->begin(), chunk->end());
    }
  }
  if (length == kLongIndicator) {
    auto second = read_u8();
    if (!second) return fail(std::move(second.error()));
    length = *second;
  }
  auto b = take(length);
  if (!b) return fail(std::move(b.error()));
  return std::optional<Bytes>(Bytes(b->begin(), b->end()));
}

Status ReadBuffer::skip_raw_bytes_chunked() {
  auto first = read_u8();
  if (!first) return fail(std::move(first.error()));
  if (*first != kChunkedIndicator) return skip_raw_bytes(*first);
  // Steps over each chunk without joining them and stops behind the zero length, where the next
  // field begins.
  for (;;) {
    auto chunk_length = read_ub4();
    if (!chunk_length) return fail(std::move(chunk_length.error()));
    if (*chunk_length == 0) return {};
    if (auto skipped = skip_raw_bytes(*chunk_length); !skipped) return skipped;
  }
}

Result<std::optional<std::string>> ReadBuffer::read_string_with_length() {
  auto b = read_bytes_with_length();
  if (!b) return fail(std::move(b.error()));
  if (!b->has_value()) return std::optional<std::string>();
  const Bytes& raw = **b;
  // Ill-formed text is refused, not repaired; its bytes have been consumed by then.
  if (auto fault = utf8_fault(raw)) return fail(Error::data_conversion(std::move(*fault)));
  return std::optional<std::string>(std::string(raw.begin(), raw.end()));
}

// The leading ub4 only tells whether a value follows; its size is not used. 01 05 02 68 69 reads
// as "hi", because the length comes from the 02, while a single 00 is null.
Result<std::optional<std::string>> ReadBuffer::read_string_with_ub4_length() {
  auto presence = read_ub4();
  if (!presence) return fail(std::move(presence.error()));
  if (*presence == 0) return std::optional<std::string>();
  return read_string_with_length();
}

}  // namespace tidewire
