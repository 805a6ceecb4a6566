#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "tidewire/bytes.hpp"
#include "tidewire/error.hpp"

namespace tidewire {

// Containers nested deeper than this are refused in both directions, so that
// neither side can exhaust the stack.
inline constexpr std::size_t kOsonMaxDepth = 1000;

// Oracle's binary JSON. Objects keep their members in order.
class OsonDecoder {
 public:
  // Fails with `Protocol` errors; a NUMBER that cannot be decoded becomes null.
  static Result<nlohmann::ordered_json> decode(ByteView image);
};

class OsonEncoder {
 public:
  // Fails with `DataConversion` for a number outside the NUMBER range, a member
  // name longer than 65535 bytes or nesting deeper than `kOsonMaxDepth`.
  static Result<Bytes> encode(const nlohmann::ordered_json& value);
};

// Standard base64 (RFC 4648 alphabet, "=" padding).
std::string base64_encode(ByteView bytes);

}  // namespace tidewire
