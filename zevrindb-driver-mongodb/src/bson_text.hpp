#pragma once

// The display text of BSON values and the cell rule's parts, apart from the
// cell and JSON types. Kept free of <expected>: the conversion's fuzz target
// compiles this with clang.

#include <bson/bson.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zevrindb::driver_mongodb {

// Deeper nesting than this shows as "{ ... }" / "[ ... ]" and fails a JSON
// conversion: a server stores at most 100 levels, and walking what a faulty
// peer sends must not exhaust the stack.
inline constexpr unsigned kMaxBsonDepth = 200;

// `bytes` as they are when they are UTF-8, else with U+FFFD for each bad sequence.
std::string text_of(std::string_view bytes);

// The string under `iter`, and the key under `iter`, as `text_of` gives them.
std::string utf8_text(const bson_iter_t& iter);
std::string key_text(const bson_iter_t& iter);

// Standard base64 with padding.
std::string base64(const std::uint8_t* data, std::uint32_t length);

// The 24 lower-case hexadecimal digits.
std::string oid_hex(const bson_oid_t& oid);

// The decimal128 under `iter` in the standard string form.
std::string decimal_text(const bson_iter_t& iter);

// The display text of the value under `iter`; a string shows quoted.
std::string display_text(const bson_iter_t& iter);

// What the cell rule makes of the value under `iter`: its kind and the one
// field that kind uses.
struct CellParts {
  enum class Kind { Null, Bool, Int, Float, Text };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  double floating = 0;
  std::string text;
};
CellParts cell_parts(const bson_iter_t& iter);

}  // namespace zevrindb::driver_mongodb
