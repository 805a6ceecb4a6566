#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "tidewire/bytes.hpp"
#include "tidewire/secret.hpp"

namespace tidewire {

// The session's TTC capabilities: what the client announces and what was
// agreed with the server.
struct Capabilities {
  static constexpr std::uint8_t kFieldVersionIndex = 7;
  static constexpr std::uint8_t kDefaultFieldVersion = 24;

  std::array<std::uint8_t, 53> compile_caps = initial_compile_caps();
  std::array<std::uint8_t, 11> runtime_caps = {2, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0};
  // The logon's combo key, once the logon finished.
  std::optional<SecretBytes> combo_key;
  std::uint32_t sdu = 8192;
  std::uint32_t max_string_size = 4000;
  std::uint16_t charset_id = 873;
  std::uint16_t ncharset_id = 2000;
  bool supports_request_boundaries = false;
  std::uint8_t ttc_field_version = kDefaultFieldVersion;

  // Lowers the field version to the server's and notes request boundaries.
  void adjust_for_server_compile_caps(ByteView server);

  static constexpr std::array<std::uint8_t, 53> initial_compile_caps() {
    std::array<std::uint8_t, 53> caps{};
    constexpr std::pair<int, std::uint8_t> set[] = {
        {0, 0x06},  {4, 0xEA},  {5, 0x18},  {7, 0x18},  {8, 0x01},  {9, 0x01},  {15, 0x29}, {16, 0x90},
        {17, 0x03}, {18, 0x07}, {19, 0x03}, {21, 0x01}, {23, 0xCF}, {26, 0x04}, {27, 0x01}, {31, 0x10},
        {34, 0x0C}, {35, 0x20}, {37, 0xB8}, {39, 0x08}, {40, 0x44}, {42, 0x05}, {44, 0x3E}, {52, 0x03}};
    for (auto [index, value] : set) caps[static_cast<std::size_t>(index)] = value;
    return caps;
  }
};

}  // namespace tidewire
