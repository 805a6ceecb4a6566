/*
 * Decodes and encodes binary messages made of a 12-byte prelude, a header block, a payload and a
 * 4-byte checksum, with big-endian numbers. feed() accepts pieces cut at any point, appends each
 * finished message to the output and keeps an unfinished tail in a block. Released messages are
 * views into that block and share its ownership, so the decoder may not move or overwrite bytes
 * while others hold it. A nonzero total_ means the prelude of the current message has been read.
 * The first error is kept and ends decoding for good.
 */
#include "zevrindb/aws/event_stream.hpp"

#include <algorithm>
#include <cstring>

#include "crc32.hpp"

namespace zevrindb::aws {

namespace {

// Total length, header block length and a checksum over those two, four bytes each.
constexpr std::size_t kPrelude = 12;
constexpr std::size_t kTrailer = 4;
// A pending message is checksummed only once this many new bytes wait, so tiny pieces do not each
// cost a call.
constexpr std::size_t kCrcRun = 16 << 10;
// The most that is reserved up front because a length field asks for it.
constexpr std::size_t kReservedRoom = 1 << 20;
constexpr std::size_t kBlock = 64 << 10;

// Passing an earlier result as the seed continues it, so crc(b, crc(a)) equals the checksum of a
// followed by b.
std::uint32_t crc(std::string_view bytes, std::uint32_t seed = 0) { return crc32_update(seed, bytes); }

// The caller makes sure four bytes exist at that offset. The casts to unsigned char keep bytes
// from 0x80 up from being sign-extended into the higher bits.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
  return (std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24) |
         (std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
}

std::uint16_t be16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                    static_cast<unsigned char>(bytes[at + 1]));
}

void put32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Fixed value sizes by header type; 0 for the length-prefixed ones.
std::optional<std::size_t> fixed_size(unsigned char type) {
  switch (type) {
    case 0:
    case 1:
      return 0;  // bool true / false: no value bytes
    case 2:
      return 1;
    case 3:
      return 2;
    case 4:
      return 4;
    case 5:
    case 8:
      return 8;
    case 9:
      return 16;
    default:
      // walk_headers handles types 6 and 7 before asking, so for it nullopt means an unknown type.
      return std::nullopt;
  }
}

// Walks a header block: `fn(name, type, value)` for each header. The error
// text when the block is malformed; the walk then stops.
template <class Fn>
std::optional<std::string> walk_headers(std::string_view bytes, Fn&& fn) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t name_len = static_cast<unsigned char>(bytes[at]);
    // The name must be followed by at least a type byte: in a 5-byte block a name length of 4
    // needs 1 + 4 + 1 = 6 bytes and is refused.
    if (name_len == 0 || at + 1 + name_len + 1 > bytes.size()) return "malformed header name";
    const std::string_view name = bytes.substr(at + 1, name_len);
    at += 1 + name_len;
    const auto type = static_cast<unsigned char>(bytes[at++]);
    std::size_t len = 0;
    if (type == 6 || type == 7) {
      if (at + 2 > bytes.size()) return "malformed header value";
      len = be16(bytes, at);
      at += 2;
    } else {
      const auto size = fixed_size(type);
      if (!size) return "unknown header type " + std::to_string(type);
      len = *size;
    }
    if (at + len > bytes.size()) return "malformed header value";
    // A callback that returns false ends the walk early, which is not an error.
    if (!fn(name, type, bytes.substr(at, len))) return std::nullopt;
    at += len;
  }
  return std::nullopt;
}

}  // namespace

std::string_view EventStreamMessage::payload() const {
  if (frame_.empty()) return {};
  // With 40 bytes in total and 10 of headers, the payload starts at 22 and is 40 - 12 - 4 - 10 =
  // 14 bytes long.
  return frame_.substr(kPrelude + headers_size_, frame_.size() - kPrelude - kTrailer - headers_size_);
}

