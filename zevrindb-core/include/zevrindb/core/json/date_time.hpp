#pragma once

// RFC 3339 date-times in UTC, as records write them: "2024-05-01T12:30:45Z",
// with a fraction only when the sub-second part is not zero, and then the
// fewest of 3, 6 or 9 digits that are exact (".120", ".120500", ".120500001").
// Audit entries end with "Z", vault and MCP records with "+00:00".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

using UtcTimestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

}  // namespace zevrindb::core

namespace zevrindb::core::json {

enum class UtcSuffix : std::uint8_t { Z, PlusZero };

// The longest text: "9999-12-31T23:59:59.999999999+00:00".
inline constexpr std::size_t kMaxDateTimeLength = 35;

// Writes into `out` (at least kMaxDateTimeLength bytes) and returns the length.
// Years outside 0000..9999 cannot occur: the timestamp type spans 1677..2262.
std::size_t format_date_time(UtcTimestamp time, UtcSuffix suffix, char* out) noexcept;
std::string format_date_time(UtcTimestamp time, UtcSuffix suffix);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" ("t" and "z" in lower
// case too) and converts the offset to UTC. Digits of the fraction beyond the
// ninth are dropped. None for anything else, for an impossible date or time,
// and for instants the timestamp type cannot hold.
std::optional<UtcTimestamp> parse_date_time(std::string_view text);

// Member codec for record tables: a JSON string in the form above.
template <UtcSuffix S>
struct DateTimeCodec {
  static void write(Writer& w, const UtcTimestamp& time);
  static void read(Reader& r, UtcTimestamp& time);
};

}  // namespace zevrindb::core::json
