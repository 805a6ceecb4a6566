#pragma once

// Records and enumerations described once, written and read by the same table.
//
//   constexpr auto kFilterShape = json::record("Filter",
//       json::required("column", &Filter::column),
//       json::required("operator", &Filter::operator_),
//       json::required("value", &Filter::value));
//   void write_json(json::Writer& w, const Filter& f) { json::write_record(w, f, kFilterShape); }
//   void read_json(json::Reader& r, Filter& f) { json::read_record(r, f, kFilterShape); }
//
// Writing: keys in table order; each member kind decides what an absent value
// does (written as null, or the key left out). `skip_if_default` leaves out a
// member equal to its type's default value (an empty list, a default record);
// `read_only` members are read and never written. A member's codec can adjust
// what is read, as `ClampedCodec` holds a number within a range.
//
// Reading, from an object:
//   - names match exactly (case counts, no aliases); keys not in the table are
//     skipped, or, for a `strict_record`, fail "unknown field `x`, expected one
//     of `a`, `b`, `c`" ("expected `a` or `b`" for two, "expected `a`" for one);
//   - a key of the table given twice fails "duplicate field `x`";
//   - a missing required member fails "missing field `x`"; a missing
//     defaulted member keeps the value it had (the struct's default);
//   - null reads as absent for `nullable` / `skip_if_absent` members and is an
//     invalid type for every other member unless its type takes null
//     (`JsonValue` does).
// From an array (the positional form): elements fill the members in table
// order; a short array gives the missing members the treatment of missing keys
// but fails "invalid length N, expected struct X with M elements" where a
// required one (or one marked `.required_in_array()`) is missing; a long array
// fails with the same text. Any other JSON type fails "invalid type: {found},
// expected struct X".
//
// Enumerations read their exact spelling, or an object whose only key is the
// spelling and whose value is null; another text fails "unknown variant `x`,
// expected one of `a`, `b`, `c`".
//
// Errors are prefixed by nothing here: the member path travels in
// JsonError::path ("mcp.policy_mode", "[2].operator").

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core::json {

enum class Presence : std::uint8_t {
  Required,   // a missing key fails
  Defaulted,  // a missing key keeps the member's default
  Optional,   // a std::optional member: a missing key or null is absent
};

enum class Omit : std::uint8_t {
  Never,        // always written; an absent optional as null
  WhenAbsent,   // an absent optional leaves the key out
  WhenFalse,    // a false boolean leaves the key out
  WhenDefault,  // a member equal to its type's default value leaves the key out
  Always,       // read, never written (keys kept only for older documents)
};

// A member's own write_json / read_json. A custom codec is any type with
//   static void write(Writer&, const M&);  static void read(Reader&, M&);
// for the member type M (the value type of an optional member).
struct NaturalCodec {
  template <typename M>
  static void write(Writer& w, const M& value) {
    write_json(w, value);
  }
  template <typename M>
  static void read(Reader& r, M& value) {
    read_json(r, value);
  }
};

template <typename Owner, typename Member, typename Codec>
struct Field {
  using owner_type = Owner;
  using member_type = Member;
  using codec_type = Codec;

  std::string_view name;
  Member Owner::* member;
  Presence presence;
  Omit omit;
  // A short positional array must still reach this member, though a
  // missing key is allowed.
  bool array_required = false;
  // For Omit::WhenDefault.
  bool (*is_default)(const Member&) = nullptr;

  constexpr Field required_in_array() const {
    Field copy = *this;
    copy.array_required = true;
    return copy;
  }
};

namespace detail {

template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;

}  // namespace detail

template <typename Codec = NaturalCodec, typename O, typename M>
constexpr Field<O, M, Codec> required(std::string_view name, M O::* member) {
  return {name, member, Presence::Required, Omit::Never};
}
template <typename Codec = NaturalCodec, typename O, typename M>
constexpr Field<O, M, Codec> defaulted(std::string_view name, M O::* member) {
  return {name, member, Presence::Defaulted, Omit::Never};
}
// Absent is written as null.
template <typename Codec = NaturalCodec, typename O, typename M>
constexpr Field<O, std::optional<M>, Codec> nullable(std::string_view name, std::optional<M> O::* member) {
  return {name, member, Presence::Optional, Omit::Never};
}
// Absent leaves the key out.
template <typename Codec = NaturalCodec, typename O, typename M>
constexpr Field<O, std::optional<M>, Codec> skip_if_absent(std::string_view name, std::optional<M> O::* member) {
  return {name, member, Presence::Optional, Omit::WhenAbsent};
}
// False leaves the key out; a missing key reads as false.
template <typename O>
constexpr Field<O, bool, NaturalCodec> skip_if_false(std::string_view name, bool O::* member) {
  return {name, member, Presence::Defaulted, Omit::WhenFalse};
}
// A value equal to `M{}` (an empty list, a default record) leaves the key
// out; a missing key keeps the member's default, which should be `M{}` too.
template <typename Codec = NaturalCodec, typename O, typename M>
  requires std::default_initializable<M> && std::equality_comparable<M>
constexpr Field<O, M, Codec> skip_if_default(std::string_view name, M O::* member) {
  return {name, member, Presence::Defaulted, Omit::WhenDefault, false, [](const M& value) { return value == M{}; }};
}
// Read like `defaulted` (or like `skip_if_absent` for an optional), never
// written: keys of an older form of a document.
template <typename Codec = NaturalCodec, typename O, typename M>
constexpr Field<O, M, Codec> read_only(std::string_view name, M O::* member) {
  return {name, member, detail::is_optional<M> ? Presence::Optional : Presence::Defaulted, Omit::Always};
}

// A whole number of type T held within [Min, Max] as it is read (from an
// object or an array alike); written as held.
template <std::integral T, T Min, T Max>
struct ClampedCodec {
  static void write(Writer& w, T value) { write_json(w, value); }
  static void read(Reader& r, T& value) {
    const T read = r.read_integer<T>();
    value = read < Min ? Min : (read > Max ? Max : read);
  }
};

template <typename T, typename... Fields>
struct Record {
  std::string_view name;
  std::tuple<Fields...> fields;
  bool strict = false;  // unknown keys fail instead of being skipped

  constexpr std::array<std::string_view, sizeof...(Fields)> names() const {
    return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(Fields)>{f.name...}; },
                      fields);
  }
};

