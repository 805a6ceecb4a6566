/*
 * Cuts outgoing messages into packets and puts incoming ones back together. PacketChannel buffers
 * both directions, and one transport read may bring in bytes of later packets, which wait there
 * for the next receive. MessageReader sits on top: begin opens a message, and the decoding reads
 * pull in further packets through refill until enough bytes are there or the end-of-message bit
 * has been seen.
 */
#include "packet.hpp"

#include <openssl/crypto.h>

#include "text.hpp"

namespace tds::detail {

void PacketChannel::send(std::uint8_t type, std::span<const std::uint8_t> payload, bool sensitive) {
  // Each packet spends 8 bytes on its header: at a size of 4096, a payload of 5000 bytes goes out
  // as 4088 and 912.
  const std::size_t room = packet_size_ - 8;
  std::size_t offset = 0;
  std::uint8_t packet_id = 1;
  out_.clear();
  // The test stands at the end so that an empty payload still sends one packet, a bare header
  // marked as last.
  do {
    const std::size_t chunk = std::min(room, payload.size() - offset);
    const bool last = offset + chunk == payload.size();
    const std::size_t length = chunk + 8;
    out_.push_back(type);
    out_.push_back(last ? 0x01 : 0x00);
    // The length is big-endian and includes the header, so 4096 is written as 10 00.
    out_.push_back(static_cast<std::uint8_t>(length >> 8));
    out_.push_back(static_cast<std::uint8_t>(length));
    out_.push_back(0);
    out_.push_back(0);
    // The id restarts at 1 for each message and wraps from 255 to 0.
    out_.push_back(packet_id++);
    out_.push_back(0);
    out_.insert(out_.end(), payload.begin() + static_cast<std::ptrdiff_t>(offset),
                payload.begin() + static_cast<std::ptrdiff_t>(offset + chunk));
    offset += chunk;
    // Large requests go out in batches so memory stays bounded and progress is visible.
    if (out_.size() >= 65536 || last) {
      try {
        transport_.write(out_);
      } catch (...) {
        if (sensitive) OPENSSL_cleanse(out_.data(), out_.size());
        throw;
      }
      // The wipe must precede clear, after which size() is 0 and nothing would be overwritten.
      if (sensitive) OPENSSL_cleanse(out_.data(), out_.size());
      out_.clear();
    }
  } while (offset < payload.size());
}

void PacketChannel::fill(std::size_t need) {
  if (in_len_ - in_pos_ >= need) return;
  if (in_pos_ > 0) {
    // Moving the unread bytes to the front frees the rest of the buffer. The largest need is a
    // 65527-byte body, which fits in its 65536 bytes.
    std::memmove(in_.data(), in_.data() + in_pos_, in_len_ - in_pos_);
    in_len_ -= in_pos_;
    in_pos_ = 0;
  }
  while (in_len_ < need) {
    in_len_ += transport_.read(std::span(in_.data() + in_len_, in_.size() - in_len_));
  }
}

PacketHeader PacketChannel::peek_header() {
  fill(8);
  const std::uint8_t* h = in_.data() + in_pos_;
  return PacketHeader{h[0], h[1], static_cast<std::uint16_t>((h[2] << 8) | h[3])};
}

PacketHeader PacketChannel::receive(std::vector<std::uint8_t>& payload) {
  const PacketHeader header = peek_header();
  if (header.length < 8) fail_malformed("packet length {} is shorter than its header", header.length);
  in_pos_ += 8;
  const std::size_t body = header.length - 8u;
  fill(body);
  payload.insert(payload.end(), in_.begin() + static_cast<std::ptrdiff_t>(in_pos_),
                 in_.begin() + static_cast<std::ptrdiff_t>(in_pos_ + body));
  in_pos_ += body;
  return header;
}

void MessageReader::begin(std::uint8_t expected_type) {
  buf_.clear();
  pos_ = 0;
  const PacketHeader header = channel_.receive(buf_);
  if (header.type != expected_type) {
    fail_malformed("expected a packet of type {:#04x} from the server, got {:#04x}", expected_type, header.type);
  }
  type_ = header.type;
  eom_ = header.end_of_message();
}

void MessageReader::pull() {
  if (pos_ > 0) {
    // Dropping the consumed bytes keeps the buffer small, but it moves the rest, which is why
    // views from bytes() end with the next read.
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }
  const PacketHeader header = channel_.receive(buf_);
  if (header.type != type_) {
    fail_malformed("packet type changed from {:#04x} to {:#04x} inside one message", type_, header.type);
  }
  eom_ = header.end_of_message();
}

void MessageReader::refill(std::size_t n) {
  while (buf_.size() - pos_ < n) {
    if (eom_) fail_malformed("the response ended in the middle of a token ({} more bytes expected)", n);
    pull();
  }
}

bool MessageReader::at_end() {
  // A loop is needed because a packet may carry no payload and still not be the last one.
  while (pos_ == buf_.size()) {
    if (eom_) return true;
    pull();
  }
  return false;
}

std::string MessageReader::b_varchar() {
  const std::size_t chars = u8();
  return utf16le_to_utf8(bytes(chars * 2));
}

std::string MessageReader::us_varchar() {
  const std::size_t chars = u16();
  return utf16le_to_utf8(bytes(chars * 2));
}

}  // namespace tds::detail
