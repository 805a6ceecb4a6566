#pragma once

#include <cstdint>
#include <utility>

#include "tidewire/buffer/write_buffer.hpp"

namespace tidewire {

// Chains the writes of a request and keeps the first failure, so that long
// fixed layouts read as the sequence they are.
class WriteSteps {
 public:
  explicit WriteSteps(WriteBuffer& buf) : buf_(buf) {}
  WriteSteps& u8(std::uint8_t v) {
    return run([&] { return buf_.write_u8(v); });
  }
  WriteSteps& u16(std::uint16_t v) {
    return run([&] { return buf_.write_u16_be(v); });
  }
  WriteSteps& u64(std::uint64_t v) {
    return run([&] { return buf_.write_u64_be(v); });
  }
  WriteSteps& ub2(std::uint16_t v) {
    return run([&] { return buf_.write_ub2(v); });
  }
  WriteSteps& ub4(std::uint32_t v) {
    return run([&] { return buf_.write_ub4(v); });
  }
  WriteSteps& ub8(std::uint64_t v) {
    return run([&] { return buf_.write_ub8(v); });
  }
  WriteSteps& bytes(ByteView v) {
    return run([&] { return buf_.write_bytes(v); });
  }
  WriteSteps& bytes_with_length(ByteView v) {
    return run([&] { return buf_.write_bytes_with_length(v); });
  }
  Status done() { return std::move(status_); }

 private:
  template <typename F>
  WriteSteps& run(F step) {
    if (status_) status_ = step();
    return *this;
  }
  WriteBuffer& buf_;
  Status status_;
};

}  // namespace tidewire
