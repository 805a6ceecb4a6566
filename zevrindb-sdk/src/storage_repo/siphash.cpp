/*
 * Computes a keyed hash over input that arrives in pieces of any size. write gathers bytes into
 * 8-byte little-endian blocks and mixes each into four state words, carrying up to seven leftover
 * bytes to the next call; finish closes the hash. How the input is split does not affect the
 * result.
 */
#include "storage_repo/siphash.hpp"

#include <bit>
#include <cstring>

namespace zevrindb::sdk::detail {

namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1) noexcept
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t block) noexcept {
  State s{v0_, v1_, v2_, v3_ ^ block};
  s.round();
  v0_ = s.v0 ^ block;
  v1_ = s.v1;
  v2_ = s.v2;
  v3_ = s.v3;
}

void SipHasher13::write(std::string_view bytes) noexcept {
  length_ += bytes.size();
  std::size_t i = 0;
  while (tail_length_ != 0 && i < bytes.size()) {
    // The cast to an unsigned byte keeps a negative char from sign-extending over the higher
    // bytes. With 3 bytes waiting, the next one lands at bit 24.
    tail_ |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[i++])) << (8 * tail_length_);
    if (++tail_length_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_length_ = 0;
    }
  }
  // The whole blocks, with the state kept in registers: a large document's
  // hash is mostly this loop.
  State s{v0_, v1_, v2_, v3_};
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t block;
    std::memcpy(&block, bytes.data() + i, sizeof block);
    if constexpr (std::endian::native == std::endian::big) block = std::byteswap(block);
    s.v3 ^= block;
    s.round();
    s.v0 ^= block;
  }
  v0_ = s.v0;
  v1_ = s.v1;
  v2_ = s.v2;
  v3_ = s.v3;
  for (; i < bytes.size(); ++i) {
    tail_ |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[i])) << (8 * tail_length_++);
  }
}

std::uint64_t SipHasher13::finish() const noexcept {
  // The tail holds at most 7 bytes here, so the top byte is free for the length modulo 256. The
  // rounds run on a copy of the state, so more input can still be written afterwards.
  const std::uint64_t last = (length_ << 56) | tail_;
  State s{v0_, v1_, v2_, v3_ ^ last};
  s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace zevrindb::sdk::detail
