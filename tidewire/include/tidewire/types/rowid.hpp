#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tidewire {

// Oracle's extended row identifier.
struct RowId {
  std::uint32_t rba = 0;           // data object number
  std::uint16_t partition_id = 0;  // relative file number
  std::uint32_t block_num = 0;
  std::uint16_t slot_num = 0;  // row within the block

  // The 18-character base-64 text; none when every field is 0.
  std::optional<std::string> to_string() const;

  bool operator==(const RowId&) const = default;
};

}  // namespace tidewire
