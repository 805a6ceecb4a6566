#pragma once

// The reading of the options' enumerations and of the options' tag.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core::connection_detail {

// "unknown variant `x`, expected `a` or `b`" / "..., expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view found, std::span<const std::string_view> spellings);

// The spelling as a string, or a one-key object whose value is null or {};
// any other JSON type fails "invalid type: {found}, expected string or map".
std::size_t read_option_enum_index(json::Reader& r, std::string_view enumeration,
                                   std::span<const std::string_view> spellings);

template <typename E, std::size_t N>
void read_option_enum(json::Reader& r, E& out, const json::EnumSpellings<E, N>& spellings) {
  out = static_cast<E>(read_option_enum_index(r, spellings.name, spellings.spellings));
}

}  // namespace zevrindb::core::connection_detail
