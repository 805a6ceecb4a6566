#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

namespace zevrindb::driver_dynamodb {

// The whole text as a decimal integer of type T: an optional "+" or "-", then
// digits only; overflow fails.
template <std::signed_integral T>
std::optional<T> decimal_integer(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  T value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace zevrindb::driver_dynamodb
