#pragma once

#include <cstdint>
#include <string_view>

#include "zevrindb/core/entities/mcp_settings.hpp"

namespace zevrindb::sdk::detail {

inline constexpr std::string_view kMcpTarget = "zevrindb_sdk::mcp";
inline constexpr std::string_view kMcpNamespace = "shared";

// Computed in 64 bits: 50 MB already needs more than 25 bits.
inline std::uint64_t mcp_limit_bytes(std::uint32_t max_size_mb) noexcept {
  return static_cast<std::uint64_t>(max_size_mb) * 1'048'576ULL;
}

}  // namespace zevrindb::sdk::detail