template <typename First, typename... Rest>
constexpr auto record(std::string_view name, First first, Rest... rest) {
  return Record<typename First::owner_type, First, Rest...>{name, {first, rest...}, false};
}
template <typename First, typename... Rest>
constexpr auto strict_record(std::string_view name, First first, Rest... rest) {
  return Record<typename First::owner_type, First, Rest...>{name, {first, rest...}, true};
}

namespace detail {

std::size_t field_index(std::span<const std::string_view> names, std::string_view key) noexcept;
[[noreturn]] void fail_not_record(Reader& r, std::string_view record);
[[noreturn]] void fail_unknown_field(Reader& r, std::string_view key, std::span<const std::string_view> names);
[[noreturn]] void fail_duplicate_field(Reader& r, std::string_view name);
[[noreturn]] void fail_missing_field(Reader& r, std::string_view name);
[[noreturn]] void fail_length(Reader& r, std::size_t found, std::string_view record, std::size_t expected);
std::size_t read_variant_index(Reader& r, std::string_view enumeration, std::span<const std::string_view> spellings);

template <typename T, typename O, typename M, typename C>
void write_field(Writer& w, const T& value, const Field<O, M, C>& field) {
  const M& member = value.*field.member;
  if (field.omit == Omit::Always) return;
  if (field.omit == Omit::WhenDefault && field.is_default(member)) return;
  if constexpr (is_optional<M>) {
    if (!member) {
      if (field.omit == Omit::WhenAbsent) return;
      w.key(field.name);
      w.null();
      return;
    }
    w.key(field.name);
    C::write(w, *member);
  } else {
    if constexpr (std::same_as<M, bool>) {
      if (field.omit == Omit::WhenFalse && !member) return;
    }
    w.key(field.name);
    C::write(w, member);
  }
}

template <typename T, typename O, typename M, typename C>
void read_field_value(Reader& r, T& value, const Field<O, M, C>& field) {
  M& member = value.*field.member;
  if constexpr (is_optional<M>) {
    if (r.peek() == ValueKind::Null) {
      r.consume_null();
      member.reset();
      return;
    }
    member.emplace();
    C::read(r, *member);
  } else {
    C::read(r, member);
  }
}

// A member missing from the input: fail, clear or keep.
template <typename T, typename O, typename M, typename C>
void settle_missing(Reader& r, T& value, const Field<O, M, C>& field) {
  if (field.presence == Presence::Required) fail_missing_field(r, field.name);
  if constexpr (is_optional<M>) (value.*field.member).reset();
}

template <typename T, typename... F, std::size_t... I>
void read_map_form(Reader& r, T& value, const Record<T, F...>& shape, std::index_sequence<I...>) {
  constexpr std::size_t n = sizeof...(F);
  const auto names = shape.names();
  std::array<bool, n> seen{};
  r.begin_object();
  while (auto key = r.next_key()) {
    const std::size_t index = field_index(names, *key);
    if (index == n) {
      if (shape.strict) fail_unknown_field(r, *key, names);
      r.skip_value();
      continue;
    }
    if (seen[index]) fail_duplicate_field(r, names[index]);
    seen[index] = true;
    try {
      ((index == I ? read_field_value(r, value, std::get<I>(shape.fields)) : void()), ...);
    } catch (ReadFailure& failure) {
      failure.prepend_key(names[index]);
      throw;
    }
  }
  ((seen[I] ? void() : settle_missing(r, value, std::get<I>(shape.fields))), ...);
}

template <typename T, typename... F, std::size_t... I>
void read_array_form(Reader& r, T& value, const Record<T, F...>& shape, std::index_sequence<I...>) {
  constexpr std::size_t n = sizeof...(F);
  std::size_t count = 0;
  bool closed = false;
  r.begin_array();
  auto step = [&](const auto& field) {
    if (!closed && r.next_element()) {
      try {
        read_field_value(r, value, field);
      } catch (ReadFailure& failure) {
        failure.prepend_index(count);
        throw;
      }
      ++count;
      return;
    }
    closed = true;
    if (field.presence == Presence::Required || field.array_required) fail_length(r, count, shape.name, n);
    settle_missing(r, value, field);
  };
  (step(std::get<I>(shape.fields)), ...);
  if (!closed && r.next_element()) {
    std::size_t total = n;
    do {
      r.skip_value();
      ++total;
    } while (r.next_element());
    fail_length(r, total, shape.name, n);
  }
}

}  // namespace detail

