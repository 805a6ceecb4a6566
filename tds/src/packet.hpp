#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "failure.hpp"
#include "transport.hpp"

namespace tds::detail {

enum PacketType : std::uint8_t {
  kSqlBatch = 0x01,
  kRpc = 0x03,
  kReply = 0x04,
  kAttention = 0x06,
  kLogin7 = 0x10,
  kSspi = 0x11,
  kPrelogin = 0x12,
};

struct PacketHeader {
  std::uint8_t type = 0;
  std::uint8_t status = 0;
  std::uint16_t length = 0;
  bool end_of_message() const { return (status & 0x01) != 0; }
};

// Splits messages into packets on the way out and reads packets on the way in.
class PacketChannel {
 public:
  explicit PacketChannel(Transport& transport) : transport_(transport) {}

  void set_packet_size(std::uint32_t size) { packet_size_ = size; }
  std::uint32_t packet_size() const { return packet_size_; }

  // Writes one message; `sensitive` wipes the packet buffer afterwards.
  void send(std::uint8_t type, std::span<const std::uint8_t> payload, bool sensitive = false);
  // Reads one packet's header and appends its payload to `payload`.
  PacketHeader receive(std::vector<std::uint8_t>& payload);
  // The next packet's header, left unread.
  PacketHeader peek_header();
  bool buffered() const { return in_pos_ < in_len_; }

 private:
  void fill(std::size_t need);

  Transport& transport_;
  std::uint32_t packet_size_ = 4096;
  std::vector<std::uint8_t> out_;
  std::vector<std::uint8_t> in_ = std::vector<std::uint8_t>(65536);
  std::size_t in_pos_ = 0;
  std::size_t in_len_ = 0;
};

// The payload of one server message, pulled packet by packet as decoding asks
// for bytes. Every read is bounds-checked against what the message holds.
class MessageReader {
 public:
  explicit MessageReader(PacketChannel& channel) : channel_(channel) {}

  // Starts a message: reads its first packet and checks the packet type.
  // The reads below are forced inline: decoding a value is a few of them.
  void begin(std::uint8_t expected_type);
  bool at_end();  // all of the message consumed

  [[gnu::always_inline]] void need(std::size_t n) {
    if (buf_.size() - pos_ < n) [[unlikely]]
      refill(n);
  }
  [[gnu::always_inline]] std::uint8_t u8() {
    need(1);
    return buf_[pos_++];
  }
  [[gnu::always_inline]] std::uint16_t u16() { return static_cast<std::uint16_t>(le(2)); }
  [[gnu::always_inline]] std::uint32_t u32() { return static_cast<std::uint32_t>(le(4)); }
  std::uint64_t u64() { return le(8); }
  [[gnu::always_inline]] std::uint64_t le(std::size_t n) {
    need(n);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(buf_[pos_ + i]) << (8 * i);
    pos_ += n;
    return v;
  }
  // A view valid until the next read.
  [[gnu::always_inline]] std::span<const std::uint8_t> bytes(std::size_t n) {
    need(n);
    std::span<const std::uint8_t> out(buf_.data() + pos_, n);
    pos_ += n;
    return out;
  }
  void skip(std::size_t n) { bytes(n); }
  std::string b_varchar();   // 1-byte character count, UTF-16LE
  std::string us_varchar();  // 2-byte character count, UTF-16LE

 private:
  void pull();
  void refill(std::size_t n);

  PacketChannel& channel_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::uint8_t type_ = 0;
  bool eom_ = true;
};

// Little-endian building of request payloads.
struct Writer {
  std::vector<std::uint8_t>& out;
  void u8(std::uint8_t v) { out.push_back(v); }
  void u16(std::uint16_t v) { le(v, 2); }
  void u32(std::uint32_t v) { le(v, 4); }
  void u64(std::uint64_t v) { le(v, 8); }
  void le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void bytes(std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }
  void put_u16_at(std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  void put_u32_at(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  }
};

}  // namespace tds::detail
