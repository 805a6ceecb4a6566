#pragma once

// The MongoDB shell's literal syntax: `db.<collection>.<method>(...)` with
// chained calls, or one value. A single pass over the text's characters; no
// script code runs. Positions are indexes into the text's Unicode scalar
// values (an ill-formed UTF-8 byte counts as one character).
//
// Kept free of <expected>: the fuzz target compiles it with clang, which cannot
// read that header of this libstdc++. Results use `Parsed` instead.

#include <bson/bson.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "../bson_doc.hpp"

namespace zevrindb::driver_mongodb::mql {

inline constexpr unsigned max_depth = 100;

struct MqlSyntaxError {
  std::string message;
  std::size_t position = 0;

  friend bool operator==(const MqlSyntaxError&, const MqlSyntaxError&) = default;
};

template <class T>
class Parsed {
 public:
  Parsed(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Parsed(MqlSyntaxError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  const MqlSyntaxError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, MqlSyntaxError> state_;
};

// Values in source order, held as the elements of one document keyed "0", "1", ...
using Values = UniqueBson;

struct ChainCall {
  std::string name;
  Values arguments;
};

struct MqlCommand {
  std::string collection;  // may contain dots
  std::string method;
  Values arguments;
  std::vector<ChainCall> chain;
};

Parsed<MqlCommand> parse_command(std::string_view text);

// Exactly one value (trivia around it allowed), as the element "0" of the result.
Parsed<Values> parse_value(std::string_view text);

// The text after leading whitespace and comments (a slice of `text`).
Parsed<std::string_view> skip_leading_trivia(std::string_view text);

// Characters as the parser counts them.
std::size_t char_count(std::string_view text);

// The first `count` characters of a UTF-8 text, for names quoted in messages.
std::string first_chars(std::string_view text, std::size_t count = 120);

// Appends the number a numeric literal's text stands for: an int32 when it
// fits, else an int64, else a finite double. False when none of them holds it.
bool number_from_text(std::string_view text, bson_t* dst, const char* key, int key_length);

}  // namespace zevrindb::driver_mongodb::mql
