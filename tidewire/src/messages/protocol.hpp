#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tidewire/bytes.hpp"
#include "tidewire/capabilities.hpp"
#include "tidewire/constants.hpp"
#include "tidewire/error.hpp"

namespace tidewire {

// The protocol message: the client's name out; the server's banner,
// character sets and capabilities back.
struct ProtocolMessage {
  std::string server_banner;
  std::uint8_t server_version = 0;
  std::uint8_t server_flags = 0;
  std::optional<Bytes> server_compile_caps;
  std::optional<Bytes> server_runtime_caps;

  static Result<Bytes> build_request(bool large_sdu);
  // `payload` starts at the packet's byte 8; `caps` takes what the server says.
  Status parse_response(ByteView payload, Capabilities& caps);
};

}  // namespace tidewire
