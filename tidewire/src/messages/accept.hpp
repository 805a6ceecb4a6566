#pragma once

#include <cstdint>

#include "tidewire/error.hpp"
#include "tidewire/packet.hpp"

namespace tidewire {

// The listener's ACCEPT answer.
struct AcceptMessage {
  static constexpr std::uint16_t kMinimumVersion = 315;
  static constexpr std::uint16_t kOutOfBandOption = 0x0400;
  static constexpr std::uint8_t kNativeEncryptionFlag = 0x10;
  static constexpr std::uint32_t kCheckOutOfBandFlag = 0x00000001;

  std::uint16_t version = 0;
  std::uint16_t service_options = 0;
  // The server takes out-of-band data.
  bool supports_oob = false;
  // The second flags word (version 318 on) asks for the out-of-band check.
  bool asks_oob_check = false;
  // The session data unit the server agreed to; no packet may be longer.
  std::uint32_t sdu = 0;

  static Result<AcceptMessage> parse(const Packet& packet);
};

}  // namespace tidewire
