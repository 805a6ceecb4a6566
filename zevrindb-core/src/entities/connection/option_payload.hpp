#pragma once

// How the options envelope fills a variant's record: from the members it set
// aside while looking for the tag, or from the elements after the tag.

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "zevrindb/core/json/record.hpp"
#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::core::connection_detail {

// The one secret key among all variants' options; only a SecretString
// member may be named so.
inline constexpr std::string_view kSessionTokenKey = "session_token";

// A member read before the variant is known. A string under the secret key
// goes straight into `secret`, never into a plain string that would outlive
// the read unwiped.
struct BufferedMember {
  std::string key;
  json::JsonValue value;
  std::optional<SecretString> secret;
};

// Fills `record` from the set-aside members, in their order: the record's
// keys once each, null as absent, other keys ignored. An error is raised on
// `outer`, where the object ended, and concerns the record as a whole.
template <typename T, typename... F>
void read_buffered(json::Reader& outer, std::span<BufferedMember> members, T& record,
                   const json::Record<T, F...>& shape) {
  constexpr std::size_t n = sizeof...(F);
  const auto names = shape.names();
  std::array<bool, n> seen{};
  for (BufferedMember& member : members) {
    const std::size_t index = json::detail::field_index(names, member.key);
    if (index == n) continue;
    if (seen[index]) json::detail::fail_duplicate_field(outer, names[index]);
    seen[index] = true;
    auto fill = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      const auto& field = std::get<I>(shape.fields);
      using Member = typename std::remove_cvref_t<decltype(field)>::member_type;
      if constexpr (std::same_as<Member, std::optional<SecretString>>) {
        if (member.secret) {
          (record.*field.member) = std::move(member.secret);
          return;
        }
      }
      using FieldType = std::remove_cvref_t<decltype(field)>;
      struct Target {
        T* out;
        const FieldType* shape_field;
      } target{&record, &field};
      auto status = json::detail::run_on_value(
          member.value,
          [](json::Reader& r, void* p) {
            auto* t = static_cast<Target*>(p);
            json::detail::read_field_value(r, *t->out, *t->shape_field);
          },
          &target);
      if (!status) outer.fail(status.error().message);
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((index == I ? fill(std::integral_constant<std::size_t, I>{}) : void()), ...);
    }(std::index_sequence_for<F...>{});
  }
}

// Reads the elements after the tag into the record's options by position;
// missing trailing elements leave options absent, surplus ones fail.
template <typename T, typename... F>
void read_positional(json::Reader& r, T& record, const json::Record<T, F...>& shape) {
  constexpr std::size_t n = sizeof...(F);
  bool closed = false;
  std::apply(
      [&](const auto&... field) {
        auto one = [&](const auto& f) {
          if (closed || !r.next_element()) {
            closed = true;
            return;
          }
          json::detail::read_field_value(r, record, f);
        };
        (one(field), ...);
      },
      shape.fields);
  if (closed || !r.next_element()) return;
  std::size_t count = n;
  do {
    r.skip_value();
    ++count;
  } while (r.next_element());
  r.fail(fmt::format("invalid length {}, expected {} elements in sequence", count, n));
}

}  // namespace zevrindb::core::connection_detail