template <class Fn>
void EventStreamMessage::each_string_header(Fn&& fn) const {
  // The block passed the walk when it was decoded.
  if (frame_.empty()) return;
  // Only type 7, the string type, reaches fn; other headers are stepped over by returning true.
  walk_headers(
      frame_.substr(kPrelude, headers_size_),
      [&](std::string_view name, unsigned char type, std::string_view value) { return type != 7 || fn(name, value); });
}

// The first header of that name wins. The returned view points into the message's block and must
// not outlive it.
std::optional<std::string_view> EventStreamMessage::header(std::string_view name) const {
  std::optional<std::string_view> found;
  each_string_header([&](std::string_view key, std::string_view value) {
    if (key == name) found = value;
    return !found;
  });
  return found;
}

std::vector<std::pair<std::string_view, std::string_view>> EventStreamMessage::headers() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  each_string_header([&](std::string_view name, std::string_view value) {
    out.emplace_back(name, value);
    return true;
  });
  return out;
}

// Needs at least 12 bytes. It leaves crc_ covering the first 8 of them, so the message checksum
// goes on from byte 8, which takes in the prelude's own checksum.
std::optional<std::string> EventStreamDecoder::read_prelude(std::string_view frame) {
  total_ = be32(frame, 0);
  headers_size_ = be32(frame, 4);
  crc_ = crc(frame.substr(0, 8));
  if (crc_ != be32(frame, 8)) return "prelude checksum mismatch";
  if (headers_size_ > kEventStreamMaxHeaders) return "headers exceed 128 KiB";
  if (total_ < kPrelude + kTrailer + headers_size_) return "message length too short";
  // The check above keeps this unsigned subtraction from wrapping.
  if (total_ - kPrelude - kTrailer - headers_size_ > kEventStreamMaxPayload) return "payload exceeds 16 MiB";
  return std::nullopt;
}

// The crc passed in must cover everything but the last four bytes. The headers are walked once
// with an idle callback, so later readers can ignore the walk's error result.
std::optional<std::string> EventStreamDecoder::check_message(std::string_view frame, std::uint32_t crc) const {
  if (crc != be32(frame, total_ - kTrailer)) return "message checksum mismatch";
  return walk_headers(frame.substr(kPrelude, headers_size_),
                      [](std::string_view, unsigned char, std::string_view) { return true; });
}

