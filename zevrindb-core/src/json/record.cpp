/*
 * Maps the field names of a record and the spellings of an enum to positions in a list, and words
 * the errors for keys that are unknown, repeated or missing. Lookup is shared: a variant's
 * spelling is searched for the same way as a field's name. Every error is raised through the
 * reader that is passed in, and variants are also read from it directly.
 */
#include "zevrindb/core/json/record.hpp"

#include <fmt/format.h>

namespace zevrindb::core::json::detail {

namespace {

// "expected `a`", "expected `a` or `b`", "expected one of `a`, `b`, `c`".
std::string expected_one_of(std::span<const std::string_view> names, std::string_view none) {
  switch (names.size()) {
    case 0:
      return std::string(none);
    case 1:
      return fmt::format("expected `{}`", names[0]);
    case 2:
      return fmt::format("expected `{}` or `{}`", names[0], names[1]);
    default:
      return fmt::format("expected one of `{}`", fmt::join(names, "`, `"));
  }
}

}  // namespace

// A linear scan in list order. No match gives names.size(), one past the last index, so callers
// must compare with the size before using the result.
std::size_t field_index(std::span<const std::string_view> names, std::string_view key) noexcept {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return i;
  }
  return names.size();
}

void fail_not_record(Reader& r, std::string_view record) { r.fail_invalid_type(fmt::format("struct {}", record)); }

void fail_unknown_field(Reader& r, std::string_view key, std::span<const std::string_view> names) {
  r.fail(fmt::format("unknown field `{}`, {}", key, expected_one_of(names, "there are no fields")));
}

void fail_duplicate_field(Reader& r, std::string_view name) { r.fail(fmt::format("duplicate field `{}`", name)); }

void fail_missing_field(Reader& r, std::string_view name) { r.fail(fmt::format("missing field `{}`", name)); }

void fail_length(Reader& r, std::size_t found, std::string_view record, std::size_t expected) {
  r.fail(fmt::format("invalid length {}, expected struct {} with {} elements", found, record, expected));
}

std::size_t read_variant_index(Reader& r, std::string_view enumeration, std::span<const std::string_view> spellings) {
  auto lookup = [&](std::string_view text) {
    const std::size_t index = field_index(spellings, text);
    if (index == spellings.size()) {
      r.fail(fmt::format("unknown variant `{}`, {}", text, expected_one_of(spellings, "there are no variants")));
    }
    return index;
  };
  switch (r.peek()) {
    case ValueKind::String:
      return lookup(r.consume_string());
    case ValueKind::Object: {
      // The doubled braces come out of this first format as a plain {}, which the later runtime
      // formats fill with the number of keys found.
      const auto one_key = fmt::format("invalid length {{}}, expected enum {} as a map with one key", enumeration);
      r.begin_object();
      const auto key = r.next_key();
      if (!key) r.fail(fmt::format(fmt::runtime(one_key), 0));
      // Looked up before anything more is read: the key may be a view into the reader's scratch
      // buffer, which a later escaped string overwrites.
      const std::size_t index = lookup(*key);
      if (r.peek() != ValueKind::Null)
        r.fail_invalid_type(fmt::format("unit variant {}::{}", enumeration, spellings[index]));
      r.consume_null();
      // The first key is already read, so the count starts at 1. The rest are skipped, not
      // rejected at once, so that the message can give the total: {"A":null,"B":1,"C":2} reports
      // length 3 if A is known.
      std::size_t keys = 1;
      while (r.next_key()) {
        r.skip_value();
        ++keys;
      }
      if (keys != 1) r.fail(fmt::format(fmt::runtime(one_key), keys));
      return index;
    }
    default:
      r.fail_invalid_type(fmt::format("enum {}", enumeration));
  }
}

}  // namespace zevrindb::core::json::detail
