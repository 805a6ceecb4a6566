#pragma once

// The event-stream decoder's properties: any bytes, split anywhere, decode to
// the same messages and the same verdict as in one piece; never a crash.

#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/aws/event_stream.hpp"

namespace zevrindb::fuzz {

struct EventStreamOutcome {
  std::vector<std::string> messages;  // headers and payload, flattened
  bool failed = false;
  bool at_boundary = true;

  bool operator==(const EventStreamOutcome&) const = default;
};

inline EventStreamOutcome decode_in_pieces(std::string_view input, std::size_t piece) {
  aws::EventStreamDecoder decoder;
  std::vector<aws::EventStreamMessage> messages;
  EventStreamOutcome out;
  for (std::size_t at = 0; at < input.size() && !out.failed; at += piece) {
    out.failed = decoder.feed(input.substr(at, piece), messages).has_value();
  }
  for (const auto& message : messages) {
    std::string flat;
    for (const auto& [name, value] : message.headers()) flat += std::string(name) + "=" + std::string(value) + ";";
    out.messages.push_back(flat + "|" + std::string(message.payload()));
  }
  out.at_boundary = decoder.at_boundary();
  return out;
}

// "" when the properties hold, else what broke.
inline std::string check_event_stream(std::string_view input) {
  const EventStreamOutcome whole = decode_in_pieces(input, input.size() + 1);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{16 << 10}}) {
    if (!(decode_in_pieces(input, piece) == whole))
      return "pieces of " + std::to_string(piece) + " bytes decode differently";
  }
  return "";
}

}  // namespace zevrindb::fuzz
