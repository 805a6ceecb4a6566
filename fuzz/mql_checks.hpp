#pragma once

// Properties of the MongoDB shell-syntax parser, shared by its libFuzzer
// target and the unit test that replays the corpus and past failures. Each
// check returns an empty string, or what went wrong.

#include <bson/bson.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "describe_statement.hpp"
#include "mql/mql.hpp"

namespace zevrindb::fuzz {

// True when every document under `doc` has distinct keys, none starting with
// '$', and nesting stays under the parser's limit.
inline bool plain_document(const bson_t* doc, unsigned depth) {
  if (depth >= driver_mongodb::mql::max_depth) return false;
  std::set<std::string> keys;
  bson_iter_t it;
  if (!bson_iter_init(&it, doc)) return false;
  while (bson_iter_next(&it)) {
    const std::string key(bson_iter_key(&it), bson_iter_key_len(&it));
    if (!key.empty() && key[0] == '$') return false;
    if (!keys.insert(key).second) return false;
    if (BSON_ITER_HOLDS_DOCUMENT(&it) || BSON_ITER_HOLDS_ARRAY(&it)) {
      std::uint32_t length = 0;
      const std::uint8_t* data = nullptr;
      if (BSON_ITER_HOLDS_DOCUMENT(&it)) {
        bson_iter_document(&it, &length, &data);
      } else {
        bson_iter_array(&it, &length, &data);
      }
      bson_t child;
      if (!bson_init_static(&child, data, length) || !plain_document(&child, depth + 1)) return false;
    }
  }
  return true;
}

// Integers beyond 64 bits read differently by design (a double here, libbson
// wraps or refuses them); a run of 19 or more digits may be one.
inline bool may_hold_a_huge_integer(std::string_view text) {
  std::size_t run = 0;
  for (const char c : text) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run >= 19) return true;
  }
  return false;
}

// The object text as libbson's JSON reader sees it, when it is plain enough
// for both readers to agree.
inline std::string check_against_libbson(std::string_view text, const bson_t& ours_holder) {
  if (may_hold_a_huge_integer(text)) return {};
  bson_error_t error{};
  bson_t* theirs =
      bson_new_from_json(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<ssize_t>(text.size()), &error);
  if (theirs == nullptr) return {};
  std::string failure;
  if (plain_document(theirs, 1)) {
    bson_iter_t it;
    if (!bson_iter_init_find(&it, &ours_holder, "0") || !BSON_ITER_HOLDS_DOCUMENT(&it)) {
      failure = "libbson read a document, the parser another value";
    } else {
      std::uint32_t length = 0;
      const std::uint8_t* data = nullptr;
      bson_iter_document(&it, &length, &data);
      if (length != theirs->len || std::memcmp(data, bson_get_data(theirs), length) != 0)
        failure = "the parser's BSON differs from libbson's";
    }
  }
  bson_destroy(theirs);
  return failure;
}

inline std::string check_mql(std::string_view text) {
  using namespace driver_mongodb::mql;
  const std::size_t chars = char_count(text);
  const auto position_ok = [&](const MqlSyntaxError& error, const char* what) -> std::string {
    if (error.message.empty()) return std::string(what) + ": empty message";
    if (error.position > chars)
      return std::string(what) + ": position " + std::to_string(error.position) + " beyond " + std::to_string(chars);
    return {};
  };
  const auto command = parse_command(text);
  if (!command.ok()) {
    if (auto failure = position_ok(command.error(), "parse_command"); !failure.empty()) return failure;
  } else if (command.value().collection.empty() || command.value().method.empty()) {
    return "parse_command: empty collection or method";
  }
  const auto value = parse_value(text);
  if (!value.ok()) {
    if (auto failure = position_ok(value.error(), "parse_value"); !failure.empty()) return failure;
  } else {
    if (bson_count_keys(value.value()->get()) != 1) return "parse_value: not exactly one value";
    const auto rest = skip_leading_trivia(text);
    if (rest.ok() && !rest.value().empty() && rest.value().front() == '{') {
      if (auto failure = check_against_libbson(text, *value.value()->get()); !failure.empty()) return failure;
    }
  }
  // Describing never fails, and describes only what parses.
  const auto described = driver_mongodb::describe_statement(text);
  if (described && !described->json_command && !command.ok())
    return "describe_statement: described an unparsable command";
  if (described && described->json_command && !value.ok())
    return "describe_statement: described an unparsable document";
  const auto rest = skip_leading_trivia(text);
  if (!rest.ok()) {
    if (auto failure = position_ok(rest.error(), "skip_leading_trivia"); !failure.empty()) return failure;
  } else if (rest.value().data() < text.data() ||
             rest.value().data() + rest.value().size() != text.data() + text.size()) {
    return "skip_leading_trivia: not a suffix of the text";
  }
  return {};
}

}  // namespace zevrindb::fuzz
