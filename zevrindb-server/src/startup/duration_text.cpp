#include "startup/duration_text.hpp"

#include <cstdint>

namespace zevrindb::server {

namespace {

// `whole` units and `fraction` of the next `scale` parts, trailing zeros cut.
std::string decimal(std::uint64_t whole, std::uint64_t fraction, std::uint64_t scale, const char* unit) {
  std::string text = std::to_string(whole);
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    digits.insert(0, std::to_string(scale).size() - 1 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    text += '.';
    text += digits;
  }
  return text + unit;
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds duration) {
  if (duration.count() <= 0) return "0ns";
  const auto nanos = static_cast<std::uint64_t>(duration.count());
  constexpr std::uint64_t kSecond = 1'000'000'000;
  constexpr std::uint64_t kMilli = 1'000'000;
  constexpr std::uint64_t kMicro = 1'000;
  if (nanos >= kSecond) return decimal(nanos / kSecond, nanos % kSecond, kSecond, "s");
  if (nanos >= kMilli) return decimal(nanos / kMilli, nanos % kMilli, kMilli, "ms");
  if (nanos >= kMicro) return decimal(nanos / kMicro, nanos % kMicro, kMicro, "\u00b5s");
  return decimal(nanos, 0, 1, "ns");
}

}  // namespace zevrindb::server
