#pragma once

// Reading helpers shared by the stored-settings and MCP record tests.

#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "connection_test_support.hpp"
#include "zevrindb/core/json/reader.hpp"

namespace zevrindb::core::testing {

// The value read from `text`; a failed read fails the test and gives T{}.
template <typename T>
T read_ok(std::string_view text) {
  auto read = json::from_text<T>(text);
  EXPECT_TRUE(read.has_value()) << text << " -> " << (read ? "" : read.error().with_path());
  return read ? std::move(*read) : T{};
}

// The error of reading `text`, without its position; "<read>" when it reads.
template <typename T>
std::string read_error(std::string_view text) {
  const auto read = json::from_text<T>(text);
  return read ? std::string("<read>") : without_position(read.error());
}

// The same for a request body, parsed first as the routes do.
template <typename T>
std::string value_read_error(std::string_view text) {
  const auto value = json::parse(text);
  if (!value) return "<not json>";
  const auto read = json::from_value<T>(*value);
  return read ? std::string("<read>") : read.error().message;
}

struct ReadErrorCase {
  std::string input;
  std::string error;
};

// Each input fails to read as T with exactly that error.
template <typename T>
void expect_read_errors(std::initializer_list<ReadErrorCase> cases) {
  for (const ReadErrorCase& c : cases) EXPECT_EQ(read_error<T>(c.input), c.error) << c.input;
}

}  // namespace zevrindb::core::testing
