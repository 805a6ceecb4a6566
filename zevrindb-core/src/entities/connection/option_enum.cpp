/*
 * Reads an enumeration value from JSON and returns its index among the spellings, which
 * read_option_enum casts to the enum. A string is looked up directly; an object must have one key,
 * whose name is looked up and whose value must carry no data. Both forms share one lookup, so
 * unknown names fail with the same message.
 */
#include "entities/connection/option_enum.hpp"

#include <fmt/format.h>

namespace zevrindb::core::connection_detail {

namespace {

[[noreturn]] void fail_key_count(json::Reader& r, std::size_t keys, std::string_view enumeration) {
  r.fail(fmt::format("invalid length {}, expected enum {} as a map with one key", keys, enumeration));
}

}  // namespace

std::string unknown_variant(std::string_view found, std::span<const std::string_view> spellings) {
  if (spellings.size() == 2) {
    return fmt::format("unknown variant `{}`, expected `{}` or `{}`", found, spellings[0], spellings[1]);
  }
  return fmt::format("unknown variant `{}`, expected one of `{}`", found, fmt::join(spellings, "`, `"));
}

std::size_t read_option_enum_index(json::Reader& r, std::string_view enumeration,
                                   std::span<const std::string_view> spellings) {
  auto lookup = [&](std::string_view text) {
    const std::size_t index = json::detail::field_index(spellings, text);
    // field_index returns the size of the list when nothing matches.
    if (index == spellings.size()) r.fail(unknown_variant(text, spellings));
    return index;
  };
  switch (r.peek()) {
    case json::ValueKind::String:
      return lookup(r.consume_string());
    case json::ValueKind::Object: {
      r.begin_object();
      const auto key = r.next_key();
      if (!key) fail_key_count(r, 0, enumeration);
      const std::size_t index = lookup(*key);
      const auto unit = fmt::format("unit variant {}::{}", enumeration, spellings[index]);
      // The content of a unit variant given as a map: null or an empty map.
      switch (r.peek()) {
        case json::ValueKind::Null:
          r.consume_null();
          break;
        case json::ValueKind::Object:
          r.begin_object();
          // Asking for a key also closes the inner object when it is empty, leaving the reader
          // back in the outer one.
          if (r.next_key()) r.fail(fmt::format("invalid type: map, expected {}", unit));
          break;
        default:
          r.fail_invalid_type(unit);
      }
      std::size_t keys = 1;
      // Runs to the end of the object even after a surplus key, so the error gives the full count:
      // {"windows":null,"x":1,"y":2} reports length 3.
      while (r.next_key()) {
        r.skip_value();
        ++keys;
      }
      if (keys != 1) fail_key_count(r, keys, enumeration);
      return index;
    }
    default:
      r.fail_invalid_type("string or map");
  }
}

}  // namespace zevrindb::core::connection_detail
