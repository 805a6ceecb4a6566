#pragma once

// The AWS event-stream framing (application/vnd.amazon.eventstream): each
// message is a prelude (total length, headers length, CRC32 of those eight
// bytes), typed headers, a payload and a CRC32 of everything before it. Bytes
// may arrive in pieces of any size; a message is released only once it is
// whole and both checksums match.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zevrindb::aws {

inline constexpr std::size_t kEventStreamMaxHeaders = 128 * 1024;
inline constexpr std::size_t kEventStreamMaxPayload = 16 * 1024 * 1024;

struct EventStreamMessage {
  // String-typed headers (":event-type", ":message-type", ...); others are
  // checked for shape and left out.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string payload;

  std::optional<std::string_view> header(std::string_view name) const;
};

class EventStreamDecoder {
 public:
  // Appends every message completed by `bytes`; the error text, if any. After
  // an error the decoder refuses all further input: the stream cannot be
  // resynchronised. (No <expected> here: the fuzz build's clang lacks it.)
  std::optional<std::string> feed(std::string_view bytes, std::vector<EventStreamMessage>& out);
  // No partial message is pending.
  bool at_boundary() const { return buffer_.size() == start_; }

 private:
  // A whole message, none when more bytes are needed; `error` set on failure.
  std::optional<EventStreamMessage> next(std::optional<std::string>& error);

  std::string buffer_;
  std::size_t start_ = 0;
  std::optional<std::string> failed_;
};

// One encoded message with string headers, for tests and tools.
std::string encode_event_stream_message(const std::vector<std::pair<std::string, std::string>>& headers,
                                        std::string_view payload);

}  // namespace zevrindb::aws
