#pragma once

// SipHash-1-3 (one compression round per block, three finalisation rounds)
// with a 128-bit key, fed in pieces.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zevrindb::sdk::detail {

class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;

  void write(std::string_view bytes) noexcept;
  std::uint64_t finish() const noexcept;

 private:
  void compress(std::uint64_t block) noexcept;

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;       // bytes not yet forming a full block, little-endian
  std::size_t tail_length_ = 0;  // how many of them
  std::uint64_t length_ = 0;     // every byte written
};

}  // namespace zevrindb::sdk::detail
