#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "zevrindb/core/error.hpp"

// Cleaning of the name and version an MCP client announces, before anything
// shows, stores or logs them. The desktop program and the sidecar both call
// these, with the same Unicode tables (the ICU the build links), so they
// always agree on the result.
namespace zevrindb::core {

struct McpClientIdentity {
  std::string client_name;
  std::string client_version;

  friend bool operator==(const McpClientIdentity&, const McpClientIdentity&) = default;
};

// Refuses more than 512 raw bytes; collapses white-space runs to one space
// and trims them; drops controls, format characters, private-use and
// unassigned code points, invisible fillers and variation selectors; then
// refuses more than `max_chars` extended grapheme clusters. `field` names the
// value in the messages. Bytes that are not UTF-8 count as U+FFFD. An empty
// result is returned as it is.
std::expected<std::string, ZevrinDbError> sanitize_identity_field(std::string_view raw, std::string_view field,
                                                                  std::size_t max_chars);

// The name (at most 40 characters, never empty) and then the version (at most
// 20, empty allowed); the first failure wins.
std::expected<McpClientIdentity, ZevrinDbError> sanitize_client_identity(std::string_view client_name,
                                                                         std::string_view client_version);

}  // namespace zevrindb::core
