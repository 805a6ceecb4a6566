#include "utils/utf8.hpp"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace zevrin_secrets_manager_core::utils {
namespace {

bool continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

// Reports the first bad sequence the way the error texts expect: its start, and
// how many bytes of it were examined before it went wrong (none when the input
// ended first).
std::optional<std::string> utf8_error(std::string_view text) {
  const auto* v = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t len = text.size();
  std::size_t i = 0;
  while (i < len) {
    // Eight ASCII bytes at a time: answers are mostly base64.
    std::uint64_t word = 0;
    while (len - i >= sizeof word && (std::memcpy(&word, v + i, sizeof word), (word & 0x8080808080808080ULL) == 0)) {
      i += sizeof word;
    }
    if (i == len) break;
    const std::size_t start = i;
    const std::uint8_t first = v[i];
    auto invalid = [&](std::size_t n) {
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", n, start);
    };
    auto incomplete = [&] { return fmt::format("incomplete utf-8 byte sequence from index {}", start); };
    if (first < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    if (first >= 0xC2 && first <= 0xDF)
      width = 2;
    else if (first >= 0xE0 && first <= 0xEF)
      width = 3;
    else if (first >= 0xF0 && first <= 0xF4)
      width = 4;
    else
      return invalid(1);

    if (i + 1 >= len) return incomplete();
    const std::uint8_t second = v[i + 1];
    bool second_ok = false;
    switch (width) {
      case 2:
        second_ok = continuation(second);
        break;
      case 3:
        second_ok = (first == 0xE0)   ? (second >= 0xA0 && second <= 0xBF)
                    : (first == 0xED) ? (second >= 0x80 && second <= 0x9F)
                                      : continuation(second);
        break;
      default:
        second_ok = (first == 0xF0)   ? (second >= 0x90 && second <= 0xBF)
                    : (first == 0xF4) ? (second >= 0x80 && second <= 0x8F)
                                      : continuation(second);
    }
    if (!second_ok) return invalid(1);
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= len) return incomplete();
      if (!continuation(v[i + k])) return invalid(k);
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace zevrin_secrets_manager_core::utils
