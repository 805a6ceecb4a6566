#pragma once

// The AWS event-stream framing (application/vnd.amazon.eventstream): each
// message is a prelude (total length, headers length, CRC32 of those eight
// bytes), typed headers, a payload and a CRC32 of everything before it. Bytes
// may arrive in pieces of any size; a message is released only once it is
// whole and both checksums match. Each byte is checksummed once, as it
// arrives.

#include <cstdint>
#include <memory>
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
// shape when decoded), header values and payload read in place. The frame
// lies in a block of storage the decoder shares among many messages, so a
// message costs no allocation of its own and stays valid on its own.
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
  EventStreamMessage(std::shared_ptr<const char[]> storage, std::string_view frame, std::size_t headers_size)
      : storage_(std::move(storage)), frame_(frame), headers_size_(headers_size) {}

  // Calls `fn(name, value)` for each string-typed header until it answers false.
  template <class Fn>
  void each_string_header(Fn&& fn) const;

  std::shared_ptr<const char[]> storage_;  // holds frame_
  std::string_view frame_;                 // prelude, header block, payload, checksum
  std::size_t headers_size_ = 0;
};

class EventStreamDecoder {
 public:
  // Appends every message completed by `bytes`; the error text, if any. After
  // an error the decoder refuses all further input: the stream cannot be
  // resynchronised. (No <expected> here: the fuzz build's clang lacks it.)
  std::optional<std::string> feed(std::string_view bytes, std::vector<EventStreamMessage>& out);
  // No partial message is pending (after an error, the failed one is).
  bool at_boundary() const { return pending_size() == 0 && !failed_; }

 private:
  // Reads the prelude at the start of `frame` (at least twelve bytes): its
  // announced lengths into total_ and headers_size_, and the checksum of its
  // first eight bytes, which the message checksum goes on from, into crc_.
  std::optional<std::string> read_prelude(std::string_view frame);
  std::size_t pending_size() const { return size_ - start_; }
  std::string_view pending() const { return {block_.get() + start_, size_ - start_}; }
  // Appends `bytes` to the pending message.
  void stash(std::string_view bytes);
  // Room for `more` bytes after the pending ones: the block is reused when
  // no message points into it any more, else the pending bytes move to a
  // fresh one.
  void make_room(std::size_t more);
  // Hands the pending message, whole and checked, out.
  void release(std::vector<EventStreamMessage>& out);
  // The error, if any, of the message in `frame` (exactly total_ bytes),
  // whose checksum over all but its last four bytes is `crc`.
  std::optional<std::string> check_message(std::string_view frame, std::uint32_t crc) const;

  // Frames handed out, then from start_ the bytes of the message not
  // released yet. Whole messages inside one piece are checked where they lie
  // and copied here once.
  std::shared_ptr<char[]> block_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  std::size_t start_ = 0;
  std::uint32_t total_ = 0;  // the pending message's length; 0 until its prelude is read
  std::uint32_t headers_size_ = 0;
  std::uint32_t crc_ = 0;  // the message checksum over the pending message's first crc_done_ bytes
  std::size_t crc_done_ = 0;
  std::optional<std::string> failed_;
};

// One encoded message with string headers, for tests and tools.
std::string encode_event_stream_message(const std::vector<std::pair<std::string, std::string>>& headers,
                                        std::string_view payload);

}  // namespace zevrindb::aws
