#pragma once

// The AWS event-stream framing (application/vnd.amazon.eventstream): each
// message is a prelude (total length, headers length, CRC32 of those eight
// bytes), typed headers, a payload and a CRC32 of everything before it. Bytes
// may arrive in pieces of any size; a message is released only once it is
// whole and both checksums match. Each byte is checksummed once, as it
// arrives.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zevrindb::aws {

inline constexpr std::size_t kEventStreamMaxHeaders = 128 * 1024;
inline constexpr std::size_t kEventStreamMaxPayload = 16 * 1024 * 1024;

class EventStreamDecoder;

// One message: its whole frame as it came (the header block checked for
// shape when decoded), header values and payload read in place.
class EventStreamMessage {
 public:
  EventStreamMessage() = default;

  // The value of a string-typed header (":event-type", ":message-type",
  // ...); headers of other types are passed over.
  std::optional<std::string_view> header(std::string_view name) const;
  // Every string-typed header in order, for tests and tools.
  std::vector<std::pair<std::string_view, std::string_view>> headers() const;
  std::string_view payload() const;

 private:
  friend class EventStreamDecoder;
  EventStreamMessage(std::string frame, std::size_t headers_size)
      : frame_(std::move(frame)), headers_size_(headers_size) {}

  // Calls `fn(name, value)` for each string-typed header until it answers false.
  template <class Fn>
  void each_string_header(Fn&& fn) const;

  std::string frame_;  // prelude, header block, payload, checksum
  std::size_t headers_size_ = 0;
};

class EventStreamDecoder {
 public:
  // Appends every message completed by `bytes`; the error text, if any. After
  // an error the decoder refuses all further input: the stream cannot be
  // resynchronised. (No <expected> here: the fuzz build's clang lacks it.)
  std::optional<std::string> feed(std::string_view bytes, std::vector<EventStreamMessage>& out);
  // No partial message is pending (after an error, the failed one is).
  bool at_boundary() const { return pending_.empty() && !failed_; }

 private:
  // Reads the prelude at the start of `frame` (at least twelve bytes): its
  // announced lengths into total_ and headers_size_, and the checksum of its
  // first eight bytes, which the message checksum goes on from, into crc_.
  std::optional<std::string> read_prelude(std::string_view frame);
  void reserve_pending();
  // The error, if any, of the message in `frame` (exactly total_ bytes),
  // whose checksum over all but its last four bytes is `crc`.
  std::optional<std::string> check_message(std::string_view frame, std::uint32_t crc) const;

  // The bytes of a message that is not whole yet; whole messages inside one
  // piece are decoded where they lie.
  std::string pending_;
  std::uint32_t total_ = 0;  // the pending message's length; 0 until its prelude is read
  std::uint32_t headers_size_ = 0;
  std::uint32_t crc_ = 0;  // the message checksum over pending_'s first crc_done_ bytes
  std::size_t crc_done_ = 0;
  std::optional<std::string> failed_;
};

// One encoded message with string headers, for tests and tools.
std::string encode_event_stream_message(const std::vector<std::pair<std::string, std::string>>& headers,
                                        std::string_view payload);

}  // namespace zevrindb::aws
