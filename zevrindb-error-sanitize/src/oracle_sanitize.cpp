/*
 * Renders Oracle client errors as text and decides whether one means that the connection is lost.
 * Oci and Dpi errors carry a message and a code, while Other carries free text, and the functions
 * here branch on that difference.
 */
#include "zevrindb/error_sanitize/oracle_sanitize.hpp"

#include <algorithm>

namespace zevrindb::error_sanitize {

namespace {

bool is_database_error(const OracleError& error) {
  return error.kind == OracleErrorKind::Oci || error.kind == OracleErrorKind::Dpi;
}

}  // namespace

std::string OracleError::display() const {
  switch (kind) {
    case OracleErrorKind::Oci:
      return "OCI Error: " + message;
    case OracleErrorKind::Dpi:
      return "DPI Error: " + message;
    case OracleErrorKind::Other:
      return text;
  }
  return text;
}

std::optional<std::uint32_t> OracleError::dpi_number() const {
  // Reads "DPI-1010: text" as 1010. At least one digit and a colon right after the digits are
  // required; "DPI-: text" and "DPI-1010" give none.
  if (kind != OracleErrorKind::Dpi || !message.starts_with("DPI-")) return std::nullopt;
  std::uint64_t value = 0;
  std::size_t pos = 4;
  for (; pos < message.size() && message[pos] >= '0' && message[pos] <= '9'; ++pos) {
    // Capping at 2^32 keeps the 64-bit product from overflowing on long digit runs, and the capped
    // value still fails the range test below.
    value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(message[pos] - '0'), 1ull << 32);
  }
  if (pos == 4 || pos == message.size() || message[pos] != ':' || value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::string sanitize_oracle_error(const OracleError& error, SanitizeMode mode) {
  if (mode == SanitizeMode::Raw || !is_database_error(error)) return error.display();
  return error.message;
}

bool is_dead_oracle_error(const OracleError& error) {
  // A readable DPI number decides alone; ora_code is then not looked at.
  if (const auto dpi = error.dpi_number()) return *dpi == 1010 || *dpi == 1080;
  if (!is_database_error(error)) return false;
  constexpr std::int32_t kLostConnection[] = {28, 1092, 2396, 2399, 3113, 3114, 12537, 12547, 12570, 12571};
  return std::ranges::find(kLostConnection, error.ora_code) != std::end(kLostConnection);
}

}  // namespace zevrindb::error_sanitize
