#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tidewire/bytes.hpp"
#include "tidewire/config.hpp"
#include "tidewire/error.hpp"

namespace tidewire {

// The CONNECT packet that opens the exchange with the listener.
struct ConnectMessage {
  // Descriptors longer than this travel in a DATA packet after the CONNECT packet.
  static constexpr std::size_t kMaxInlineDescriptor = 230;
  static constexpr std::uint16_t kConnectDataOffset = 74;

  std::string connect_string;
  std::uint32_t sdu = 8192;
  std::uint32_t tdu = 65535;
  std::uint32_t connect_flags_1 = 0;
  std::uint32_t connect_flags_2 = 1;
  std::uint16_t version = 319;
  std::uint16_t lowest_version = 300;
  std::uint16_t service_options = 0x0401;
  std::uint16_t protocol_characteristics = 0x4F98;
  std::uint8_t connect_flags = 0x84;

  static ConnectMessage from_config(const Config& config);

  struct Packets {
    Bytes connect;
    std::optional<Bytes> continuation;
  };
  Result<Bytes> build() const;
  Result<Packets> build_with_continuation() const;

 private:
  Result<Bytes> build_connect(bool with_descriptor) const;
};

}  // namespace tidewire