// The members without the surrounding braces, for records written inside
// another object (a tagged variant's payload).
template <typename T, typename... F>
void write_members(Writer& w, const T& value, const Record<T, F...>& shape) {
  std::apply([&](const auto&... field) { (detail::write_field(w, value, field), ...); }, shape.fields);
}

template <typename T, typename... F>
void write_record(Writer& w, const T& value, const Record<T, F...>& shape) {
  w.begin_object();
  write_members(w, value, shape);
  w.end_object();
}

template <typename T, typename... F>
void read_record(Reader& r, T& value, const Record<T, F...>& shape) {
  switch (r.peek()) {
    case ValueKind::Object:
      detail::read_map_form(r, value, shape, std::index_sequence_for<F...>{});
      return;
    case ValueKind::Array:
      detail::read_array_form(r, value, shape, std::index_sequence_for<F...>{});
      return;
    default:
      detail::fail_not_record(r, shape.name);
  }
}

// The spellings of a fieldless enumeration, indexed by its underlying value.
template <typename E, std::size_t N>
  requires std::is_enum_v<E>
struct EnumSpellings {
  std::string_view name;
  std::array<std::string_view, N> spellings;

  constexpr std::string_view operator[](E value) const { return spellings[static_cast<std::size_t>(value)]; }
  constexpr std::optional<E> parse(std::string_view text) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (spellings[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
  }
};

template <typename E, typename... S>
constexpr EnumSpellings<E, sizeof...(S)> enum_spellings(std::string_view name, S... spellings) {
  return {name, {std::string_view(spellings)...}};
}

template <typename E, std::size_t N>
void write_enum(Writer& w, E value, const EnumSpellings<E, N>& spellings) {
  w.string(spellings[value]);
}

template <typename E, std::size_t N>
void read_enum(Reader& r, E& out, const EnumSpellings<E, N>& spellings) {
  out = static_cast<E>(detail::read_variant_index(r, spellings.name, spellings.spellings));
}

}  // namespace zevrindb::core::json
