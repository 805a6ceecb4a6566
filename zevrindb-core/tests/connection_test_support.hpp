#pragma once

// Checks the three written forms of a record against one expected compact
// text, and has an independent parser (nlohmann) confirm that each text is
// valid JSON with the same members in the same order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zevrindb/core/entities/connection/advanced_options.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core::testing {

template <typename T>
void expect_written(const T& value, std::string_view compact, std::string_view pretty = {}) {
  const std::string compact_text = json::to_compact(value);
  const std::string pretty_text = json::to_pretty(value);
  EXPECT_EQ(compact_text, compact);
  if (!pretty.empty()) {
    EXPECT_EQ(pretty_text, pretty);
  }

  // The in-memory form: equal to the expected text read back (member order
  // counts), and printed it gives the same bytes.
  const auto expected_value = json::parse(compact);
  ASSERT_TRUE(expected_value) << expected_value.error().message;
  const json::JsonValue built = json::to_value(value);
  EXPECT_EQ(built, *expected_value) << json::to_compact(built);
  EXPECT_EQ(json::to_compact(built), compact);

  EXPECT_EQ(nlohmann::ordered_json::parse(compact_text).dump(), compact);
  EXPECT_EQ(nlohmann::ordered_json::parse(pretty_text).dump(), compact);
  EXPECT_EQ(nlohmann::ordered_json::parse(pretty_text).dump(2), pretty_text);
}

// The reader's message without its " at line L column C" ending.
inline std::string without_position(const json::JsonError& error) {
  const std::size_t at = error.message.rfind(" at line ");
  return at == std::string::npos ? error.message : error.message.substr(0, at);
}

// A request that carries options before a member that can fail, as the
// connect requests do.
struct ConnectRequest {
  std::string host;
  std::optional<AdvancedOptions> advanced_options;
  std::uint16_t port = 0;
};
inline constexpr auto kConnectRequestShape =
    json::record("ConnectRequest",                                                       //
                 json::required("host", &ConnectRequest::host),                          //
                 json::nullable("advanced_options", &ConnectRequest::advanced_options),  //
                 json::defaulted("port", &ConnectRequest::port));
inline void read_json(json::Reader& r, ConnectRequest& request) { json::read_record(r, request, kConnectRequestShape); }

}  // namespace zevrindb::core::testing
