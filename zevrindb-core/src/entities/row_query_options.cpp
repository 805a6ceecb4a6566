#include <array>

#include <fmt/format.h>

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/json/reader.hpp"

namespace zevrindb::core {

namespace {

constexpr std::array<std::string_view, 5> kKeys = {"page", "page_size", "sort", "filters", "skip_count"};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a blank, "%XX" a byte; a "%" without two hex digits stays.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A failure of the value of `key`; an empty key for one of the whole query.
json::JsonError error_at(std::string_view key, std::string message) {
  json::JsonError error;
  error.message = std::move(message);
  error.path = key;
  return error;
}

// Decimal u32 as the standard parser reads it: an optional "+", then digits.
std::expected<std::uint32_t, std::string> parse_u32(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  std::size_t i = text.front() == '+' ? 1 : 0;
  if (i == text.size()) return std::unexpected("invalid digit found in string");
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::unexpected("invalid digit found in string");
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (value > 0xFFFFFFFFu) return std::unexpected("number too large to fit in target type");
  }
  return static_cast<std::uint32_t>(value);
}

std::expected<bool, std::string> parse_bool(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::unexpected("provided string was not `true` or `false`");
}

}  // namespace

std::expected<RowQueryOptions, json::JsonError> RowQueryOptions::from_query_string(std::string_view query) {
  RowQueryOptions options;
  std::array<bool, kKeys.size()> seen{};
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string key = form_decode(pair.substr(0, eq));
    const std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));

    std::size_t index = 0;
    while (index < kKeys.size() && kKeys[index] != key) ++index;
    if (index == kKeys.size()) continue;
    if (seen[index]) return std::unexpected(error_at({}, fmt::format("duplicate field `{}`", key)));
    seen[index] = true;

    switch (index) {
      case 0:
      case 1: {
        auto number = parse_u32(value);
        if (!number) return std::unexpected(error_at(key, std::move(number.error())));
        (index == 0 ? options.page : options.page_size) = *number;
        break;
      }
      case 2:
        // A query value is a string, never the list that "sort" holds.
        return std::unexpected(error_at(key, "invalid type: string, expected a sequence"));
      case 3: {
        if (value.empty()) break;
        auto filters = json::from_text<std::vector<Filter>>(value);
        if (!filters) {
          json::detail::ReadFailure failure{std::move(filters.error())};
          failure.prepend_key(key);
          return std::unexpected(std::move(failure.error));
        }
        options.filters = std::move(*filters);
        break;
      }
      case 4: {
        auto flag = parse_bool(value);
        if (!flag) return std::unexpected(error_at(key, std::move(flag.error())));
        options.skip_count = *flag;
        break;
      }
    }
  }
  return options;
}

}  // namespace zevrindb::core