// May move the pending bytes, so views taken from pending() before the call are no longer valid
// after it.
void EventStreamDecoder::stash(std::string_view bytes) {
  if (bytes.size() > capacity_ - size_) make_room(bytes.size());
  std::memcpy(block_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

// Takes back the space of released messages or changes to a new block. For a 5 MiB message with
// 200,000 bytes needed, the room is 1 MiB; once 1,100,000 are needed it is 2,200,000.
void EventStreamDecoder::make_room(std::size_t more) {
  const std::size_t pending = pending_size();
  const std::size_t needed = pending + more;
  // Room for the whole message at once, but not on a prelude's word alone
  // for the largest ones; past that, growth by doubling.
  const std::size_t room = std::max(
      {kBlock, needed, std::min<std::size_t>(total_, kReservedRoom), std::min<std::size_t>(2 * needed, total_)});
  // Moving in place is allowed only while no released message shares the block, since its views
  // would change underneath it. The two ranges can overlap, hence memmove.
  if (block_ != nullptr && block_.use_count() == 1 && needed <= capacity_) {
    std::memmove(block_.get(), block_.get() + start_, pending);
  } else {
    auto fresh = std::make_shared_for_overwrite<char[]>(room);
    if (pending != 0) std::memcpy(fresh.get(), block_.get() + start_, pending);
    block_ = std::move(fresh);
    capacity_ = room;
  }
  start_ = 0;
  size_ = pending;
}

// The pending bytes must begin with a whole, checked message. Advancing start_ leaves only what
// follows it pending, and total_ = 0 marks the next prelude as unread.
void EventStreamDecoder::release(std::vector<EventStreamMessage>& out) {
  out.push_back(EventStreamMessage(block_, std::string_view(block_.get() + start_, total_), headers_size_));
  start_ += total_;
  total_ = 0;
}

// Messages completed before an error in the same piece stay in out. After an error the next
// message boundary is unknown, so later calls return the same text and read nothing.
std::optional<std::string> EventStreamDecoder::feed(std::string_view bytes, std::vector<EventStreamMessage>& out) {
  if (failed_) return failed_;
  auto failed = [&](std::string text) {
    failed_ = std::move(text);
    return failed_;
  };
  while (!bytes.empty()) {
    if (pending_size() == 0) {
      // Whole messages are checked straight in the piece and copied once.
      while (bytes.size() >= kPrelude) {
        if (auto error = read_prelude(bytes)) return failed(std::move(*error));
        // Leaves total_ set, which tells the code below that the prelude of this partial message
        // has been read.
        if (bytes.size() < total_) break;
        const std::string_view frame = bytes.substr(0, total_);
        if (auto error = check_message(frame, crc(frame.substr(8, frame.size() - 8 - kTrailer), crc_))) {
          return failed(std::move(*error));
        }
        stash(frame);
        release(out);
        bytes.remove_prefix(frame.size());
      }
      if (bytes.empty()) break;
      // The start of a message the piece does not finish: its prelude, when
      // whole, is read already.
      stash(bytes);
      // Counts the pending bytes already in crc_: read_prelude took the first 8, or nothing yet if
      // the prelude is incomplete.
      crc_done_ = total_ != 0 ? 8 : 0;
      bytes = {};
    } else {
      // Takes no more than the prelude or the message still lacks, so bytes of the next message
      // are never mixed in. With 5 bytes pending and a piece of 100, it takes 7 and then reads the
      // prelude.
      const std::size_t want = total_ != 0 ? total_ : kPrelude;
      const std::size_t take = std::min(want - pending_size(), bytes.size());
      stash(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (total_ == 0 && pending_size() == kPrelude) {
        if (auto error = read_prelude(pending())) return failed(std::move(*error));
        crc_done_ = 8;
      }
    }
    if (total_ == 0) continue;
    // What arrived of a long pending message is checksummed in long runs as
    // it comes; the rest once the message is whole.
    const std::size_t have = pending_size();
    // The trailer holds the checksum and is not part of what it covers.
    const std::size_t covered = std::min<std::size_t>(have, total_ - kTrailer);
    if (have == total_ || covered - crc_done_ >= kCrcRun) {
      crc_ = crc(pending().substr(crc_done_, covered - crc_done_), crc_);
      crc_done_ = covered;
    }
    if (have < total_) continue;
    if (auto error = check_message(pending(), crc_)) return failed(std::move(*error));
    release(out);
  }
  return std::nullopt;
}

// Writes every header as a string. Names must be 1 to 255 bytes and values at most 65535, the
// limits of their length fields. A 4-byte name with a 5-byte value takes 1 + 4 + 1 + 2 + 5 = 13
// bytes; with a 2-byte payload the message is 31 long.
std::string encode_event_stream_message(const std::vector<std::pair<std::string, std::string>>& headers,
                                        std::string_view payload) {
  std::string encoded_headers;
  for (const auto& [name, value] : headers) {
    encoded_headers.push_back(static_cast<char>(name.size()));
    encoded_headers += name;
    encoded_headers.push_back(7);
    encoded_headers.push_back(static_cast<char>((value.size() >> 8) & 0xFF));
    encoded_headers.push_back(static_cast<char>(value.size() & 0xFF));
    encoded_headers += value;
  }
  std::string out;
  put32(out, static_cast<std::uint32_t>(kPrelude + encoded_headers.size() + payload.size() + kTrailer));
  put32(out, static_cast<std::uint32_t>(encoded_headers.size()));
  // The checksum is computed before put32 appends to out, so it covers just the two lengths; the
  // one at the end covers all that precedes it in the same way.
  put32(out, crc(out));
  out += encoded_headers;
  out += payload;
  put32(out, crc(out));
  return out;
}

}  // namespace zevrindb::aws
