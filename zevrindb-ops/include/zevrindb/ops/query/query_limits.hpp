#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "zevrindb/core/entities/storage_models/profile_settings.hpp"

namespace zevrindb::ops::query {

// The query engine's limits. The engine object holds one copy with these
// defaults; every QueryEngine starts from a copy of it.
struct QueryLimits {
  static constexpr std::uint64_t kDefaultResultBytes = 64ULL * 1024 * 1024;

  // Handed unchanged to `execute_with_limits`: drivers stop reading rows once
  // their compact JSON passes it. The default bounds what one interactive
  // result holds in memory, whatever its rows' width.
  std::optional<std::uint64_t> max_result_bytes = kDefaultResultBytes;
  // Time allowed for one driver call.
  std::chrono::nanoseconds timeout = std::chrono::seconds(30);
  // Time a statement gets after its deadline (the cancel sent at once) to
  // end before it and its session's connection are given up.
  std::chrono::nanoseconds cancel_grace = std::chrono::seconds(1);
  // Longest accepted statement text, in bytes.
  std::size_t max_query_bytes = 1'000'000;
  // Rows kept when the driver applied a row limit.
  std::uint32_t select_limit = 1000;
  // Row ceiling handed to the driver.
  std::uint32_t max_rows = core::kMaxSelectLimit;
  bool read_only_rail = false;

  friend bool operator==(const QueryLimits&, const QueryLimits&) = default;
};

}  // namespace zevrindb::ops::query
