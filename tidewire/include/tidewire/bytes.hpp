#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tidewire {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// An immutable byte sequence that several holders may share (a frozen message,
// a LOB locator) without copying.
using SharedBytes = std::shared_ptr<const Bytes>;

}  // namespace tidewire
