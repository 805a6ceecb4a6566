#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tidewire/bytes.hpp"

namespace tidewire::detail {

// One "-----BEGIN <label>-----" ... "-----END <label>-----" block, decoded.
struct PemBlock {
  std::string label;
  Bytes der;
};

// Every block of `text` in order. A block whose base64 does not decode, or
// that has no end line, is skipped.
std::vector<PemBlock> parse_pem(std::string_view text);

}  // namespace tidewire::detail
